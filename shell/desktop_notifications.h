// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <optional>

// The desktop's notification server (org.freedesktop.Notifications) on the session bus: one
// client serves the whole program. A notification may carry a default action, which runs when
// the user clicks the notification.
class DesktopNotifications : public QObject {
  Q_OBJECT

 public:
  explicit DesktopNotifications(QObject* parent = nullptr);

  // Whether a server runs on the session bus now. One that the bus could only start does not
  // count: where none runs, the tray's balloons are the way to the user.
  static bool ServerRunning();
  // Sends `title` and `text` (plain text; a "\r\n" is a line break). `onDefault`, if given, runs
  // when the notification's default action is invoked. The call does not wait for the server.
  void Send(const QString& title, const QString& text, std::function<void()> onDefault = {});

 private slots:
  void OnActionInvoked(uint id, const QString& action);
  void OnNotificationClosed(uint id, uint reason);

 private:
  // Whether the server reads the body as markup, asked once.
  bool BodyIsMarkup();

  std::map<uint, std::function<void()>> defaultActions_;  // by notification id
  std::optional<bool> bodyIsMarkup_;
  bool listening_ = false;
};
