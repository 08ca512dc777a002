// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <string>
#include <string_view>

// Observation for tests: when LUMORA_TRACE names a file, every call appends `line` and a line
// feed to it, flushed at once. Without LUMORA_TRACE nothing happens.
void Trace(std::string_view line);

// `text` with every carriage return written as the two characters \r and every line feed as \n,
// so that a multi-line text stays on one trace line.
std::string EscapeLineBreaks(std::string_view text);
