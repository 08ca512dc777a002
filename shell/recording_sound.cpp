// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/recording_sound.h"

#include "platform/pipewire/desktop_sound.h"
#include "platform/trace.h"

std::unique_ptr<SoundSource> StartRecordingSound(const RecorderSettings& settings,
                                                 const std::function<void(const Failure&)>& tell) {
  // Sound is skipped when it is off or the kind is no video kind; then no source is created and
  // `tell` hears nothing.
  if (!settings.recordSound || !IsVideo(settings.kind)) return nullptr;
  auto sound = std::make_unique<DesktopSound>();
  // On failure the source is destroyed here, so the recording goes on silent.
  if (const std::optional<Failure> failure = sound->Start()) {
    Trace("sound\tfailed\t" + failure->detail);
    tell(*failure);
    return nullptr;
  }
  return sound;
}
