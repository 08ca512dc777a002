#include "shell/settings_file.h"

#include "output/gif/gbk_text.h"
#include "shell/ini_file.h"

namespace {
constexpr const char* kSection = "单帧处理";
}

SettingsFile::SettingsFile(const std::string& workFolder)
    : path_(workFolder + "/ScreenRecord.ini") {}

void SettingsFile::WriteFormatText(const std::string& entryText) { Write("压缩格式", entryText); }

void SettingsFile::WriteSettings(const SavedSettings& settings) {
  Write("是否压缩", settings.compressFrame ? "真" : "假");
  Write("压缩格式", std::to_string(settings.compressionFormat));
  Write("JPG压缩", std::to_string(settings.jpegQuality));
  Write("JPG柔化", std::to_string(settings.jpegSmoothing));
}

void SettingsFile::Write(const char* key, const std::string& value) {
  WriteProfileString(path_, Utf8ToGbk(kSection), Utf8ToGbk(key), Utf8ToGbk(value));
}
