// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>

#include "capture/recorder_settings.h"
#include "capture/recording_session.h"
#include "capture/region_selector.h"
#include "imaging/drawing_surface.h"
#include "output/save_recording.h"
#include "shell/recorder_state.h"

class QTimer;
class QWidget;
class Tray;
class WindowCaptureEnvironment;
class AnnotationEditor;
class QUrl;

// The balloon after a save: "已保存：" with the file's name and its size ("512 字节", "35.2 KB",
// "1.5 MB"), and the frames left out as damaged, where there were any ("，跳过 2 帧损坏的图片").
QString SavedBalloonText(const QString& fileName, std::int64_t size_bytes,
                         std::int64_t framesSkipped = 0);

// The identifiers the hotkey service gave F5 to F8 (0 for a key that could not be bound).
struct HotkeyIds {
  std::int32_t startPause = 0;
  std::int32_t stop = 0;
  std::int32_t annotate = 0;
  std::int32_t regionMode = 0;
};

// The settings value the commands read, and the one setting a command changes (F8): the
// settings panel in the program, a plain value in tests.
class CommandSettings {
 public:
  virtual ~CommandSettings() = default;
  virtual const RecorderSettings& Settings() const = 0;
  virtual void SetDynamicRegion(bool dynamic) = 0;
};

// What the commands work on. Everything referred to outlives the commands.
struct CommandContext {
  QWidget& window;  // the parent of their dialogs and region frames
  CommandSettings& settings;
  RecordingSession& session;
  RecorderState& state;
  QTimer& captureTimer;
  DrawingSurface& frameCanvas;
  Tray& tray;
  ScreenSource& screen;
  WindowCaptureEnvironment& captureEnvironment;
};

// The recorder's commands. They move the state record and do the work of each step; the
// window draws captions and enabled states from the record.
class RecorderCommands {
 public:
  explicit RecorderCommands(CommandContext context);

  // Start, pause or resume, by the state; a first start without a rectangle asks for one.
  // While saving, the recording is not touched and a balloon says why.
  void StartPause();
  // Stops the capture for good and ends in the save dialog, whatever the state; while the
  // save step runs, it brings its dialog to the front instead.
  void Stop();
  // Switches between the fixed and the following rectangle, with a balloon.
  void ToggleRegionMode();
  // Pauses a running recording and opens the annotation editor on the current frame; does
  // nothing while AnnotateButton is disabled, and says why while saving.
  void OpenAnnotationEditor();
  // The region selection overlay (SelectRegionButton).
  void SelectRegion();
  // Sets the recording rectangle as a confirmed selection does (command-line control).
  void SetRegion(const RegionRect& region);
  // The save step (SaveButton, HiddenSaveButton, and the end of Stop); one at a time: while
  // one runs, its dialog comes to the front.
  void Save();
  // Recordings left unsaved by an earlier run (a crash, a kill): each is announced and offered
  // in the save dialog; a cancelled one is kept for the next start.
  void OfferUnsavedRecordings();
  // At the end of the program: the recording's folder goes if it was saved whole, and stays to
  // be offered at the next start otherwise.
  void LetGoOfSavedRecording();
  // Runs every command whose stored hotkey identifier equals `id`.
  void DispatchHotkey(std::int32_t id);

  HotkeyIds& Hotkeys() { return hotkeys_; }
  // What a click on the save balloon does with the saved file's folder; the desktop's file
  // manager opens it unless a test puts its own opener here.
  void SetFolderOpener(std::function<void(const QUrl&)> opener);
  // The annotation editor while it is open; null otherwise.
  AnnotationEditor* OpenEditor() const;

 private:
  bool DeclinedTwice(const std::string& folder);
  // In the saving phase: tells the user that the recording waits for its save; true then.
  bool RefusedWhileSaving();
  void RaiseSaveDialog();
  // The save step is over: a session that Stop ended becomes idle.
  void EndSaveStep();
  const RecorderSettings& Settings() const { return c_.settings.Settings(); }
  void ShowMessage(QMessageBox::Icon icon, const QString& caption, const QString& text);
  // Opens the screen at its first need; says why in a message box when it cannot be shared.
  bool ScreenReady();
  // A GIF recording's first start: the region frame around the rectangle, and the window out
  // of the way.
  void ShowRegionFrame();
  // Moves the window beside the rectangle when it covers part of it, on desktops where the
  // program places its windows.
  void MoveOutOfRegion();
  void AskForRegion();
  void SetCaptureTimerPeriod(int period_ms);
  // The save balloon for the file just written; a click on it opens the file's folder.
  void TellSaved(const QString& path, std::int64_t framesSkipped);

  CommandContext c_;
  RegionSelection regionSelection_;
  SaveDialogMemory saveDialog_;
  HotkeyIds hotkeys_;
  QPointer<QWidget> editor_;
  bool saveStepRunning_ = false;
  std::function<void(const QUrl&)> openFolder_;
};
