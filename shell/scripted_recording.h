// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <string>

#include "screen/screen_source.h"
#include "shell/command_line.h"

// Records the request's rectangle (which fits `screen`, see RegionProblem) for its duration, or
// until SIGINT or SIGTERM, with the window's capture loop, change test, pointer drawing and
// writers, and writes the output file: the writers replace it whole or not at all, and an output
// that cannot be written is found before the recording starts. Works in a recording folder of its
// own in `workFolder` (the display's), removed at the end; takes no hotkey and no bus name. Prints
// one summary line on stdout, or the reason on stderr. Returns the exit code: 0 written, 1 failed.
// Needs a Qt application object.
int RunScriptedRecording(const ScriptedRecordingRequest& request, ScreenSource& screen,
                         const std::string& workFolder);
