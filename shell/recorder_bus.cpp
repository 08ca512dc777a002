// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/recorder_bus.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QTimer>

#include "platform/trace.h"

namespace {

// Error names sent back to bus callers. SendToRecorder recognises only the InvalidRegion name, as
// kRefused; Saving and NoRegion reach a client as kFailed, carrying their message.
const QString kInvalidRegionError = QStringLiteral("io.github.lumora.Recorder.Error.InvalidRegion");
const QString kSavingError = QStringLiteral("io.github.lumora.Recorder.Error.Saving");
const QString kNoRegionError = QStringLiteral("io.github.lumora.Recorder.Error.NoRegion");

// The names here must match the slot names exported below, because the client calls the method by
// this name. RemoteCommand::kRegionMode maps to ToggleRegionMode and kRegion maps to SetRegion.
// Queue also uses the name for its trace line.
QString MethodName(RemoteCommand command) {
  switch (command) {
    case RemoteCommand::kStartPause:
      return QStringLiteral("StartPause");
    case RemoteCommand::kStop:
      return QStringLiteral("Stop");
    case RemoteCommand::kAnnotate:
      return QStringLiteral("Annotate");
    case RemoteCommand::kRegionMode:
      return QStringLiteral("ToggleRegionMode");
    case RemoteCommand::kRegion:
      return QStringLiteral("SetRegion");
    case RemoteCommand::kShow:
      return QStringLiteral("Show");
    // kQuit leaves the switch and shares the final return with any value that no case lists.
    case RemoteCommand::kQuit:
      break;
  }
  return QStringLiteral("Quit");
}

// The text that State() returns and StateChanged carries. kIdle, and any value that no case lists,
// reads "idle".
QString PhaseName(RecorderState::Phase phase) {
  switch (phase) {
    case RecorderState::Phase::kRecording:
      return QStringLiteral("recording");
    case RecorderState::Phase::kPaused:
      return QStringLiteral("paused");
    case RecorderState::Phase::kSaving:
      return QStringLiteral("saving");
    case RecorderState::Phase::kIdle:
      break;
  }
  return QStringLiteral("idle");
}

}  // namespace

RecorderBusService::RecorderBusService(const RecorderState& state, const RegionRect& chosenRegion,
                                       Runner runner, RegionCheck regionCheck)
    : state_(state),
      chosenRegion_(chosenRegion),
      runner_(std::move(runner)),
      regionCheck_(std::move(regionCheck)) {
  // StateChanged goes out only when the phase really changes. A phaseChanged that reports the same
  // phase twice sends nothing on the bus.
  connect(&state, &RecorderState::phaseChanged, this,
          [this](RecorderState::Phase phase, RecorderState::Phase previous) {
            if (phase != previous) emit StateChanged(PhaseName(phase));
          });
}

bool RecorderBusService::Publish() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    Trace("bus\tno session bus");
    return false;
  }
  // Both paths must register before the name is claimed. If either path fails, Publish returns
  // false without taking the name, and published_ stays false.
  for (const char* path : {kRecorderBusPath, kRecorderBusOldPath}) {
    if (!bus.registerObject(QString::fromLatin1(path), this,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)) {
      Trace("bus\tobject taken");
      return false;
    }
  }
  // published_ records only whether this process owns the name. Withdraw relies on it to skip
  // unregistering a name that it never took.
  published_ = bus.registerService(QString::fromLatin1(kRecorderBusService));
  Trace(published_ ? "bus\tpublished" : "bus\tname taken");
  return published_;
}

void RecorderBusService::Withdraw() {
  if (!published_) return;
  QDBusConnection::sessionBus().unregisterService(QString::fromLatin1(kRecorderBusService));
  published_ = false;
}

void RecorderBusService::Queue(RemoteCommand command, const RegionRect& region) {
  Trace(("bus\t" + MethodName(command)).toStdString());
  // The reply goes out when this slot returns; the command runs from the event loop, like a
  // hotkey, also inside a dialog's loop.
  QTimer::singleShot(0, this, [this, command, region] { runner_(command, region); });
}

// sendErrorReply answers the bus call that is currently being handled. Returning true tells the
// calling slot to queue nothing.
bool RecorderBusService::RefusedWhileSaving() {
  if (state_.phase() != RecorderState::Phase::kSaving) return false;
  Trace("bus\trefused\tsaving");
  sendErrorReply(kSavingError, QStringLiteral("saving in progress"));
  return true;
}

void RecorderBusService::StartPause() {
  if (RefusedWhileSaving()) return;
  if (state_.phase() == RecorderState::Phase::kIdle && !chosenRegion_.IsChosen()) {
    // The recorder still asks its user for a rectangle, as F5 does; the caller hears why
    // nothing is recorded.
    sendErrorReply(kNoRegionError,
                   QStringLiteral("no recording region: choose one with --region WxH+X+Y or in "
                                  "the window"));
  }
  // This line runs in every phase except saving, even after the NoRegion error reply above.
  Queue(RemoteCommand::kStartPause);
}

// Stop, ToggleRegionMode, Show and Quit are queued in every phase, saving included. Their runner
// decides what each one means at that moment.
void RecorderBusService::Stop() { Queue(RemoteCommand::kStop); }

void RecorderBusService::Annotate() {
  if (!RefusedWhileSaving()) Queue(RemoteCommand::kAnnotate);
}

void RecorderBusService::ToggleRegionMode() { Queue(RemoteCommand::kRegionMode); }
void RecorderBusService::Show() { Queue(RemoteCommand::kShow); }
void RecorderBusService::Quit() { Queue(RemoteCommand::kQuit); }

// Reads the phase at the moment of the call, so a caller can poll it instead of listening for
// StateChanged.
QString RecorderBusService::State() const { return PhaseName(state_.phase()); }

void RecorderBusService::SetRegion(int x, int y, int width, int height) {
  const RegionGeometry region{x, y, width, height};
  // The check judges the raw numbers before anything is queued. A non-empty text goes back to the
  // caller as the InvalidRegion error, and the rectangle is dropped.
  const QString problem = regionCheck_(region);
  if (!problem.isEmpty()) {
    sendErrorReply(kInvalidRegionError, problem);
    return;
  }
  Queue(RemoteCommand::kRegion, region.Rect());
}

RemoteResult SendToRecorder(RemoteCommand command, const RegionRect& region) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // A process with no session bus cannot reach a recorder, so this is reported as kNoRecorder
  // together with the connection's error text.
  if (!bus.isConnected()) return {RemoteResult::Status::kNoRecorder, bus.lastError().message()};
  QDBusMessage call = QDBusMessage::createMethodCall(
      QString::fromLatin1(kRecorderBusService), QString::fromLatin1(kRecorderBusPath),
      QString::fromLatin1(kRecorderBusService), MethodName(command));
  // A control command never starts a recorder through bus activation.
  call.setAutoStartService(false);
  if (command == RemoteCommand::kRegion) {
    // The arguments follow SetRegion's order (x, y, width, height): left, top, then the width and
    // height derived from the rectangle.
    call << region.left << region.top << region.Width() << region.Height();
  }
  // The call blocks until the recorder replies or the bus gives up. The recorder answers as soon
  // as it has queued the command.
  const QDBusMessage reply = bus.call(call);
  // Every reply that is not an error counts as kDone, including the empty replies of the void
  // methods.
  if (reply.type() != QDBusMessage::ErrorMessage) return {RemoteResult::Status::kDone, {}};
  const QDBusError error(reply);
  // Either error means no process owns the name. Since auto-start is off, the bus starts none, so
  // this is kNoRecorder, not a failure.
  if (error.type() == QDBusError::ServiceUnknown ||
      error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
    return {RemoteResult::Status::kNoRecorder, error.message()};
  }
  // All other errors become kFailed with the bus's message. That covers the Saving and NoRegion
  // replies as well as timeouts.
  if (error.name() == kInvalidRegionError) return {RemoteResult::Status::kRefused, error.message()};
  return {RemoteResult::Status::kFailed, error.message()};
}
