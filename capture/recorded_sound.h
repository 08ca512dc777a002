// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "capture/recording_clock.h"
#include "output/video/video_encoder.h"
#include "recording/sound_source.h"

// Hands the sound captured since the last call to the encoder's sound track, each buffer at the
// recorded time of its capture, so that paused time is left out of the sound as it is of the
// pictures: sound captured while the clock stood still is dropped, and the sound fades in over
// 5 ms where the clock started or resumed and out where it paused, so the joint of a pause
// makes no click. Each buffer handed over
// leaves a trace line with its recorded time. The first failure is returned; the encoder keeps
// it, and the next frame meets it too.
std::optional<Failure> FeedRecordedSound(SoundSource& sound, const RecordingClock& clock,
                                         VideoEncoder& encoder);
