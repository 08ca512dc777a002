// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/tray.h"

#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <utility>

#include "platform/trace.h"
#include "shell/desktop_notifications.h"

namespace {

// Windows shows a balloon at least this long, whatever time-out it is given; the toolkit's
// balloon would otherwise stay until clicked when given 0.
constexpr int kMinimumBalloonTime_ms = 10000;
constexpr int kPlacePoll_ms = 20;

QSystemTrayIcon::MessageIcon BalloonIcon(int iconKind) {
  switch (iconKind) {
    case 0:
      return QSystemTrayIcon::NoIcon;
    case 2:
      return QSystemTrayIcon::Warning;
    case 3:
      return QSystemTrayIcon::Critical;
    default:
      return QSystemTrayIcon::Information;
  }
}

// The program's icon with a mark in its lower right quarter: none while idle, a red dot while
// recording, two amber bars while paused. Drawn for every size the program's icon has.
QIcon StateIcon(const QIcon& base, RecorderState::Phase phase) {
  if (phase == RecorderState::Phase::kIdle) return base;
  QIcon icon;
  for (const QSize& size : base.availableSizes()) {
    QPixmap pixmap = base.pixmap(size);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = size.width() * 0.5;
    const QRectF mark(size.width() - side, size.height() - side, side, side);
    painter.setPen(QPen(Qt::white, std::max(1.0, side / 10)));
    if (phase == RecorderState::Phase::kRecording) {
      painter.setBrush(QColor(220, 30, 30));
      painter.drawEllipse(mark.adjusted(1, 1, -1, -1));
    } else {
      painter.setBrush(QColor(240, 170, 0));
      const qreal bar = side / 3;
      painter.drawRect(QRectF(mark.left(), mark.top(), bar, side - 1));
      painter.drawRect(QRectF(mark.right() - bar - 1, mark.top(), bar, side - 1));
    }
    icon.addPixmap(pixmap);
  }
  return icon;
}

const char* ActivationName(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::Trigger:
      return "click";
    case QSystemTrayIcon::DoubleClick:
      return "double-click";
    case QSystemTrayIcon::Context:
      return "context";
    case QSystemTrayIcon::MiddleClick:
      return "middle-click";
    case QSystemTrayIcon::Unknown:
      break;
  }
  return "unknown";
}

// The toolkit's test for a StatusNotifierItem host, made as it makes it.
bool StatusNotifierWatcherRegistered() {
  const QDBusConnection bus = QDBusConnection::sessionBus();
  return bus.isConnected() &&
         bus.interface()
             ->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher"))
             .value();
}

}  // namespace

void ShowRecorderWindow(QWidget& window) {
  window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
  window.setVisible(true);
  window.raise();
  window.activateWindow();
}

Tray::Tray(QWidget& window, const RecorderState& state, std::function<void()> exitProgram)
    : window_(window),
      state_(state),
      exitProgram_(std::move(exitProgram)),
      statusNotifierHost_(StatusNotifierWatcherRegistered()),
      icon_(new QSystemTrayIcon(&window)),
      notifications_(new DesktopNotifications(icon_)) {
  icon_->setObjectName(QStringLiteral("TrayIcon"));
  QObject::connect(&state, &RecorderState::phaseChanged, icon_, [this] { ShowState(); });
  if (statusNotifierHost_) {
    // The host asks for the menu over the bus and shows it; its call returns at once.
    hostMenu_ = std::make_unique<QMenu>(QStringLiteral("菜单"));
    FillMenu(*hostMenu_);
    QObject::connect(hostMenu_.get(), &QMenu::aboutToShow, [] { Trace("tray menu\tasked"); });
    // Queued: the choice runs once the host's call that made it has been answered.
    QObject::connect(
        hostMenu_.get(), &QMenu::triggered, icon_,
        [this](const QAction* chosen) { RunMenuItem(chosen); }, Qt::QueuedConnection);
    icon_->setContextMenu(hostMenu_.get());
  }
  QObject::connect(icon_, &QSystemTrayIcon::activated,
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     balloonClickPending_ = false;
                     Trace(std::string("tray activated\t") + ActivationName(reason));
                     if (statusNotifierHost_) {
                       if (reason == QSystemTrayIcon::Trigger) ShowRecorderWindow(window_);
                     } else if (reason == QSystemTrayIcon::DoubleClick) {
                       ShowRecorderWindow(window_);
                     } else if (reason == QSystemTrayIcon::Context) {
                       OpenMenuAtPointer();
                     }
                   });
  // A press on the icon while a balloon shows hides the balloon and reports it clicked, then
  // activates the icon in the same event: such a press was meant for the icon, so the balloon's
  // action waits for the event to end and is dropped when the icon was activated.
  QObject::connect(icon_, &QSystemTrayIcon::messageClicked, [this] {
    balloonClickPending_ = true;
    QTimer::singleShot(0, icon_, [this] {
      if (!std::exchange(balloonClickPending_, false)) return;
      Trace("balloon clicked");
      if (balloonClicked_) balloonClicked_();
    });
  });
}

Tray::~Tray() = default;

bool Tray::HostAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

bool Tray::ReachesUser() { return HostAvailable() || DesktopNotifications::ServerRunning(); }

void Tray::Show() {
  const RecorderState::Phase phases[] = {
      RecorderState::Phase::kIdle, RecorderState::Phase::kRecording, RecorderState::Phase::kPaused};
  for (RecorderState::Phase phase : phases) {
    stateIcons_[static_cast<int>(phase)] = StateIcon(window_.windowIcon(), phase);
  }
  ShowState();
  icon_->show();
}

void Tray::WaitForPlace(int timeout_ms) {
  // Until it is docked the icon stands at the screen's origin. A StatusNotifierItem host tells
  // no place, and its balloons are notifications that point at no icon.
  const auto placed = [this] {
    return !icon_->isVisible() ||
           (!icon_->geometry().isEmpty() && icon_->geometry().topLeft() != QPoint(0, 0));
  };
  if (statusNotifierHost_ || !HostAvailable() || placed()) return;
  QElapsedTimer waited;
  waited.start();
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (placed() || waited.elapsed() >= timeout_ms) loop.quit();
  });
  poll.start(kPlacePoll_ms);
  loop.exec();
}

void Tray::SetHotkeys(const QString& hotkeys) {
  hotkeys_ = hotkeys;
  ShowState();
}

QString Tray::ToolTip() const { return icon_->toolTip(); }

QIcon Tray::Icon() const { return icon_->icon(); }

void Tray::ShowState() {
  const RecorderState::Phase phase = state_.phase();
  QString tip = QStringLiteral("Lumora录像工具：") + QString::fromUtf8(PhaseText(phase));
  if (phase != RecorderState::Phase::kIdle) {
    const RegionRect& region = state_.StartRegion();
    tip += QStringLiteral("（%1 %2×%3）")
               .arg(QString::fromUtf8(NamesOf(state_.kind()).label))
               .arg(region.Width())
               .arg(region.Height());
  }
  if (!hotkeys_.isEmpty()) tip += QLatin1Char('\n') + hotkeys_;
  if (stateIcons_[0].isNull() || tip == icon_->toolTip()) return;  // not shown yet, or unchanged
  // The save step keeps the paused mark: the recording is held, not running.
  const RecorderState::Phase shown =
      phase == RecorderState::Phase::kSaving ? RecorderState::Phase::kPaused : phase;
  icon_->setIcon(stateIcons_[static_cast<int>(shown)]);
  icon_->setToolTip(tip);
  Trace("tray\t" + EscapeLineBreaks(tip.toStdString()));
}

bool Tray::ShowBalloon(const QString& title, const QString& text, int iconKind, int timeout_ms,
                       std::function<void()> onClick) {
  Trace(("balloon\t" + title + "\t").toStdString() + EscapeLineBreaks(text.toStdString()));
  // A notification server is asked first: a StatusNotifierItem host shows no balloon of its
  // own, and the server lets a notification carry its action.
  if (DesktopNotifications::ServerRunning()) {
    balloonClicked_ = nullptr;
    notifications_->Send(title, text, std::move(onClick));
    return true;
  }
  balloonClicked_ = std::move(onClick);
  if (!icon_->isVisible() || !QSystemTrayIcon::supportsMessages()) return false;
  icon_->showMessage(title, text, BalloonIcon(iconKind),
                     std::max(timeout_ms, kMinimumBalloonTime_ms));
  return true;
}

void Tray::Notify(const QString& text, std::function<void()> onClick) {
  ShowBalloon(QStringLiteral("提示"), text, 0, 0, std::move(onClick));
}

QMenu* Tray::OpenMenu() const { return openMenu_; }

void Tray::FillMenu(QMenu& menu) {
  menu.setObjectName(QStringLiteral("TrayMenu"));
  menu.addAction(QStringLiteral("显示"))->setObjectName(QStringLiteral("ShowMenuItem"));
  menu.addAction(QStringLiteral("退出"))->setObjectName(QStringLiteral("ExitMenuItem"));
}

void Tray::RunMenuItem(const QAction* chosen) {
  if (chosen == nullptr) return;
  if (chosen->objectName() == QLatin1String("ShowMenuItem")) {
    ShowRecorderWindow(window_);
  } else if (chosen->objectName() == QLatin1String("ExitMenuItem")) {
    exitProgram_();
  }
}

void Tray::OpenMenuAtPointer() {
  if (openMenu_ != nullptr) return;
  QMenu menu(QStringLiteral("菜单"), &window_);
  FillMenu(menu);
  openMenu_ = &menu;
  const QAction* chosen = menu.exec(QCursor::pos() + QPoint(3, 3));
  openMenu_ = nullptr;
  RunMenuItem(chosen);
}
