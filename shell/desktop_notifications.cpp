// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/desktop_notifications.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include "platform/trace.h"

namespace {

// The same name serves as the bus service and, in Call, as the interface.
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
// The action key that the notification specification reserves for a click on the notification
// itself.
const QString kDefaultAction = QStringLiteral("default");
// The desktop entry and the installed icon, by which the server names and shows the sender.
const QString kDesktopEntry = QStringLiteral("io.github.lumora.Recorder");
const QString kIconName = QStringLiteral("lumora");
// The server's own display time.
constexpr int kServerTimeout = -1;

// Builds a method call on the server's interface at kPath; the caller appends the arguments.
QDBusMessage Call(const QString& method) {
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, method);
  // A server the bus could start is not one that runs: nothing is started here.
  call.setAutoStartService(false);
  return call;
}

}  // namespace

DesktopNotifications::DesktopNotifications(QObject* parent) : QObject(parent) {}

// A missing session bus gives false. isServiceRegistered waits for the bus's answer and checks
// only for a current owner.
bool DesktopNotifications::ServerRunning() {
  const QDBusConnection bus = QDBusConnection::sessionBus();
  return bus.isConnected() && bus.interface()->isServiceRegistered(kService).value();
}

// Asked once, then cached. A failed call or an empty reply is cached as false too, so a body is
// never escaped in that case.
bool DesktopNotifications::BodyIsMarkup() {
  if (!bodyIsMarkup_) {
    const QDBusMessage reply = QDBusConnection::sessionBus().call(Call("GetCapabilities"));
    bodyIsMarkup_ =
        reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
        reply.arguments().front().toStringList().contains(QStringLiteral("body-markup"));
  }
  return *bodyIsMarkup_;
}

void DesktopNotifications::Send(const QString& title, const QString& text,
                                std::function<void()> onDefault) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // The server's signals are connected on the first Send. They arrive for every notification it
  // shows, and the slots filter them by the ids kept in defaultActions_.
  if (!listening_) {
    bus.connect(kService, kPath, kService, QStringLiteral("ActionInvoked"), this,
                SLOT(OnActionInvoked(uint, QString)));
    bus.connect(kService, kPath, kService, QStringLiteral("NotificationClosed"), this,
                SLOT(OnNotificationClosed(uint, uint)));
    listening_ = true;
  }
  QString body = text;
  body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  // A file name such as "a<b>&c.gif" is shown as it is, also by a server that reads markup.
  if (BodyIsMarkup()) body = body.toHtmlEscaped();
  QStringList actions;
  // Actions are pairs of a key and a label; there is none when no onDefault is given.
  if (onDefault) actions << kDefaultAction << QStringLiteral("打开文件夹");
  QVariantMap hints{{QStringLiteral("desktop-entry"), kDesktopEntry}};
  QDBusMessage call = Call(QStringLiteral("Notify"));
  // The Notify arguments in order: app name, replaces-id 0 (a new notification), icon, summary,
  // body, actions, hints and timeout.
  call << QStringLiteral("Lumora录像工具") << uint{0} << kIconName << title << body << actions
       << hints << kServerTimeout;
  // The watcher is owned by this object and is deleted later from its own finished handler.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, watcher, text, onDefault = std::move(onDefault)] {
            watcher->deleteLater();
            const QDBusPendingReply<uint> reply = *watcher;
            if (reply.isError()) {
              Trace(("notification\tfailed\t" + reply.error().message()).toStdString());
              return;
            }
            Trace("notification\t" + std::to_string(reply.value()) + "\t" +
                  EscapeLineBreaks(text.toStdString()));
            // The callback is kept under the id the server returned, until that notification
            // closes.
            if (onDefault) defaultActions_[reply.value()] = onDefault;
          });
}

void DesktopNotifications::OnActionInvoked(uint id, const QString& action) {
  const auto found = defaultActions_.find(id);
  // Any action other than the default one, or an id this client did not record, is ignored. The
  // entry stays after a click.
  if (action != kDefaultAction || found == defaultActions_.end()) return;
  Trace("notification clicked\t" + std::to_string(id));
  found->second();
}

void DesktopNotifications::OnNotificationClosed(uint id, uint /*reason*/) {
  // Removes the callback once the server reports the notification closed, so the map keeps only
  // notifications that are still open.
  defaultActions_.erase(id);
}
