// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <string>
#include <string_view>

// Converts UTF-8 text to GBK bytes; characters GBK cannot hold become '?'.
std::string Utf8ToGbk(std::string_view utf8);
// Converts GBK bytes to UTF-8; broken or cut sequences become U+FFFD.
std::string GbkToUtf8(std::string_view gbk);
// Converts text in the C library's current character set (strerror texts) to GBK.
std::string SystemTextToGbk(std::string_view text);
