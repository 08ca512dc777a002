// SPDX-License-Identifier: GPL-3.0-or-later
// A small program for the display tests of the region selection and the region frame. It shows
// a full-screen backdrop with a known pattern and a small "main window", then runs the commands
// it reads from stdin, one a line, and answers on stdout:
//   select                 run the region selection; answers "region L T R B visible V"
//   frame L T R B          open the region frame around that rectangle and hide the main
//                          window, as a GIF start does; answers "frame-open"
//   dynamic 0|1            what the frame's dynamic-mode check returns from now on
//   follow                 one FollowPointer, as a capture tick runs it
//   region                 answers "region L T R B"
//   stop / savedone        tell the frame that the recording stopped / the save step ended
//   state                  answers "state S D open|closed": whether stop and savedone were told
//                          to the open frame (0 0 once it has closed)
//   capture PATH           the region as a BMP file, as a tick captures it; answers "captured OK"
//   quit
// The backdrop prints "backdrop-click X Y" (root pixels) when it is clicked.
#include <unistd.h>
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QSocketNotifier>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "capture/recording_session.h"
#include "capture/region_frame.h"
#include "capture/region_selector.h"
#include "imaging/screen_capture.h"
#include "platform/device_pixels.h"
#include "platform/screen_x11.h"

namespace {

void Answer(const std::string& line) { std::cout << line << std::endl; }

// Pattern value of a root pixel: never black, never a ring colour (blue is at least 100).
QRgb PatternAt(int x, int y) {
  return qRgb(x % 256, y % 256, 100 + ((x / 256) * 37 + (y / 256) * 53) % 156);
}

// Covers the screen, drawn in device pixels so that every root pixel has its pattern value.
class Backdrop : public QWidget {
 public:
  explicit Backdrop(ScreenSource& screen)
      : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint),
        image_(screen.Width(), screen.Height(), QImage::Format_RGB32) {
    setWindowTitle("Backdrop");
    for (int y = 0; y < image_.height(); ++y) {
      for (int x = 0; x < image_.width(); ++x) image_.setPixel(x, y, PatternAt(x, y));
    }
    const qreal ratio = devicePixelRatioF();
    image_.setDevicePixelRatio(ratio);
    setGeometry(0, 0, LogicalLengthCovering(screen.Width(), ratio),
                LogicalLengthCovering(screen.Height(), ratio));
  }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).drawImage(0, 0, image_); }
  void mousePressEvent(QMouseEvent* event) override {
    // The backdrop's origin is the root's.
    const ScreenPoint root = EventDevicePixel(event, this);
    Answer("backdrop-click " + std::to_string(root.x) + " " + std::to_string(root.y));
  }

 private:
  QImage image_;
};

std::string RegionText(const RegionRect& r) {
  return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) +
         " " + std::to_string(r.bottom);
}

class Probe {
 public:
  Probe() : selection_(screen_), backdrop_(screen_) {
    mainWindow_.setWindowTitle("ProbeMain");
    mainWindow_.setWindowFlags(Qt::Window | Qt::FramelessWindowHint |
                               Qt::X11BypassWindowManagerHint);
    mainWindow_.setGeometry(40, 40, 160, 90);
    mainWindow_.setStyleSheet("background: #303030");
    backdrop_.show();
    mainWindow_.show();
  }

  bool IsOpen() const { return screen_.IsOpen(); }

  // Runs one command; false for "quit".
  bool Run(const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "select") {
      const SelectionOutcome outcome = selection_.SelectRegion(&mainWindow_, session_.region);
      const char* outcomeText = outcome == SelectionOutcome::kConfirmed  ? "confirmed"
                                : outcome == SelectionOutcome::kTooSmall ? "too-small"
                                                                         : "closed";
      Answer("region " + RegionText(session_.region) + " visible " +
             (mainWindow_.isVisible() ? "1" : "0") + " " + outcomeText);
    } else if (command == "frame") {
      RegionRect& r = session_.region;
      in >> r.left >> r.top >> r.right >> r.bottom;
      frame_ = new RegionFrame(
          session_, [this] { return dynamic_; }, &mainWindow_, screen_);
      mainWindow_.hide();  // as the start of a GIF recording does
      Answer("frame-open");
    } else if (command == "dynamic") {
      in >> dynamic_;
      Answer("ok");
    } else if (command == "follow") {
      if (frame_) frame_->FollowPointer();
      Answer("region " + RegionText(session_.region));
    } else if (command == "region") {
      Answer("region " + RegionText(session_.region));
    } else if (command == "stop") {
      if (frame_) frame_->HideAtNextBlink();
      stopTold_ = frame_ != nullptr;
      Answer("ok");
    } else if (command == "savedone") {
      if (frame_) frame_->CloseAtNextBlink();
      saveDoneTold_ = frame_ != nullptr;
      Answer("ok");
    } else if (command == "state") {
      if (!frame_) stopTold_ = saveDoneTold_ = false;
      Answer(std::string("state ") + (stopTold_ ? "1" : "0") + " " + (saveDoneTold_ ? "1" : "0") +
             (frame_ ? " open" : " closed"));
    } else if (command == "capture") {
      std::string path;
      in >> path;
      const bool ok = CaptureScreenRegion(screen_, session_.region, kCaptureToFile, path).ok;
      Answer(std::string("captured ") + (ok ? "OK" : "FAILED"));
    } else if (command == "quit") {
      return false;
    } else {
      Answer("unknown " + command);
    }
    return true;
  }

 private:
  X11ScreenSource screen_;
  RegionSelection selection_;
  Backdrop backdrop_;
  QWidget mainWindow_;
  RecordingSession session_;
  QPointer<RegionFrame> frame_;
  bool dynamic_ = false;
  bool stopTold_ = false;
  bool saveDoneTold_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  Probe probe;
  if (!probe.IsOpen()) {
    Answer("no-display");
    return 2;
  }
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  std::string pending;
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[512];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      QApplication::quit();
      return;
    }
    pending.append(buffer, static_cast<std::size_t>(n));
    // A command may open a nested loop (the selection); take this notifier out meanwhile.
    input.setEnabled(false);
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!probe.Run(line)) {
        QApplication::quit();
        return;
      }
    }
    input.setEnabled(true);
  });
  Answer("ready");
  return app.exec();
}
