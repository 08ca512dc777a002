// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/ini_file.h"

#include <gtest/gtest.h>

#include "tests/shell/temp_folder.h"

namespace {

// One write and its outcome: `before` is the whole file before the call, and nullptr leaves no
// file at all. `after` is the whole file expected afterwards, compared byte for byte.
struct ProfileCase {
  const char* name;
  const char* before;  // nullptr: no file
  const char* section;
  const char* key;
  const char* value;
  const char* after;
};

// The rows fix the writer's rules. A line it writes always ends in "\r\n", even in a file of bare
// "\n" lines. A replaced key becomes key=value in the caller's spelling, while its section header
// keeps its own. A new key goes after its section's last entry and before any blank line. A
// missing section goes at the very end, with no blank line before it, once an unterminated last
// line has been ended.
const ProfileCase kCases[] = {
    {"creates a missing file", nullptr, "S", "k", "v", "[S]\r\nk=v\r\n"},
    {"fills an empty file", "", "S", "k", "v", "[S]\r\nk=v\r\n"},
    {"replaces a key in its line", "[S]\r\na=1\r\nk=old\r\nb=2\r\n", "S", "k", "new",
     "[S]\r\na=1\r\nk=new\r\nb=2\r\n"},
    {"adds a key after the section's last entry", "[S]\r\na=1\r\n\r\n[T]\r\nk=9\r\n", "S", "k", "v",
     "[S]\r\na=1\r\nk=v\r\n\r\n[T]\r\nk=9\r\n"},
    {"adds a missing section at the end", "[T]\r\nk=9\r\n", "S", "k", "v",
     "[T]\r\nk=9\r\n[S]\r\nk=v\r\n"},
    {"ends an unterminated last line first", "[T]\r\nk=9", "S", "k", "v",
     "[T]\r\nk=9\r\n[S]\r\nk=v\r\n"},
    {"matches names without regard to case or blanks", "[ s ]\r\n  K = old\r\n", "S", "k", "v",
     "[ s ]\r\nk=v\r\n"},
    {"keeps other lines byte for byte", "; note\n[S]\nx = 1\n", "S", "k", "v",
     "; note\n[S]\nx = 1\nk=v\r\n"},
    {"does not take a key of another section", "[T]\r\nk=9\r\n[S]\r\nj=1\r\n", "S", "k", "v",
     "[T]\r\nk=9\r\n[S]\r\nj=1\r\nk=v\r\n"},
    {"adds to an empty section right after its header", "[S]\r\n[T]\r\n", "S", "k", "v",
     "[S]\r\nk=v\r\n[T]\r\n"},
};

class WriteProfileStringTest : public testing::TestWithParam<ProfileCase> {};

TEST_P(WriteProfileStringTest, WritesLikeTheWindowsProfileWriter) {
  const ProfileCase& c = GetParam();
  TempFolder folder;
  const auto path = folder.path() / "file.ini";
  // Only when `before` is null does the file stay absent, so the first row is the one that tests
  // creation.
  if (c.before != nullptr) WriteBytes(path, c.before);
  ASSERT_TRUE(WriteProfileString(path.string(), c.section, c.key, c.value));
  EXPECT_EQ(ReadBytes(path), c.after);
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteProfileStringTest, testing::ValuesIn(kCases),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores. Every other
                           // character, spaces and the apostrophe included, becomes '_', so
                           // "creates a missing file" names the case creates_a_missing_file. The
                           // cast keeps a byte above 127 from reaching isalnum as a negative
                           // value, which is undefined.
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

TEST(WriteProfileString, FailsWithoutTouchingAnythingWhenTheFolderIsMissing) {
  TempFolder folder;
  const auto path = folder.path() / "missing" / "file.ini";
  EXPECT_FALSE(WriteProfileString(path.string(), "S", "k", "v"));
  // The writer must not create missing parent folders: it fails, and the folder is still absent
  // afterwards.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "missing"));
}

// The settings file has a fixed name: a link in its place is replaced by a file of its own,
// and the file it pointed at is neither read into it nor written.
TEST(WriteProfileString, ReplacesALinkAndLeavesItsTargetAlone) {
  TempFolder folder;
  const auto victim = folder.path() / "victim";
  WriteBytes(victim, "[S]\r\nsecret=1\r\n");
  // Owner read and write only, a mode compared again at the end, so any change the write made to
  // the target's permissions would show.
  std::filesystem::permissions(
      victim, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const auto path = folder.path() / "ScreenRecord.ini";
  std::filesystem::create_symlink(victim, path);
  ASSERT_TRUE(WriteProfileString(path.string(), "S", "k", "v"));
  EXPECT_FALSE(std::filesystem::is_symlink(path));
  EXPECT_EQ(ReadBytes(path), "[S]\r\nk=v\r\n");
  EXPECT_EQ(ReadBytes(victim), "[S]\r\nsecret=1\r\n");
  EXPECT_EQ(std::filesystem::status(victim).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A settings file holds a few lines: one over 64 KiB is replaced, not read (a 100 MB file once
// cost 430 MB at every write); one of 64 KiB is still kept and updated.
TEST(WriteProfileString, AFileOver64KiBIsReplaced) {
  // Exactly 64 KiB and one byte more, the two sides of the limit.
  for (const std::size_t size : {std::size_t{64 * 1024}, std::size_t{64 * 1024 + 1}}) {
    SCOPED_TRACE(size);
    TempFolder folder;
    const auto path = folder.path() / "ScreenRecord.ini";
    const std::string head = "[S]\r\nold=";
    // The header and "old=" take 9 bytes, so 65527 or 65528 'x's make the file exactly `size`
    // bytes, with its last line unterminated.
    const std::string before = head + std::string(size - head.size(), 'x');
    WriteBytes(path, before);
    ASSERT_TRUE(WriteProfileString(path.string(), "S", "k", "v"));
    // At 64 KiB the file is kept: its last line is ended with "\r\n" and k=v follows as the last
    // entry of S. One byte more, and the file holds the new entry alone.
    EXPECT_EQ(ReadBytes(path), size > 64 * 1024 ? "[S]\r\nk=v\r\n" : before + "\r\nk=v\r\n");
  }
}

}  // namespace
