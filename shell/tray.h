// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QIcon>
#include <QString>
#include <functional>

#include "shell/recorder_state.h"

class QMenu;
class QSystemTrayIcon;
class QWidget;

// "显示": the window comes back un-minimised, in front.
void ShowRecorderWindow(QWidget& window);

// TrayIcon and TrayMenu of the main window: a double-click brings the window back as "显示"
// does, a right-click
// opens the menu ("显示", "退出") at the pointer + (3, 3). Balloons tell the user of changes;
// the icon (one for idle, recording and paused) and the tooltip show the recorder's state.
class Tray {
 public:
  // `exitProgram` runs for "退出"; `state` outlives the tray.
  Tray(QWidget& window, const RecorderState& state, std::function<void()> exitProgram);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Whether a notification area is there to hold the icon.
  static bool HostAvailable();
  // Shows the icon for the current state, with the state and the hotkeys as its tip.
  void Show();
  // Lets events run until the notification area has given the icon its place, at most
  // `timeout_ms`: a balloon shown before that points at the screen's corner.
  void WaitForPlace(int timeout_ms);
  // The hotkeys as the tooltip lists them.
  void SetHotkeys(const QString& hotkeys);
  // The tooltip now shown.
  QString ToolTip() const;
  // The icon now shown.
  QIcon Icon() const;
  // A balloon on the icon. `iconKind`: 0 none, 1 information, 2 warning, 3 error; any other
  // value counts as 1. A `timeout_ms` below the platform's minimum display time is raised to it.
  // False when no balloon can be shown.
  bool ShowBalloon(const QString& title, const QString& text, int iconKind, int timeout_ms);
  // The recorder's balloons: title "提示", no icon, the minimum display time. A click on the
  // balloon runs `onClick`, if given, while this balloon is the last one shown.
  void Notify(const QString& text, std::function<void()> onClick = {});
  // The pop-up menu, while it is open (for tests); null otherwise.
  QMenu* OpenMenu() const;

 private:
  void OpenMenuAtPointer();
  // Icon and tooltip for the state record as it stands.
  void ShowState();

  QWidget& window_;
  const RecorderState& state_;
  QString hotkeys_;
  QIcon stateIcons_[3];  // by RecorderState::Phase, up to kPaused
  std::function<void()> exitProgram_;
  std::function<void()> balloonClicked_;
  bool balloonClickPending_ = false;  // a balloon click, until its press proves not on the icon
  QSystemTrayIcon* icon_;
  QMenu* openMenu_ = nullptr;
};
