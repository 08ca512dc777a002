// SPDX-License-Identifier: GPL-3.0-or-later
// A screen-like scene for the capture benchmark: a full-screen window with panels, gradients
// and runs of glyph-like marks (fixed seed), plus a "video" area and a moving box that change
// 30 times a second. Stop it with SIGSTOP for a still screen.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <random>

namespace {

constexpr int kFramePeriod_ms = 33;

QImage StillContent(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  std::mt19937 random(1);
  QPainter painter(&image);
  QLinearGradient sky(0, 0, 0, size.height());
  sky.setColorAt(0, QColor(32, 64, 120));
  sky.setColorAt(1, QColor(200, 120, 60));
  painter.fillRect(image.rect(), sky);
  // Windows: a title bar, a light body and lines of glyph-like marks.
  for (int w = 0; w < 6; ++w) {
    const QRect window(static_cast<int>(random() % (size.width() * 2 / 3)),
                       static_cast<int>(random() % (size.height() * 2 / 3)),
                       300 + static_cast<int>(random() % 500),
                       200 + static_cast<int>(random() % 300));
    painter.fillRect(window, QColor(245, 245, 240));
    painter.fillRect(window.x(), window.y(), window.width(), 24,
                     QColor::fromHsv(static_cast<int>(random() % 360), 120, 200));
    for (int y = window.y() + 34; y < window.bottom() - 12; y += 16) {
      for (int x = window.x() + 8; x < window.right() - 16;) {
        const int word = 10 + static_cast<int>(random() % 50);
        painter.fillRect(x, y, word, 9, QColor(40, 40, 40 + static_cast<int>(random() % 80)));
        x += word + 6;
      }
    }
  }
  return image;
}

class Scene : public QWidget {
 public:
  explicit Scene(QSize size)
      : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint),
        still_(StillContent(size)),
        random_(2) {
    setGeometry(QRect(QPoint(0, 0), size));
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(&timer_, &QTimer::timeout, this, [this] {
      ++step_;
      update();
    });
    timer_.start(kFramePeriod_ms);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.drawImage(0, 0, still_);
    // A video-like area of changing noise over a moving gradient.
    const QRect video(width() / 8, height() / 5, width() / 3, height() / 3);
    QImage noise(video.size(), QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y) {
      auto* row = reinterpret_cast<QRgb*>(noise.scanLine(y));
      for (int x = 0; x < noise.width(); ++x) {
        const int base = (x + y + step_ * 7) & 0xFF;
        row[x] = qRgb(base, (base + static_cast<int>(random_() & 31)) & 0xFF, 255 - base);
      }
    }
    painter.drawImage(video.topLeft(), noise);
    const int boxX = (step_ * 13) % (width() - 120);
    painter.fillRect(boxX, height() * 3 / 4, 120, 80, QColor(220, 30, 30));
  }

 private:
  QImage still_;
  std::minstd_rand random_;
  QTimer timer_;
  int step_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Scene scene(QGuiApplication::primaryScreen()->size());
  scene.show();
  QTimer::singleShot(500, [] { std::printf("ready\n"), std::fflush(stdout); });
  return app.exec();
}
