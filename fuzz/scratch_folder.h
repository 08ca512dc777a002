// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// A private folder for the targets that read or write files: made once per process under
// $TMPDIR (or /tmp) and removed when the process exits normally.
const std::string& ScratchFolder();

// Writes `size` bytes to the file `name` inside the scratch folder, replacing it, and returns
// its path.
std::string WriteScratchFile(const std::string& name, const std::uint8_t* data, std::size_t size);

// The whole content of a file, or an empty string when it cannot be read.
std::string ReadScratchFile(const std::string& path);
