// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <functional>
#include <memory>

#include "capture/recorder_settings.h"
#include "recording/sound_source.h"

// The desktop's sound for a recording of these settings, started: none when the settings take
// no sound (it is off, or the kind has no sound track), or when it cannot be had, which `tell`
// hears once (kRecordSound): the recording then goes on without sound.
std::unique_ptr<SoundSource> StartRecordingSound(const RecorderSettings& settings,
                                                 const std::function<void(const Failure&)>& tell);
