// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/settings_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/shell/temp_folder.h"

namespace {

// The expected files as GBK bytes, written out by hand:
// 单帧处理 B5 A5 D6 A1 B4 A6 C0 ED, 压缩格式 D1 B9 CB F5 B8 F1 CA BD, 是否压缩 CA C7 B7 F1 D1 B9 CB
// F5, 真 D5 E6, 假 BC D9, 压缩 D1 B9 CB F5, 柔化 C8 E1 BB AF, JPG格式 4A 50 47 B8 F1 CA BD.
const std::string kSection = "[\xB5\xA5\xD6\xA1\xB4\xA6\xC0\xED]\r\n";
const std::string kFormatKey = "\xD1\xB9\xCB\xF5\xB8\xF1\xCA\xBD";

TEST(SettingsFile, FormatTextIsWrittenInGbk) {
  TempFolder folder;
  SettingsFile file(folder.path().string(), [](const std::string&) { FAIL(); });
  file.WriteFormatText("JPG格式");
  EXPECT_EQ(ReadBytes(file.Path()), kSection + kFormatKey + "=JPG\xB8\xF1\xCA\xBD\r\n");
}

TEST(SettingsFile, AStartAndAnUntouchedEndLeaveTheFourKeysInOrder) {
  TempFolder folder;
  SettingsFile file(folder.path().string(), [](const std::string&) { FAIL(); });
  file.WriteFormatText("JPG格式");
  file.WriteSettings(SavedSettings{});
  EXPECT_EQ(ReadBytes(file.Path()), kSection + kFormatKey + "=0\r\n" +
                                        "\xCA\xC7\xB7\xF1\xD1\xB9\xCB\xF5=\xD5\xE6\r\n" +
                                        "JPG\xD1\xB9\xCB\xF5=75\r\n" + "JPG\xC8\xE1\xBB\xAF=0\r\n");
}

TEST(SettingsFile, ChangedValuesReplaceTheirKeysInPlace) {
  TempFolder folder;
  SettingsFile file(folder.path().string(), [](const std::string&) { FAIL(); });
  file.WriteSettings(SavedSettings{});
  file.WriteSettings({false, 1, 1, 100});
  EXPECT_EQ(ReadBytes(file.Path()), kSection + "\xCA\xC7\xB7\xF1\xD1\xB9\xCB\xF5=\xBC\xD9\r\n" +
                                        kFormatKey + "=1\r\n" + "JPG\xD1\xB9\xCB\xF5=1\r\n" +
                                        "JPG\xC8\xE1\xBB\xAF=100\r\n");
}

// A folder, or an unwritable place, where the file should be: the first failed write is
// reported, the others are skipped quietly, and nothing throws.
TEST(SettingsFile, AnUnwritableFileIsReportedOnceAndSkipped) {
  TempFolder folder;
  std::filesystem::create_directory(folder.File("ScreenRecord.ini"));
  std::vector<std::string> reported;
  SettingsFile file(folder.path().string(),
                    [&](const std::string& path) { reported.push_back(path); });
  file.WriteFormatText("JPG格式");
  file.WriteSettings(SavedSettings{});
  EXPECT_EQ(reported, std::vector<std::string>{folder.File("ScreenRecord.ini")});
  EXPECT_TRUE(std::filesystem::is_directory(folder.File("ScreenRecord.ini")));
}

}  // namespace
