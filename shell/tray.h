// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QIcon>
#include <QString>
#include <functional>
#include <memory>

#include "shell/recorder_state.h"

class DesktopNotifications;
class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;

// "显示": the window comes back un-minimised, in front.
void ShowRecorderWindow(QWidget& window);

// TrayIcon and TrayMenu of the main window. In an XEmbed notification area a double-click
// brings the window back as "显示" does and a right-click opens the menu ("显示", "退出") at
// the pointer + (3, 3). A StatusNotifierItem host (KDE Plasma, waybar, GNOME's AppIndicator
// extension) sends one activation for a click, which shows the window, and shows the menu
// itself. Balloons tell the user of changes, as desktop notifications wherever a notification
// server runs; the icon (one for idle, recording and paused) and the tooltip show the state.
class Tray {
 public:
  // `exitProgram` runs for "退出"; `state` outlives the tray.
  Tray(QWidget& window, const RecorderState& state, std::function<void()> exitProgram);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Whether a notification area is there to hold the icon.
  static bool HostAvailable();
  // Whether a balloon reaches the user now: on the icon, or as a desktop notification.
  static bool ReachesUser();
  // Shows the icon for the current state, with the state and the hotkeys as its tip.
  void Show();
  // Lets events run until an XEmbed notification area has given the icon its place, at most
  // `timeout_ms`: a balloon shown before that points at the screen's corner.
  void WaitForPlace(int timeout_ms);
  // The hotkeys as the tooltip lists them.
  void SetHotkeys(const QString& hotkeys);
  // The tooltip now shown.
  QString ToolTip() const;
  // The icon now shown.
  QIcon Icon() const;
  // A balloon on the icon, or a desktop notification where a notification server runs.
  // `iconKind`: 0 none, 1 information, 2 warning, 3 error; any other value counts as 1. A
  // `timeout_ms` below the platform's minimum display time is raised to it. A click on the
  // balloon, or the notification's default action, runs `onClick` if given (a balloon's only
  // while it is the last one shown). False when no balloon can be shown.
  bool ShowBalloon(const QString& title, const QString& text, int iconKind, int timeout_ms,
                   std::function<void()> onClick = {});
  // The recorder's balloons: title "提示", no icon, the minimum display time.
  void Notify(const QString& text, std::function<void()> onClick = {});
  // The pop-up menu, while it is open in an XEmbed notification area (for tests); null
  // otherwise.
  QMenu* OpenMenu() const;

 private:
  void OpenMenuAtPointer();
  // TrayMenu's two items.
  static void FillMenu(QMenu& menu);
  // What a choice of TrayMenu does.
  void RunMenuItem(const QAction* chosen);
  // Icon and tooltip for the state record as it stands.
  void ShowState();

  QWidget& window_;
  const RecorderState& state_;
  QString hotkeys_;
  QIcon stateIcons_[3];  // by RecorderState::Phase, up to kPaused
  std::function<void()> exitProgram_;
  std::function<void()> balloonClicked_;
  bool balloonClickPending_ = false;  // a balloon click, until its press proves not on the icon
  // Whether the icon went to a StatusNotifierItem host: the toolkit picks one where the
  // host's watcher is on the session bus when the icon is made, and keeps it.
  bool statusNotifierHost_;
  QSystemTrayIcon* icon_;
  QMenu* openMenu_ = nullptr;
  std::unique_ptr<QMenu> hostMenu_;  // the menu a StatusNotifierItem host shows
  DesktopNotifications* notifications_;
};
