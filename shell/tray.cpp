#include "shell/tray.h"

#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

#include "platform/trace.h"

namespace {

// Windows shows a balloon at least this long, whatever time-out it is given; the toolkit's
// balloon would otherwise stay until clicked when given 0.
constexpr int kMinimumBalloonTime_ms = 10000;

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

}  // namespace

Tray::Tray(QWidget& window, std::function<void()> exitProgram)
    : window_(window), exitProgram_(std::move(exitProgram)), icon_(new QSystemTrayIcon(&window)) {
  icon_->setObjectName(QStringLiteral("TrayIcon"));
  QObject::connect(icon_, &QSystemTrayIcon::activated,
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     if (reason == QSystemTrayIcon::DoubleClick) {
                       window_.setVisible(true);  // a minimised window comes back minimised
                     } else if (reason == QSystemTrayIcon::Context) {
                       OpenMenuAtPointer();
                     }
                   });
}

Tray::~Tray() = default;

bool Tray::HostAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void Tray::Show() {
  icon_->setIcon(window_.windowIcon());
  icon_->setToolTip(window_.windowTitle());
  icon_->show();
}

bool Tray::ShowBalloon(const QString& title, const QString& text, int iconKind, int timeout_ms) {
  Trace(("balloon\t" + title + "\t").toStdString() + EscapeLineBreaks(text.toStdString()));
  if (!icon_->isVisible() || !QSystemTrayIcon::supportsMessages()) return false;
  icon_->showMessage(title, text, BalloonIcon(iconKind),
                     std::max(timeout_ms, kMinimumBalloonTime_ms));
  return true;
}

void Tray::Notify(const QString& text) { ShowBalloon(QStringLiteral("提示"), text, 0, 0); }

QMenu* Tray::OpenMenu() const { return openMenu_; }

void Tray::OpenMenuAtPointer() {
  if (openMenu_ != nullptr) return;
  QMenu menu(QStringLiteral("菜单"), &window_);
  menu.setObjectName(QStringLiteral("TrayMenu"));
  QAction* show = menu.addAction(QStringLiteral("显示"));
  show->setObjectName(QStringLiteral("ShowMenuItem"));
  QAction* exit = menu.addAction(QStringLiteral("退出"));
  exit->setObjectName(QStringLiteral("ExitMenuItem"));
  openMenu_ = &menu;
  QAction* chosen = menu.exec(QCursor::pos() + QPoint(3, 3));
  openMenu_ = nullptr;
  if (chosen == show) {
    window_.setWindowState(window_.windowState() & ~Qt::WindowMinimized);
    window_.setVisible(true);
  } else if (chosen == exit) {
    exitProgram_();
  }
}
