// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <functional>

#include "screen/region_rect.h"
#include "shell/recorder_state.h"

// The running recorder on the D-Bus session bus, and the client side that drives it.
inline constexpr char kRecorderBusService[] = "io.github.lumora.Recorder";
inline constexpr char kRecorderBusPath[] = "/io/github/lumora/Recorder";
// The object's first path, still served: key bindings and scripts written for it call it.
inline constexpr char kRecorderBusOldPath[] = "/Recorder";

// What another program can ask of the running recorder.
enum class RemoteCommand { kStartPause, kStop, kAnnotate, kRegionMode, kRegion, kShow, kQuit };

// The recorder's side: the object /io/github/lumora/Recorder (also at /Recorder) with one
// method per command. A method answers as
// soon as its command is queued on the UI thread, never after a dialog the command opens.
// State() and the signal StateChanged tell the phase: "idle", "recording", "paused" or
// "saving". StartPause and Annotate fail while saving ("saving in progress", nothing queued),
// and a first StartPause without a rectangle fails too, after asking the user for one.
class RecorderBusService : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "io.github.lumora.Recorder")

 public:
  // Runs a queued command (`region` only for kRegion).
  using Runner = std::function<void(RemoteCommand command, const RegionRect& region)>;
  // Why a rectangle cannot be recorded, or an empty text when it can.
  using RegionCheck = std::function<QString(const RegionGeometry& region)>;

  // `state` and `chosenRegion` (the rectangle a first start records) outlive the service.
  RecorderBusService(const RecorderState& state, const RegionRect& chosenRegion, Runner runner,
                     RegionCheck regionCheck);

  // Registers the object and takes the service name; false without a session bus or when
  // another process owns the name.
  bool Publish();
  // Gives the name back. The call waits for the bus, so replies sent before it have left.
  void Withdraw();

 public slots:
  void StartPause();
  void Stop();
  void Annotate();
  void ToggleRegionMode();
  // Fails with io.github.lumora.Recorder.Error.InvalidRegion when the rectangle does not fit.
  void SetRegion(int x, int y, int width, int height);
  void Show();
  void Quit();
  QString State() const;

 signals:
  void StateChanged(const QString& phase);

 private:
  void Queue(RemoteCommand command, const RegionRect& region = {});
  // Answers the caller with an error while the recorder is saving; true then.
  bool RefusedWhileSaving();

  const RecorderState& state_;
  const RegionRect& chosenRegion_;
  Runner runner_;
  RegionCheck regionCheck_;
  bool published_ = false;
};

// How a command sent to the running recorder ended.
struct RemoteResult {
  enum class Status { kDone, kNoRecorder, kRefused, kFailed };
  Status status = Status::kNoRecorder;
  QString message;  // the recorder's reason for kRefused, the bus error for kFailed
};

// Sends one command to the running recorder of this session; never starts one.
RemoteResult SendToRecorder(RemoteCommand command, const RegionRect& region = {});
