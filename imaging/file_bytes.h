// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <optional>
#include <span>
#include <string>

#include "imaging/bytes.h"

// The whole file's bytes, or nothing when it cannot be opened or read.
std::optional<Bytes> ReadFileBytes(const std::string& path);

// Creates or overwrites the file with exactly these bytes; false (with errno) when that failed.
// A link in the name's place is not followed (ELOOP): the work files have fixed names.
bool WriteFileBytes(const std::string& path, std::span<const std::uint8_t> bytes);

// Creates a new file with exactly these bytes; false (with errno) when that failed, also when
// anything (a file, a link) already has the name (EEXIST).
bool CreateFileBytes(const std::string& path, std::span<const std::uint8_t> bytes);

// Writes all the bytes to the descriptor, going on after short writes and interruptions; false
// (with errno) when a write failed.
bool WriteAllBytes(int fd, std::span<const std::uint8_t> bytes);
