// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>

// Waits `microseconds` (not milliseconds) while window events keep being processed, so that
// other handlers may run inside the wait. Returns when the time has passed.
void DelayWithEvents(std::int64_t microseconds);
