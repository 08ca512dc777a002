// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QObject>

#include "recording/recording_kind.h"
#include "screen/region_rect.h"

// The recorder's state in one place: the phase of the session and its kind. The commands move
// it; the window's captions and enabled states, the tray, the region frame and the D-Bus
// interface observe it through its signals. Nothing reads a caption to learn the state.
class RecorderState : public QObject {
  Q_OBJECT

 public:
  // Saving runs from Stop until the save step ends: nothing is captured, whatever arrives.
  enum class Phase { kIdle, kRecording, kPaused, kSaving };

  Phase phase() const { return phase_; }
  // The kind of the running session, or of the last one while idle.
  RecordingKind kind() const { return kind_; }
  // Recording or paused: a first start has run and no Stop has ended it yet.
  bool SessionStarted() const { return phase_ == Phase::kRecording || phase_ == Phase::kPaused; }
  // The annotation editor serves a running or paused GIF session only.
  bool MayAnnotate() const { return SessionStarted() && kind_ == RecordingKind::kGif; }

  // The rectangle the session started with (dynamic mode moves the session's own copy).
  const RegionRect& StartRegion() const { return startRegion_; }

  // A first start of a session of `kind` on `region`.
  void Start(RecordingKind kind, const RegionRect& region);
  void Pause() { SetPhase(Phase::kPaused); }
  void Resume() { SetPhase(Phase::kRecording); }
  // Stop has begun: the window shows, the region frame hides and the save step follows.
  void BeginSaving();
  // The save step of Stop has ended: the session is over.
  void End() { SetPhase(Phase::kIdle); }

  // Start/Pause ran: a stop that is still pending no longer hides the region frame.
  void AnnounceStartPause() { emit startPauseRan(); }
  // The save step has ended, whatever its outcome: the region frame closes.
  void AnnounceSaveStepEnded() { emit saveStepEnded(); }

 signals:
  void phaseChanged(RecorderState::Phase phase, RecorderState::Phase previous);
  void stopRequested();
  void startPauseRan();
  void saveStepEnded();

 private:
  void SetPhase(Phase phase);

  Phase phase_ = Phase::kIdle;
  RecordingKind kind_ = RecordingKind::kGif;
  RegionRect startRegion_;
};

// "空闲", "录制中", "暂停" or "正在保存": the phase as the tray tells it.
const char* PhaseText(RecorderState::Phase phase);
