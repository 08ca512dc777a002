// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/recorder_commands.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGroupBox>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <filesystem>

#include "annotation/annotation_editor.h"
#include "capture/capture_tick.h"
#include "capture/noted_saves.h"
#include "capture/recording_outputs.h"
#include "capture/recording_store.h"
#include "capture/region_frame.h"
#include "imaging/file_bytes.h"
#include "platform/trace.h"
#include "shell/failure_text.h"
#include "shell/tray.h"
#include "shell/window_capture_environment.h"

// The size is shown in bytes below 1024, in KB below 1024 KB, and in MB above that, with one
// decimal. For example, 1536 bytes gives kib 1.5, shown as "1.5 KB", and 3145728 bytes gives kib
// 3072, shown as "3.0 MB". Skipped frames are mentioned only when there are some.
QString SavedBalloonText(const QString& fileName, std::int64_t size_bytes,
                         std::int64_t framesSkipped) {
  const double kib = static_cast<double>(size_bytes) / 1024;
  const QString size = size_bytes < 1024 ? QStringLiteral("%1 字节").arg(size_bytes)
                       : kib < 1024      ? QStringLiteral("%1 KB").arg(kib, 0, 'f', 1)
                                         : QStringLiteral("%1 MB").arg(kib / 1024, 0, 'f', 1);
  QString saved = QStringLiteral("已保存：%1（%2）").arg(fileName, size);
  if (framesSkipped > 0) saved += QStringLiteral("，跳过 %1 帧损坏的图片").arg(framesSkipped);
  return saved;
}

RecorderCommands::RecorderCommands(CommandContext context)
    : c_(context),
      regionSelection_(context.screen),
      openFolder_([](const QUrl& folder) { QDesktopServices::openUrl(folder); }) {}

void RecorderCommands::SetFolderOpener(std::function<void(const QUrl&)> opener) {
  openFolder_ = std::move(opener);
}

void RecorderCommands::TellSaved(const QString& path, std::int64_t framesSkipped) {
  const QFileInfo file(path);
  const QUrl folder = QUrl::fromLocalFile(file.absolutePath());
  // The folder is copied into the click action, so clicking the balloon later still opens the
  // folder that holds the saved file. The size is read from the file at the time the balloon is
  // built.
  c_.tray.Notify(SavedBalloonText(file.fileName(), file.size(), framesSkipped), [this, folder] {
    Trace("open folder\t" + folder.toString().toStdString());
    openFolder_(folder);
  });
}

// This is the UI's counterpart to the bus check: the user gets a balloon rather than an error
// reply.
bool RecorderCommands::RefusedWhileSaving() {
  if (c_.state.phase() != RecorderState::Phase::kSaving) return false;
  c_.tray.Notify(QStringLiteral("正在保存录像，请先完成保存"));
  return true;
}

// The phase decides which branch runs: recording pauses, a started but paused session resumes, and
// anything else is a first start. Every branch except the saving refusal announces the Start/Pause
// first.
void RecorderCommands::StartPause() {
  RecordingSession& session = c_.session;
  if (RefusedWhileSaving()) return;
  c_.state.AnnounceStartPause();
  if (c_.state.phase() == RecorderState::Phase::kRecording) {
    // A period of 0 stops the timer and the clock together, so time spent paused never counts as
    // recorded time.
    SetCaptureTimerPeriod(0);
    c_.state.Pause();
    c_.tray.Notify(QStringLiteral("当前状态：暂停 F5"));
    return;
  }
  if (c_.state.SessionStarted()) {
    c_.state.Resume();
    c_.tray.Notify(QStringLiteral("当前状态：录制中 F5"));
    // The interval is read again from the settings here, so a change made while paused applies
    // from the resume onward.
    SetCaptureTimerPeriod(Settings().interval_ms);
    return;
  }
  // A first start needs the screen open. If opening fails, the failure is shown in a message box
  // and nothing is started.
  if (!ScreenReady()) return;
  // A first start.
  const RecordingKind kind = Settings().kind;
  const bool gif = kind == RecordingKind::kGif;
  // Without a rectangle, nothing starts. For a GIF the selection opens straight away, and a
  // further StartPause then begins the recording.
  if (!session.region.IsChosen()) {
    AskForRegion();
    if (gif) SelectRegion();
    return;
  }
  // Only a GIF recording shows the frame around the rectangle.
  if (gif) ShowRegionFrame();
  // The sound first: a video's encoder is made with a sound track when there is a sound.
  c_.captureEnvironment.BeginSound();
  BeginRecording(session, Settings(), c_.captureEnvironment);
  session.clock.Start();
  SetCaptureTimerPeriod(Settings().interval_ms);
  // The state switches to recording only after the recording, the clock and the timer are all
  // running.
  c_.state.Start(kind, session.region);
  c_.tray.Notify(QStringLiteral("当前状态：录制中 F5"));
}

void RecorderCommands::MoveOutOfRegion() {
  const RegionRect& r = c_.session.region;
  const QRect region(r.left, r.top, r.Width(), r.Height());
  QWidget& window = c_.window;
  // Nothing moves unless the screen lets the program place windows and the window overlaps the
  // rectangle. The window keeps its y position.
  if (!c_.screen.PlacesWindows() || !window.frameGeometry().intersects(region)) return;
  const QRect screen = window.screen()->geometry();
  const int width = window.frameGeometry().width();
  constexpr int kGap = 10;
  // Right of the rectangle, else left of it, where the whole window fits.
  if (region.right() + kGap + width <= screen.right()) {
    window.move(region.right() + kGap, window.y());
  } else if (region.left() - kGap - width >= screen.left()) {
    window.move(region.left() - kGap - width, window.y());
  }
}

void RecorderCommands::ShowRegionFrame() {
  RecordingSession& session = c_.session;
  // The window is the frame's parent. The lambda reads the setting at each use, so F8 during the
  // recording switches between a fixed and a moving rectangle.
  auto* frame = new RegionFrame(
      session, [this] { return Settings().dynamicRegion; }, &c_.window, c_.screen);
  // The frame follows the session through these signals: it hides on a stop request, keeps showing
  // after a Start/Pause, and closes once the save step has ended.
  QObject::connect(&c_.state, &RecorderState::stopRequested, frame, &RegionFrame::HideAtNextBlink);
  QObject::connect(&c_.state, &RecorderState::startPauseRan, frame, &RegionFrame::KeepShowing);
  QObject::connect(&c_.state, &RecorderState::saveStepEnded, frame, &RegionFrame::CloseAtNextBlink);
  c_.captureEnvironment.AttachRegionFrame(frame);
  // Where no balloon reaches the user the window is the only sign of the recording: it stays
  // in sight, out of the rectangle.
  if (Tray::ReachesUser()) {
    c_.window.hide();
  } else {
    MoveOutOfRegion();
  }
}

void RecorderCommands::ShowMessage(QMessageBox::Icon icon, const QString& caption,
                                   const QString& text) {
  Trace(("messagebox\t" + caption + "\t" + text).toStdString());
  QMessageBox box(icon, caption, text, QMessageBox::Ok, &c_.window);
  // exec runs a nested event loop. A hotkey or bus command can run while the box is open.
  box.exec();
}

void RecorderCommands::AskForRegion() {
  ShowMessage(QMessageBox::Information, QStringLiteral("信息："),
              QStringLiteral("请选择录像区域！"));
}

bool RecorderCommands::ScreenReady() {
  const std::optional<Failure> failure = c_.screen.Open();
  if (!failure) return true;
  ShowMessage(QMessageBox::Warning, QStringLiteral("错误："), FailureText(*failure));
  return false;
}

void RecorderCommands::Stop() {
  // If a save step is already running, its dialog is brought to the front. While saving, nothing
  // else happens.
  if (saveStepRunning_) RaiseSaveDialog();
  if (c_.state.phase() == RecorderState::Phase::kSaving) return;
  c_.window.setVisible(true);
  SetCaptureTimerPeriod(0);
  // The editor belongs to the recording that ends here: its annotation has no frame to go to.
  if (AnnotationEditor* editor = OpenEditor()) editor->Dismiss();
  c_.state.BeginSaving();
  // A save step opened with 保存 during the recording is the one that ends the session.
  if (saveStepRunning_) return;
  // Pending events, including the window made visible above, are handled before Save opens its
  // dialog.
  QCoreApplication::processEvents();
  Save();
}

void RecorderCommands::RaiseSaveDialog() {
  // The save dialog is found among the window's children by its object name. If there is none,
  // nothing happens.
  auto* dialog = c_.window.findChild<QWidget*>(QStringLiteral("SaveDialog"));
  if (dialog == nullptr) return;
  dialog->raise();
  dialog->activateWindow();
}

void RecorderCommands::EndSaveStep() {
  // The flag is cleared first so that a later Save is allowed. The session ends only when the
  // recorder is saving; a save step opened during a recording leaves that recording running.
  saveStepRunning_ = false;
  Trace("save step\tended");
  c_.state.AnnounceSaveStepEnded();
  if (c_.state.phase() != RecorderState::Phase::kSaving) return;
  c_.session.annotationOverlay.clear();
  c_.state.End();
}

void RecorderCommands::ToggleRegionMode() {
  // Turning the mode on shows the notice before the setting changes, and turning it off shows it
  // after. When the desktop hides the pointer's position, the notice warns that the rectangle
  // cannot follow the pointer.
  if (!Settings().dynamicRegion) {
    QString text = QStringLiteral("当前状态：动态窗口录制（F8）\r\n若固定窗口录制请按（F8）");
    if (c_.screen.PointerInPicture()) {
      text += QStringLiteral("\r\n此桌面不告知指针的位置，录制区域不会跟随指针移动");
    }
    c_.tray.Notify(text);
    c_.settings.SetDynamicRegion(true);
  } else {
    c_.settings.SetDynamicRegion(false);
    c_.tray.Notify(QStringLiteral("当前状态：固定窗口录制（F8）\r\n若动态窗口录制请按（F8）"));
  }
}

void RecorderCommands::OpenAnnotationEditor() {
  if (RefusedWhileSaving() || !c_.state.MayAnnotate()) return;
  // A running recording is paused through StartPause, so no frames are captured while the editor
  // is open.
  if (c_.state.phase() == RecorderState::Phase::kRecording) {
    c_.tray.Notify(QStringLiteral("当前状态：添加注释\r\n当前状态：暂停"));
    StartPause();
  }
  AnnotationEditor::Callbacks callbacks;
  // The editor's hand-over lets events run: a Stop among them ends the session, and a
  // Start/Pause after it would begin a new one.
  callbacks.done = [this](Bytes overlay, std::int32_t delay_cs) {
    if (!c_.state.SessionStarted()) return;
    c_.session.annotationOverlay = std::move(overlay);
    c_.session.annotationDelay = delay_cs;
    CaptureTick(c_.session, c_.captureEnvironment);
    if (c_.state.SessionStarted()) StartPause();
  };
  callbacks.closed = [this] {
    if (c_.state.SessionStarted()) StartPause();
  };
  // The editor starts from the current frame's picture, at the rectangle's size.
  editor_ = new AnnotationEditor(CurrentFramePicture(c_.session, c_.captureEnvironment),
                                 c_.session.region.Width(), c_.session.region.Height(),
                                 std::move(callbacks));
}

AnnotationEditor* RecorderCommands::OpenEditor() const {
  return static_cast<AnnotationEditor*>(editor_.data());
}

void RecorderCommands::SelectRegion() {
  if (!ScreenReady()) return;
  RegionRect& region = c_.session.region;
  const bool hadRegion = region.IsChosen();
  // When the selection is too small, the notice says whether an earlier rectangle is still in use.
  // The rectangle is traced whatever the outcome.
  if (regionSelection_.SelectRegion(&c_.window, region) == SelectionOutcome::kTooSmall) {
    c_.tray.Notify(hadRegion ? QStringLiteral("未选择区域：沿用上次的录制区域")
                             : QStringLiteral("未选择区域"));
  }
  TraceRegion(region);
}

void RecorderCommands::SetRegion(const RegionRect& region) {
  // The rectangle is replaced directly, with no selection on screen.
  c_.session.region = region;
  TraceRegion(region);
}

void RecorderCommands::Save() {
  // Only one save step runs at a time. A second Save brings its dialog to the front instead.
  if (saveStepRunning_) {
    RaiseSaveDialog();
    return;
  }
  saveStepRunning_ = true;
  RecordingSession& session = c_.session;
  // The recording is finished at the clock's current time and with the current interval. Sound
  // recording stops after that.
  const std::unique_ptr<RecordingOutput> recording = FinishRecording(
      session, c_.captureEnvironment, session.clock.Now_us(), Settings().interval_ms);
  c_.captureEnvironment.EndSound();
  if (recording == nullptr || recording->FrameCount() == 0) {
    c_.tray.Notify(QStringLiteral("还没有加入任何图片"));
    EndSaveStep();
    return;
  }
  const std::unique_ptr<RecordingOutput> noted =
      NotingSaves(*recording, session.recordingFolders.empty() ? std::string()
                                                               : session.recordingFolders.back());
  if (SaveRecording(&c_.window, saveDialog_, *noted, std::nullopt, [this](const Failure& failure) {
        c_.tray.Notify(FailureText(failure));
      }) == SaveOutcome::kSaved) {
    // Until a frame comes after this save, nothing of the recording is left unsaved.
    NoteRecordingSaved(session);
    TellSaved(saveDialog_.lastPath, recording->FramesSkipped());
  }
  // Every path through Save that starts a save step ends it here or in the empty-recording branch
  // above.
  EndSaveStep();
}

void RecorderCommands::OfferUnsavedRecordings() {
  std::vector<UnsavedRecording> recordings =
      FindUnsavedRecordings(c_.captureEnvironment.RecordingPlaces());
  Trace("unsaved recordings\t" + std::to_string(recordings.size()));
  // An unreadable recording is set aside, and one killed before its first frame is removed. Every
  // other recording is offered for saving, with its start time parsed from the "yyyyMMdd-HHmmss"
  // folder stamp. Its folders are removed only after a save, or after a second cancel that the
  // user confirms.
  for (UnsavedRecording& left : recordings) {
    const Recovered recovered = RecoveredRecording(left);
    if (recovered.unreadable) {
      // Told once: set aside, the recording is not found again, and nothing is deleted unread.
      SetAsideDamagedRecording(left.folders);
      c_.tray.Notify(FailureText(*recovered.unreadable));
      continue;
    }
    const std::unique_ptr<RecordingOutput>& recording = recovered.output;
    if (recording->FrameCount() == 0) {
      RemoveRecordingFolders(left.folders);  // killed before its first frame
      continue;
    }
    c_.tray.Notify(QStringLiteral("发现未保存的录像，请保存"));
    const SaveOutcome outcome =
        SaveRecording(&c_.window, saveDialog_, *NotingSaves(*recording, left.folders.back()),
                      LeftRecording{QDateTime::fromString(QString::fromStdString(left.started),
                                                          QStringLiteral("yyyyMMdd-HHmmss")),
                                    recording->Length_us()},
                      [this](const Failure& failure) { c_.tray.Notify(FailureText(failure)); });
    if (outcome == SaveOutcome::kSaved) TellSaved(saveDialog_.lastPath, recording->FramesSkipped());
    if (outcome == SaveOutcome::kSaved ||
        (outcome == SaveOutcome::kCancelled && DeclinedTwice(left.folders.back()))) {
      RemoveRecordingFolders(left.folders);
    }
  }
}

// A recording offered at a start and cancelled is kept for the next start; cancelled again,
// the user is asked whether to give it up.
bool RecorderCommands::DeclinedTwice(const std::string& folder) {
  // An empty file named "declined" in the recording's last folder marks the first cancel. The
  // recording is kept, and it is offered again at the next start.
  const std::string marker = folder + "/declined";
  if (!std::filesystem::exists(marker)) {
    WriteFileBytes(marker, {});
    return false;
  }
  const QString text = QStringLiteral("放弃这段未保存的录像吗？");
  Trace(("messagebox\t提示\t" + text).toStdString());
  return QMessageBox::question(&c_.window, QStringLiteral("提示"), text) == QMessageBox::Yes;
}

void RecorderCommands::LetGoOfSavedRecording() {
  // Folders are removed only while the session counts as saved, meaning no frame has come since
  // the last save.
  if (c_.session.recordingSaved) RemoveRecordingFolders(c_.session.recordingFolders);
}

void RecorderCommands::DispatchHotkey(std::int32_t id) {
  // Each id is compared with every binding in turn. An id that matches none does nothing.
  if (id == hotkeys_.startPause) StartPause();
  if (id == hotkeys_.stop) Stop();
  if (id == hotkeys_.annotate) OpenAnnotationEditor();
  if (id == hotkeys_.regionMode) ToggleRegionMode();
}

// Recorded time runs exactly while the capture timer does.
void RecorderCommands::SetCaptureTimerPeriod(int period_ms) {
  RecordingClock& clock = c_.session.clock;
  if (period_ms == 0) {
    c_.captureTimer.stop();
    clock.Pause();
  } else {
    // Starting the timer again restarts it with the new period, and the clock resumes. The trace
    // records whether the clock is running and its time in microseconds.
    c_.captureTimer.start(period_ms);
    clock.Resume();
  }
  Trace("clock\t" + std::string(clock.Running() ? "running" : "stopped") + "\t" +
        std::to_string(clock.Now_us()));
}
