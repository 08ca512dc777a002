// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/settings_file.h"

#include <utility>

#include "output/gif/gbk_text.h"
#include "shell/ini_file.h"

namespace {
// Every key goes into this one section, and the section name is turned into GBK at each write,
// like keys and values.
constexpr const char* kSection = "单帧处理";
}

SettingsFile::SettingsFile(const std::string& workFolder,
                           std::function<void(const std::string& path)> onFirstFailure)
    : path_(workFolder + "/ScreenRecord.ini"), onFirstFailure_(std::move(onFirstFailure)) {}

void SettingsFile::WriteFormatText(const std::string& entryText) { Write("压缩格式", entryText); }

// These are four separate writes, so one that fails does not stop the others.
void SettingsFile::WriteSettings(const SavedSettings& settings) {
  Write("是否压缩", settings.compressFrame ? "真" : "假");
  Write("压缩格式", std::to_string(settings.compressionFormat));
  Write("JPG压缩", std::to_string(settings.jpegQuality));
  Write("JPG柔化", std::to_string(settings.jpegSmoothing));
}

void SettingsFile::Write(const char* key, const std::string& value) {
  // The write is tried even after an earlier failure; failed_ only limits the report to the first
  // failed write.
  if (WriteProfileString(path_, Utf8ToGbk(kSection), Utf8ToGbk(key), Utf8ToGbk(value)) || failed_) {
    return;
  }
  failed_ = true;
  onFirstFailure_(path_);
}
