// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <string>
#include <string_view>

// Writes `key`=`value` into `section` of the initialisation file at `path`, the way the Windows
// profile writer does: an existing key (names compared without regard to ASCII case and
// surrounding blanks) is replaced in its line; a missing key is added after the last entry of
// its section; a missing section is added at the end of the file; a missing file is created.
// Every other line is kept byte for byte. New lines end in CR LF. Names and values are raw
// bytes (the caller converts them to the file's code page). A link in the file's place is
// never followed, and a file over 64 KiB is not read: either is replaced by a new file with
// just this key. False when the file cannot be read or written; the file is then left as it was.
bool WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value);
