// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <functional>
#include <string>

// The values of the settings controls that a program end records.
struct SavedSettings {
  bool compressFrame = true;  // CompressFrameCheck
  int compressionFormat = 0;  // CompressionFormatCombo index
  int jpegQuality = 75;       // JpegQualitySlider
  int jpegSmoothing = 0;      // JpegSmoothingSlider
};

// The settings file "ScreenRecord.ini" in the work folder, section "单帧处理". The program writes
// it and never reads it back. Texts are UTF-8 here and GBK in the file. A failed write changes
// nothing; the first one is reported, later ones are skipped quietly, and the program goes on.
class SettingsFile {
 public:
  // `onFirstFailure` hears of the first write that failed, with the file's path.
  SettingsFile(const std::string& workFolder,
               std::function<void(const std::string& path)> onFirstFailure);

  const std::string& Path() const { return path_; }
  // "压缩格式" = the chosen entry's text, e.g. "JPG格式".
  void WriteFormatText(const std::string& entryText);
  // The end-of-program record, one write per key in this order: "是否压缩" ("真"/"假"),
  // "压缩格式" (the index), "JPG压缩", "JPG柔化".
  void WriteSettings(const SavedSettings& settings);

 private:
  void Write(const char* key, const std::string& value);
  std::string path_;
  std::function<void(const std::string& path)> onFirstFailure_;
  bool failed_ = false;
};
