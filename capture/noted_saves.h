// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <memory>
#include <string>

#include "recording/recording_output.h"

// The recording, with each save noted in its recording folder `folder` (NoteSaveTarget) before
// the write begins: a temporary file that a kill in the middle of the save leaves beside the
// target is removed at the next start. An empty `folder` notes nothing. Refers to `recording`,
// which must outlive it.
std::unique_ptr<RecordingOutput> NotingSaves(RecordingOutput& recording, std::string folder);
