// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/gif/gbk_text.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstring>

namespace {

// Runs iconv over the whole input. An input character it cannot take is skipped (for UTF-8
// input with its continuation bytes) and `replacement` is written in its place.
std::string Convert(const char* to, const char* from, std::string_view text,
                    std::string_view replacement) {
  const bool utf8_input = std::strcmp(from, "UTF-8") == 0;
  iconv_t cd = iconv_open(to, from);
  // iconv_open reports failure as the handle (iconv_t)-1.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(text);
  std::string out(text.size() * 2 + 16, '\0');
  char* in_ptr = const_cast<char*>(text.data());
  size_t in_left = text.size();
  size_t out_used = 0;
  while (in_left > 0) {
    char* out_ptr = out.data() + out_used;
    size_t out_left = out.size() - out_used;
    size_t result = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    out_used = out.size() - out_left;
    if (result != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    // EILSEQ, or EINVAL for a sequence cut at the end: skip the character.
    do {
      ++in_ptr;
      --in_left;
    } while (utf8_input && in_left > 0 && (static_cast<unsigned char>(*in_ptr) & 0xC0) == 0x80);
    if (out.size() - out_used < replacement.size()) out.resize(out.size() * 2);
    out.replace(out_used, replacement.size(), replacement);
    out_used += replacement.size();
  }
  iconv_close(cd);
  out.resize(out_used);
  return out;
}

}  // namespace

std::string Utf8ToGbk(std::string_view utf8) { return Convert("GBK", "UTF-8", utf8, "?"); }

std::string GbkToUtf8(std::string_view gbk) { return Convert("UTF-8", "GBK", gbk, "\xEF\xBF\xBD"); }

std::string SystemTextToGbk(std::string_view text) {
  return Convert("GBK", nl_langinfo(CODESET), text, "?");
}
