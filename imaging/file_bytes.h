// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <optional>
#include <span>
#include <string>

#include "imaging/bytes.h"

// The whole file's bytes, or nothing when it cannot be opened or read.
std::optional<Bytes> ReadFileBytes(const std::string& path);

// Creates or replaces the file with exactly these bytes; false when that failed.
bool WriteFileBytes(const std::string& path, std::span<const std::uint8_t> bytes);
