// SPDX-License-Identifier: GPL-3.0-or-later
// A full-screen window of one flat colour for end-to-end runs on desktops whose background a test
// cannot set (GNOME's compositor): every line on the standard input names the next colour
// (#rrggbb); the window answers "shown" on its standard output once it painted it.
//   lumora-test-colour COLOUR
#include <QApplication>
#include <QPainter>
#include <QSocketNotifier>
#include <QWidget>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

class ColourWindow : public QWidget {
 public:
  explicit ColourWindow(const QColor& colour) : colour_(colour) {
    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setWindowTitle("lumora-test-colour");
  }

  void SetColour(const QColor& colour) {
    colour_ = colour;
    told_ = false;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), colour_);
    if (told_) return;
    told_ = true;
    std::printf("shown %s\n", qPrintable(colour_.name()));
    std::fflush(stdout);
  }

 private:
  QColor colour_;
  bool told_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2 || !QColor::isValidColorName(QString::fromLatin1(argv[1]))) {
    qWarning("usage: lumora-test-colour COLOUR");
    return 2;
  }
  ColourWindow window{QColor(QString::fromLatin1(argv[1]))};
  QSocketNotifier input(fileno(stdin), QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &window, [&] {
    std::string line;
    if (!std::getline(std::cin, line)) {
      app.quit();  // the test's end of the pipe closed
      return;
    }
    window.SetColour(QColor(QString::fromStdString(line)));
  });
  window.showFullScreen();
  return app.exec();
}
