// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <chrono>
#include <cstdint>

class QEventLoop;

// The desktop's screen-cast portal (org.freedesktop.portal.ScreenCast): one session that shares
// one whole monitor, and the PipeWire remote through which its frames arrive. Each step is a
// portal request whose answer comes as a Response signal; Open waits for them in a local
// event loop, so the program's windows stay responsive while the desktop asks the user.
class ScreenCastPortal : public QObject {
  Q_OBJECT

 public:
  enum class Failure { kNone, kMissing, kCancelled, kFailed };

  struct Stream {
    std::uint32_t node_id = 0;
    int x = 0;  // the monitor's place on the desktop, where the portal says
    int y = 0;
    int width = 0;  // 0 where the portal does not say
    int height = 0;
    // True when the pointer comes as metadata; false when it is drawn into the picture or
    // left out.
    bool cursor_metadata = false;
    // The PipeWire remote, a descriptor the caller owns once Open has succeeded.
    int remote_fd = -1;
  };

  explicit ScreenCastPortal(QDBusConnection bus = QDBusConnection::sessionBus());
  ~ScreenCastPortal() override;  // closes the session

  // Runs CreateSession, SelectSources (one monitor; persist_mode so the desktop may skip its
  // chooser next time when given the `restore_token` of an earlier run), Start and
  // OpenPipeWireRemote. False with failure() and reason() set when a step fails.
  bool Open(const QString& restore_token, Stream* stream);

  Failure failure() const { return failure_; }
  // A sentence for the user, in the recorder's language.
  QString reason() const { return reason_; }
  // The token to pass to the next run's Open (empty when the portal gave none).
  QString restoreToken() const { return restore_token_; }

  // How long one request may wait for its answer; the user may be choosing a monitor.
  static constexpr std::chrono::seconds kRequestTimeout{120};

 private slots:
  void OnResponse(uint code, const QVariantMap& results);

 private:
  bool Request(const QString& method, const QVariantList& arguments, QVariantMap options,
               QVariantMap* results);
  QVariant Property(const QString& name) const;
  void SetFailure(Failure failure, const QString& detail);

  QDBusConnection bus_;
  QString session_;
  QString restore_token_;
  Failure failure_ = Failure::kNone;
  QString reason_;
  // The answer to the request being waited for.
  bool answered_ = false;
  uint response_code_ = 0;
  QVariantMap response_;
  QEventLoop* waiting_ = nullptr;
};
