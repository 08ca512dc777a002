// SPDX-License-Identifier: GPL-3.0-or-later
// A window with known content for end-to-end runs: four flat quadrants in colours that the
// GIF's 4-bit-per-channel bins keep exactly, and a white bar that moves one step per period so
// that consecutive captures differ.
//   lumora-test-pattern X Y WIDTH HEIGHT [PERIOD_MS]
#include <QApplication>
#include <QPainter>
#include <QTimer>
#include <QWidget>

namespace {

class PatternWindow : public QWidget {
 public:
  explicit PatternWindow(int period_ms) {
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (period_ms > 0) {
      connect(&timer_, &QTimer::timeout, this, [this] {
        ++step_;
        update();
      });
      timer_.start(period_ms);
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const int w = width(), h = height();
    painter.fillRect(0, 0, w / 2, h / 2, QColor(224, 32, 32));
    painter.fillRect(w / 2, 0, w - w / 2, h / 2, QColor(32, 160, 64));
    painter.fillRect(0, h / 2, w / 2, h - h / 2, QColor(48, 64, 208));
    painter.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, QColor(240, 208, 0));
    const int bar_width = 8;
    const int x = (step_ * bar_width) % qMax(bar_width, w);
    painter.fillRect(x, 0, bar_width, h, QColor(240, 240, 240));
  }

 private:
  QTimer timer_;
  int step_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 5) {
    qWarning("usage: lumora-test-pattern X Y WIDTH HEIGHT [PERIOD_MS]");
    return 2;
  }
  PatternWindow window(argc > 5 ? atoi(argv[5]) : 0);
  window.setGeometry(atoi(argv[1]), atoi(argv[2]), atoi(argv[3]), atoi(argv[4]));
  window.setWindowTitle("lumora-test-pattern");
  window.show();
  return app.exec();
}
