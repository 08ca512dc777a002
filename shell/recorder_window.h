// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "capture/recorder_settings.h"
#include "capture/recording_session.h"
#include "imaging/drawing_surface.h"
#include "platform/work_folder.h"
#include "shell/recorder_bus.h"
#include "shell/recorder_controls.h"
#include "shell/recorder_state.h"

class HotkeyService;
class RecorderCommands;
class ScreenSource;
class SettingsPanel;
class Tray;
class WindowCaptureEnvironment;

// The recorder's one window: it owns the controls, the session, FrameCanvas, CaptureTimer and
// the tray icon, and wires the controls to the commands.
class RecorderWindow : public QMainWindow {
 public:
  // Ends the process with the given exit code; never returns in the program.
  using EndProgram = std::function<void(int exitCode)>;

  // `workFolder` exists already (PrepareWorkFolder): the settings file goes to its settings
  // folder, recordings to its recordings folder, and on to its cache folder when that stops
  // taking writes (none when empty). The services outlive the window.
  RecorderWindow(ScreenSource& screen, HotkeyService& hotkeys, const WorkFolder& workFolder,
                 EndProgram endProgram);
  ~RecorderWindow() override;

  // Everything between creation and the moment the recorder is ready: window hidden (shown
  // when no notification area exists), tray icon and welcome balloon, settings file, F5 to F8.
  void RunCreationStep();
  // Writes the settings and ends the program with exit code 0 (tray "退出", the close box).
  void ExitProgram();
  // A command from outside the window (the command line): what its hotkey, the tray menu's
  // item or a confirmed selection (kRegion, `region`) does.
  void RunRemoteCommand(RemoteCommand command, const RegionRect& region);

  RecorderCommands& Commands() { return *commands_; }
  RecordingSession& Session() { return session_; }
  // The settings value the controls keep in step.
  const RecorderSettings& Settings() const;
  RecorderState& State() { return state_; }
  // The rectangle a first start records (not chosen yet at program start).
  const RegionRect& ChosenRegion() const { return session_.region; }
  const RecorderControls& Controls() const { return controls_; }
  QTimer& CaptureTimer() { return captureTimer_; }
  DrawingSurface& FrameCanvas() { return frameCanvas_; }
  Tray& TrayIcon() { return *tray_; }

 protected:
  // Minimising hides the window into the notification area.
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BindHotkeys();
  void ConnectCommands();
  // Captions and enabled states follow the state record.
  void ConnectState();
  void SetSessionControlsEnabled(bool idle);
  // Where no balloon reaches the user, the title tells what the recorder does; elsewhere it
  // stays the toolkit's.
  void ShowStateInTitle(RecorderState::Phase phase);

  ScreenSource& screen_;
  HotkeyService& hotkeys_;
  EndProgram endProgram_;
  WorkFolder workFolder_;
  // Before the session: the frames it still has queued are composed on the canvas.
  DrawingSurface frameCanvas_;
  RecordingSession session_;
  RecorderState state_;
  RecorderControls controls_;
  QTimer captureTimer_;
  std::unique_ptr<Tray> tray_;
  std::unique_ptr<SettingsPanel> settings_;
  std::unique_ptr<WindowCaptureEnvironment> captureEnvironment_;
  std::unique_ptr<RecorderCommands> commands_;
  bool trayHostAtStart_ = false;
};
