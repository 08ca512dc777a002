// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <string>

#include "screen/screen_source.h"
#include "shell/command_line.h"
#include "shell/work_folders.h"

// Records the request's rectangle (which fits `screen`, see RegionProblem) for its duration of
// recorded time, or until SIGINT, SIGTERM or SIGHUP, with the window's capture loop, change
// test, pointer drawing and writers, and writes the output file: the writers replace it whole or
// not at all, and an output that cannot be written is found before the recording starts. The
// frames wait in a recording folder of the recorder's work folder (moving on to the cache work
// folder as the window's do), removed once the file is written: a killed recording, or one whose
// file could not be written, is offered at the recorder's next start. Takes no hotkey and no bus
// name. Prints one summary line on stdout, or the reason on stderr. Returns the exit code: 0
// written, 1 failed. Needs a Qt application object.
int RunScriptedRecording(const ScriptedRecordingRequest& request, ScreenSource& screen,
                         const WorkFolders& folders);
