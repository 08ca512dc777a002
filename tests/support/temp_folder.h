// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

// A fresh folder of the test's own — under LUMORA_TEST_TMP when the test runs on a private
// display, else under the system's temporary folder — removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder() {
    std::filesystem::path base = std::filesystem::temp_directory_path();
    if (const char* own = std::getenv("LUMORA_TEST_TMP"); own != nullptr && *own != '\0') {
      base = own;
    }
    std::string pattern = (base / "lumora-test.XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` inside the folder.
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};
