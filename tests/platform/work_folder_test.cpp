// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/work_folder.h"

#include <gtest/gtest.h>

#include "tests/shell/temp_folder.h"

namespace {

namespace fs = std::filesystem;

TEST(WorkFolder, IsCreatedBesideTheProgram) {
  TempFolder root;
  const fs::path program = root.path() / "bin";
  const std::string folder = PrepareWorkFolder({program, (root.path() / "cache").string(), ""});
  EXPECT_EQ(folder, (program / "temp").string());
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_FALSE(fs::exists(root.path() / "cache"));
}

TEST(WorkFolder, AnExistingFolderIsKeptWithItsFiles) {
  TempFolder root;
  fs::create_directories(root.path() / "temp");
  WriteBytes(root.path() / "temp" / "Temp1.bmp", "BM");
  EXPECT_EQ(PrepareWorkFolder({root.path(), "", ""}), (root.path() / "temp").string());
  EXPECT_EQ(ReadBytes(root.path() / "temp" / "Temp1.bmp"), "BM");
}

struct FallbackCase {
  const char* name;
  bool xdgSet;
  bool xdgRelative;
  const char* expectedUnderRoot;
};

class WorkFolderFallback : public testing::TestWithParam<FallbackCase> {};

// The program folder cannot hold "temp" (a file of that name is in the way, which also stops
// root, unlike permissions): the cache folder is used instead.
TEST_P(WorkFolderFallback, MovesToTheCacheFolder) {
  const FallbackCase& c = GetParam();
  TempFolder root;
  const fs::path program = root.path() / "bin";
  fs::create_directories(program);
  WriteBytes(program / "temp", "not a folder");
  std::string xdg;
  if (c.xdgSet) xdg = c.xdgRelative ? "relative/cache" : (root.path() / "xdg").string();
  const std::string folder = PrepareWorkFolder({program, xdg, (root.path() / "home").string()});
  EXPECT_EQ(folder, (root.path() / c.expectedUnderRoot).string());
  EXPECT_TRUE(fs::is_directory(folder));
}

INSTANTIATE_TEST_SUITE_P(
    Places, WorkFolderFallback,
    testing::Values(FallbackCase{"XdgCacheHome", true, false, "xdg/lumora/temp"},
                    FallbackCase{"HomeCache", false, false, "home/.cache/lumora/temp"},
                    FallbackCase{"RelativeXdgIgnored", true, true, "home/.cache/lumora/temp"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
