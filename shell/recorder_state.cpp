// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/recorder_state.h"

void RecorderState::Start(RecordingKind kind, const RegionRect& region) {
  kind_ = kind;
  startRegion_ = region;
  SetPhase(Phase::kRecording);
}

void RecorderState::BeginSaving() {
  SetPhase(Phase::kSaving);
  emit stopRequested();
}

void RecorderState::SetPhase(Phase phase) {
  const Phase previous = phase_;
  phase_ = phase;
  // A repeated phase is still told: Stop while idle ends a save step the views must see.
  emit phaseChanged(phase, previous);
}

const char* PhaseText(RecorderState::Phase phase) {
  switch (phase) {
    case RecorderState::Phase::kRecording:
      return "录制中";
    case RecorderState::Phase::kPaused:
      return "暂停";
    case RecorderState::Phase::kSaving:
      return "正在保存";
    case RecorderState::Phase::kIdle:
      break;
  }
  return "空闲";
}
