// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/ini_file.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "imaging/atomic_file.h"
#include "imaging/file_bytes.h"

namespace {

constexpr std::string_view kLineEnd = "\r\n";
// A settings file holds a few short lines; anything larger is not parsed (it would cost
// several times its size in memory at every write) but replaced.
constexpr std::uintmax_t kLargestSettingsFile = 64 * 1024;

// One line of the file, its line break (CR LF, LF or none at the end) kept apart.
struct Line {
  std::string text;
  std::string end;
};

std::vector<Line> SplitLines(const std::string& content) {
  std::vector<Line> lines;
  size_t start = 0;
  while (start < content.size()) {
    size_t feed = content.find('\n', start);
    if (feed == std::string::npos) {
      lines.push_back({content.substr(start), ""});
      break;
    }
    size_t textEnd = feed;
    if (textEnd > start && content[textEnd - 1] == '\r') --textEnd;
    lines.push_back(
        {content.substr(start, textEnd - start), content.substr(textEnd, feed + 1 - textEnd)});
    start = feed + 1;
  }
  return lines;
}

std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool SameName(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

// The section name of a "[name]" line, or nothing for any other line.
std::optional<std::string_view> SectionName(std::string_view line) {
  line = Trim(line);
  if (line.empty() || line.front() != '[') return std::nullopt;
  const size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return Trim(line.substr(1, close - 1));
}

// The key name of a "name=value" line (a line without '=' is a key without value).
std::string_view KeyName(std::string_view line) { return Trim(line.substr(0, line.find('='))); }

// The file's text; empty when there is no file yet, or when a link or a file too large to be a
// settings file is in its place (the write then replaces it); nothing when something else (a
// folder, say) is in its place or it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
  if (status.type() == std::filesystem::file_type::not_found ||
      status.type() == std::filesystem::file_type::symlink) {
    return std::string();
  }
  if (status.type() != std::filesystem::file_type::regular) return std::nullopt;
  if (std::filesystem::file_size(path, error) > kLargestSettingsFile) return std::string();
  std::optional<Bytes> bytes = ReadFileBytes(path);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// A failed write never leaves half a file.
bool ReplaceWholeFile(const std::string& path, const std::string& content) {
  return ReplaceFileBytes(
      path, std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
}

}  // namespace

bool WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value) {
  const std::optional<std::string> content = ReadWholeFile(path);
  if (!content) return false;
  std::vector<Line> lines = SplitLines(*content);
  const Line entry{std::string(key) + "=" + std::string(value), std::string(kLineEnd)};

  // Find the section, the key inside it, and the last non-blank line of the section.
  std::optional<size_t> sectionLine;
  size_t lastEntry = 0;
  bool replaced = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::optional<std::string_view> name = SectionName(lines[i].text);
    if (name) {
      if (sectionLine) break;
      if (SameName(*name, section)) {
        sectionLine = i;
        lastEntry = i;
      }
      continue;
    }
    if (!sectionLine || Trim(lines[i].text).empty()) continue;
    if (SameName(KeyName(lines[i].text), key)) {
      lines[i].text = entry.text;
      replaced = true;
      break;
    }
    lastEntry = i;
  }

  if (!sectionLine) {
    if (!lines.empty() && lines.back().end.empty()) lines.back().end = kLineEnd;
    lines.push_back({"[" + std::string(section) + "]", std::string(kLineEnd)});
    lines.push_back(entry);
  } else if (!replaced) {
    if (lines[lastEntry].end.empty()) lines[lastEntry].end = kLineEnd;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(lastEntry + 1), entry);
  }

  std::string updated;
  for (const Line& line : lines) updated += line.text + line.end;
  return ReplaceWholeFile(path, updated);
}
