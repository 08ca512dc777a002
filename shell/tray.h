#pragma once
#include <QString>
#include <functional>

class QMenu;
class QSystemTrayIcon;
class QWidget;

// TrayIcon and TrayMenu of the main window: a double-click shows the window, a right-click
// opens the menu ("显示", "退出") at the pointer + (3, 3). Balloons tell the user the state.
class Tray {
 public:
  // `exitProgram` runs for "退出".
  Tray(QWidget& window, std::function<void()> exitProgram);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Whether a notification area is there to hold the icon.
  static bool HostAvailable();
  // Shows the icon with the window's icon and, as its tip, the window's title.
  void Show();
  // A balloon on the icon. `iconKind`: 0 none, 1 information, 2 warning, 3 error; any other
  // value counts as 1. A `timeout_ms` below the platform's minimum display time is raised to it.
  // False when no balloon can be shown.
  bool ShowBalloon(const QString& title, const QString& text, int iconKind, int timeout_ms);
  // The recorder's balloons: title "提示", no icon, the minimum display time.
  void Notify(const QString& text);
  // The pop-up menu, while it is open (for tests); null otherwise.
  QMenu* OpenMenu() const;

 private:
  void OpenMenuAtPointer();
  QWidget& window_;
  std::function<void()> exitProgram_;
  QSystemTrayIcon* icon_;
  QMenu* openMenu_ = nullptr;
};
