// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: the settings writer over any existing file and any section, key and value.
// The first three bytes give the lengths of the section, key and value that follow; the rest
// is the file as it stood. The write must succeed, a second identical write must change
// nothing, and a plain key must then be found with its value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/scratch_folder.h"
#include "shell/ini_file.h"
#include "shell/settings_file.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// A name or value that a reader can find again: no line breaks, no blanks at its ends, and for
// names none of the characters that end a name.
bool Plain(std::string_view text, std::string_view forbidden) {
  if (text.find_first_of("\r\n") != std::string_view::npos) return false;
  if (text.find_first_of(forbidden) != std::string_view::npos) return false;
  return text.empty() ||
         (text.front() != ' ' && text.front() != '\t' && text.back() != ' ' && text.back() != '\t');
}

// Whether `content` holds `line` as a whole line, whatever its line break.
bool HasLine(const std::string& content, const std::string& line) {
  for (std::size_t at = content.find(line); at != std::string::npos;
       at = content.find(line, at + 1)) {
    const std::size_t end = at + line.size();
    const bool starts = at == 0 || content[at - 1] == '\n';
    const bool ends = end == content.size() || content[end] == '\r' || content[end] == '\n';
    if (starts && ends) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 3, size - 3);
  auto take = [&rest](std::size_t length) {
    const std::string_view part = rest.substr(0, length);
    rest.remove_prefix(part.size());
    return std::string(part);
  };
  const std::string section = take(data[0] % 16);
  const std::string key = take(data[1] % 16);
  const std::string value = take(data[2] % 16);
  const std::string path = WriteScratchFile(
      "ScreenRecord.ini", reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size());

  Require(WriteProfileString(path, section, key, value));
  const std::string once = ReadScratchFile(path);
  Require(WriteProfileString(path, section, key, value));
  const bool plain = !section.empty() && !key.empty() && Plain(section, "[]") &&
                     Plain(key, "=[;") && Plain(value, "");
  if (plain) {
    Require(ReadScratchFile(path) == once);
    Require(HasLine(once, key + "=" + value));
  }

  // The program's own end-of-run record over the same file.
  // The scratch folder is writable: any failure reported is a fault.
  SettingsFile settings(ScratchFolder(), [](const std::string&) { __builtin_trap(); });
  settings.WriteSettings({});
  Require(
      HasLine(ReadScratchFile(settings.Path()), "JPG\xc8\xe1\xbb\xaf=0"));  // "JPG柔化=0" in GBK
  return 0;
}
