// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <memory>
#include <optional>
#include <vector>

#include "recording/sound_source.h"

// What the desktop plays: a PipeWire stream from the monitor of the default output (the
// session manager links it, and follows a change of the default), 48 kHz stereo float. Each
// buffer is stamped with the time of its graph cycle, on the steady clock.
class DesktopSound : public SoundSource {
 public:
  DesktopSound();
  DesktopSound(const DesktopSound&) = delete;
  DesktopSound& operator=(const DesktopSound&) = delete;
  ~DesktopSound() override;

  // Fails (kRecordSound) when no PipeWire daemon answers.
  std::optional<Failure> Start() override;
  std::vector<SoundBuffer> TakeBuffers() override;

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
};
