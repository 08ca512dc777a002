// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/trace.h"

#include <cstdio>
#include <cstdlib>

void Trace(std::string_view line) {
  const char* path = std::getenv("LUMORA_TRACE");
  if (path == nullptr || *path == '\0') return;
  // Opened per line: the file stays complete even when the program ends without unwinding.
  std::FILE* file = std::fopen(path, "ab");
  if (file == nullptr) return;
  std::fwrite(line.data(), 1, line.size(), file);
  std::fputc('\n', file);
  std::fclose(file);
}

std::string EscapeLineBreaks(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (c == '\r') {
      escaped += "\\r";
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  return escaped;
}
