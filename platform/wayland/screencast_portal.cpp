// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/wayland/screencast_portal.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QEventLoop>
#include <QTimer>

namespace {

// All four names address the portal's shared object and the ScreenCast interface on it; each
// request's answer instead arrives on a per-request Request object.
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");

// Source types and cursor modes, as the portal numbers them.
constexpr uint kMonitor = 1;
// These are bit flags: AvailableCursorModes is a mask of them, while the cursor_mode option takes
// exactly one.
constexpr uint kCursorHidden = 1;
constexpr uint kCursorEmbedded = 2;
constexpr uint kCursorMetadata = 4;
// Keep the permission until the user revokes it.
constexpr uint kPersistUntilRevoked = 2;

// A token for a request or a session, new in this process: a session asked for again after a
// refusal must not meet the object paths of the one before.
QString NewToken() {
  // The process id makes tokens differ between processes, and the counter makes them differ within
  // one; the second call in process 500 yields a token ending in "500_2".
  static int made = 0;
  return QStringLiteral("lumora%1_%2").arg(getpid()).arg(++made);
}

// A D-Bus (ii) pair, as the portal gives a stream's size and position.
bool ReadPair(const QVariant& value, int* first, int* second) {
  // False when the value is not a D-Bus argument, as for an absent key; the outputs then keep
  // whatever they held.
  if (!value.canConvert<QDBusArgument>()) return false;
  const QDBusArgument argument = value.value<QDBusArgument>();
  argument.beginStructure();
  argument >> *first >> *second;
  argument.endStructure();
  return true;
}

// The first stream of a Start answer's "streams", a(ua{sv}).
bool ReadFirstStream(const QVariant& value, ScreenCastPortal::Stream* stream) {
  if (!value.canConvert<QDBusArgument>()) return false;
  const QDBusArgument argument = value.value<QDBusArgument>();
  bool found = false;
  argument.beginArray();
  while (!argument.atEnd()) {
    uint node = 0;
    QVariantMap properties;
    argument.beginStructure();
    argument >> node >> properties;
    argument.endStructure();
    // Later streams are still read out, so the array is consumed to its end; only the first
    // stream's values are kept.
    if (found) continue;
    found = true;
    stream->node_id = node;
    // A missing size or position leaves those fields unchanged, which is 0 for a fresh Stream.
    ReadPair(properties.value(QStringLiteral("size")), &stream->width, &stream->height);
    ReadPair(properties.value(QStringLiteral("position")), &stream->x, &stream->y);
  }
  argument.endArray();
  return found;
}

// These errors mean nothing answers at the portal's name or path, rather than that a request was
// refused; Request reports them as kMissing.
bool IsMissingService(const QDBusMessage& reply) {
  const QString name = reply.errorName();
  return name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
         name == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod") ||
         name == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface") ||
         name == QLatin1String("org.freedesktop.DBus.Error.UnknownObject") ||
         name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
         name == QLatin1String("org.freedesktop.DBus.Error.Disconnected");
}

}  // namespace

ScreenCastPortal::ScreenCastPortal(QDBusConnection bus) : bus_(std::move(bus)) {}

ScreenCastPortal::~ScreenCastPortal() {
  // There is nothing to close before CreateSession has answered, or without a bus; the Close call
  // waits at most one second.
  if (session_.isEmpty() || !bus_.isConnected()) return;
  bus_.call(QDBusMessage::createMethodCall(kService, session_,
                                           QStringLiteral("org.freedesktop.portal.Session"),
                                           QStringLiteral("Close")),
            QDBus::Block, 1000);
}

void ScreenCastPortal::SetFailure(Failure failure, const QString& detail) {
  failure_ = failure;
  // reason_ is replaced, not appended to, so only the latest failure's sentence is kept.
  switch (failure) {
    case Failure::kMissing:
      reason_ = QStringLiteral(
          "这个桌面没有屏幕录制门户。请安装 xdg-desktop-portal 和桌面对应的后端"
          "（GNOME：xdg-desktop-portal-gnome，KDE：xdg-desktop-portal-kde，"
          "sway 等：xdg-desktop-portal-wlr），然后重新登录。");
      break;
    case Failure::kCancelled:
      reason_ = QStringLiteral("屏幕共享已被取消。");
      break;
    default:
      reason_ = QStringLiteral("屏幕录制门户出错");
      break;
  }
  // The D-Bus error text or the step's name, when given, follows the sentence in full-width
  // parentheses.
  if (!detail.isEmpty()) reason_ += QStringLiteral("（%1）").arg(detail);
}

QVariant ScreenCastPortal::Property(const QString& name) const {
  QDBusMessage call = QDBusMessage::createMethodCall(
      kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  call << kInterface << name;
  const QDBusMessage reply = bus_.call(call, QDBus::Block, 5000);
  // An error reply or an empty one gives an invalid QVariant, which converts to 0 wherever Open
  // reads it.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  // Properties.Get wraps the value in a variant; this unwraps it.
  return reply.arguments().first().value<QDBusVariant>().variant();
}

void ScreenCastPortal::OnResponse(uint code, const QVariantMap& results) {
  answered_ = true;
  response_code_ = code;
  response_ = results;
  // The loop exists only while Request is waiting; an answer that arrives earlier only sets the
  // fields.
  if (waiting_) waiting_->quit();
}

bool ScreenCastPortal::Request(const QString& method, const QVariantList& arguments,
                               QVariantMap options, QVariantMap* results) {
  // The answer comes on a Request object whose path is known in advance: subscribe before the
  // call so that a quick answer is not missed.
  const QString token = NewToken();
  // The request path uses the caller's unique bus name without its leading ':' and with '.' as
  // '_', so ":1.42" becomes "1_42".
  QString sender = bus_.baseService().mid(1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  const QString request_path =
      QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
  options.insert(QStringLiteral("handle_token"), token);
  // Cleared before subscribing, so an answer left over from an earlier request cannot count for
  // this one.
  answered_ = false;
  bus_.connect(kService, request_path, kRequestInterface, QStringLiteral("Response"), this,
               SLOT(OnResponse(uint, QVariantMap)));

  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
  call.setArguments(QVariantList(arguments) << options);
  // This reply only acknowledges the request; the result itself comes later through the Response
  // signal.
  const QDBusMessage reply = bus_.call(call, QDBus::Block, 10000);
  bool ok = false;
  if (reply.type() != QDBusMessage::ReplyMessage) {
    SetFailure(IsMissingService(reply) ? Failure::kMissing : Failure::kFailed,
               reply.errorMessage());
  } else {
    // The answer may already have been delivered; otherwise a local loop runs until OnResponse
    // quits it or kRequestTimeout passes.
    if (!answered_) {
      QEventLoop wait;
      QTimer::singleShot(kRequestTimeout, &wait, &QEventLoop::quit);
      waiting_ = &wait;
      wait.exec();
      waiting_ = nullptr;
    }
    if (!answered_) {
      SetFailure(Failure::kFailed, QStringLiteral("%1 没有应答").arg(method));
    } else if (response_code_ == 1) {
      SetFailure(Failure::kCancelled, {});
    } else if (response_code_ != 0) {
      SetFailure(Failure::kFailed, QStringLiteral("%1 失败").arg(method));
    } else {
      *results = response_;
      ok = true;
    }
  }
  // Unsubscribed on every path, so a late signal on this request's path no longer reaches
  // OnResponse.
  bus_.disconnect(kService, request_path, kRequestInterface, QStringLiteral("Response"), this,
                  SLOT(OnResponse(uint, QVariantMap)));
  return ok;
}

bool ScreenCastPortal::Open(const QString& restore_token, Stream* stream) {
  // A previous attempt's failure is cleared, so a retry starts from nothing.
  failure_ = Failure::kNone;
  reason_.clear();
  if (!bus_.isConnected()) {
    SetFailure(Failure::kMissing, QStringLiteral("没有 D-Bus 会话总线"));
    return false;
  }
  const uint version = Property(QStringLiteral("version")).toUInt();
  // 0 means the version could not be read, which is taken to mean there is no screen-cast portal.
  if (version == 0) {
    SetFailure(Failure::kMissing, {});
    return false;
  }
  const uint cursor_modes = Property(QStringLiteral("AvailableCursorModes")).toUInt();

  QVariantMap results;
  QVariantMap create_options{{QStringLiteral("session_handle_token"), NewToken()}};
  if (!Request(QStringLiteral("CreateSession"), {}, create_options, &results)) return false;
  session_ = results.value(QStringLiteral("session_handle")).toString();
  const QDBusObjectPath session(session_);

  // The pointer as metadata where offered, so the recorder draws it itself; else drawn in by
  // the desktop.
  const uint cursor_mode = (cursor_modes & kCursorMetadata)   ? kCursorMetadata
                           : (cursor_modes & kCursorEmbedded) ? kCursorEmbedded
                                                              : kCursorHidden;
  // Metadata is preferred, then embedded, then hidden: a mask of 3 (hidden and embedded) selects
  // kCursorEmbedded.
  QVariantMap select_options{{QStringLiteral("types"), kMonitor},
                             {QStringLiteral("multiple"), false}};
  // An empty mask means the modes could not be read, so the option is left out rather than sending
  // kCursorHidden.
  if (cursor_modes != 0) select_options.insert(QStringLiteral("cursor_mode"), cursor_mode);
  // persist_mode and restore_token are sent only to portals reporting version 4 or later.
  if (version >= 4) {
    select_options.insert(QStringLiteral("persist_mode"), kPersistUntilRevoked);
    if (!restore_token.isEmpty()) {
      select_options.insert(QStringLiteral("restore_token"), restore_token);
    }
  }
  if (!Request(QStringLiteral("SelectSources"), {QVariant::fromValue(session)}, select_options,
               &results)) {
    return false;
  }
  // The empty string fills Start's parent-window argument; results now hold Start's answer, since
  // each successful Request overwrites them.
  if (!Request(QStringLiteral("Start"), {QVariant::fromValue(session), QString()}, {}, &results)) {
    return false;
  }
  if (!ReadFirstStream(results.value(QStringLiteral("streams")), stream)) {
    SetFailure(Failure::kFailed, QStringLiteral("没有可录制的屏幕"));
    return false;
  }
  // Empty when Start gave no token.
  restore_token_ = results.value(QStringLiteral("restore_token")).toString();
  // True only when metadata mode was chosen; embedded and hidden both report false.
  stream->cursor_metadata = cursor_mode == kCursorMetadata;

  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                     QStringLiteral("OpenPipeWireRemote"));
  call << QVariant::fromValue(session) << QVariantMap();
  const QDBusMessage reply = bus_.call(call, QDBus::Block, 10000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    SetFailure(Failure::kFailed, reply.errorMessage());
    return false;
  }
  // The message owns its descriptor; PipeWire will take over a duplicate.
  const auto remote = reply.arguments().first().value<QDBusUnixFileDescriptor>();
  // F_DUPFD_CLOEXEC returns the lowest free descriptor of at least 3, closed on exec; an invalid
  // descriptor gives -1.
  stream->remote_fd = remote.isValid() ? fcntl(remote.fileDescriptor(), F_DUPFD_CLOEXEC, 3) : -1;
  if (stream->remote_fd < 0) {
    SetFailure(Failure::kFailed, QStringLiteral("没有 PipeWire 连接"));
    return false;
  }
  return true;
}
