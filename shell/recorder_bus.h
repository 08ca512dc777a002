#pragma once
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <functional>

#include "screen/region_rect.h"
#include "shell/recorder_state.h"

// The running recorder on the D-Bus session bus, and the client side that drives it.
inline constexpr char kRecorderBusService[] = "io.github.lumora.Recorder";
inline constexpr char kRecorderBusPath[] = "/Recorder";

// What another program can ask of the running recorder.
enum class RemoteCommand { kStartPause, kStop, kAnnotate, kRegionMode, kRegion, kShow, kQuit };

// The recorder's side: the object /Recorder with one method per command. A method answers as
// soon as its command is queued on the UI thread, never after a dialog the command opens.
// State() and the signal StateChanged tell the phase: "idle", "recording" or "paused".
class RecorderBusService : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "io.github.lumora.Recorder")

 public:
  // Runs a queued command (`region` only for kRegion).
  using Runner = std::function<void(RemoteCommand command, const RegionRect& region)>;
  // Why a rectangle cannot be recorded, or an empty text when it can.
  using RegionCheck = std::function<QString(const RegionRect& region)>;

  // `state` outlives the service.
  RecorderBusService(const RecorderState& state, Runner runner, RegionCheck regionCheck);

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

  const RecorderState& state_;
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
