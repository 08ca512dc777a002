// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/shell/x_input.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QTimer>
#include <QWidget>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace x_input {
namespace {

// Opens one display connection on first use, separate from Qt's own, and keeps it for the rest of
// the process. A failed open stays nullptr for every later call.
Display* Connection() {
  static Display* display = XOpenDisplay(nullptr);
  return display;
}

}  // namespace

// Sends a press and a release. XSync pushes both to the server before returning, so the caller's
// next event poll can receive them.
void Key(const char* keysymName) {
  Display* display = Connection();
  const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(keysymName));
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  XSync(display, False);
}

// Moves the pointer once, then sends `count` press/release pairs at that spot.
void ClickAt(QPoint rootPosition, int button, int count) {
  Display* display = Connection();
  XTestFakeMotionEvent(display, -1, rootPosition.x(), rootPosition.y(), CurrentTime);
  for (int i = 0; i < count; ++i) {
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
  }
  XSync(display, False);
}

void Click(QWidget* widget, int button) {
  ClickAt(widget->mapToGlobal(widget->rect().center()), button);
}

// Focusing the name field and selecting its text first makes the typed path replace the proposed
// name. execute blocks until xdotool has typed every key, 2 ms apart, so Return arrives last.
void TypePathAndConfirm(QFileDialog* dialog, const std::string& path) {
  auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(name, nullptr);
  name->setFocus();
  name->selectAll();
  QProcess::execute("xdotool", {"type", "--delay", "2", QString::fromStdString(path)});
  Key("Return");
}

}  // namespace x_input

// activateWindow only asks the window system for focus, and the result is checked right away.
// Callers therefore poll this until it returns true.
bool TakeFocus(QWidget* window) {
  if (window == nullptr || !window->isVisible()) return false;
  if (QApplication::activeWindow() != window) window->activateWindow();
  return QApplication::activeWindow() == window;
}

bool WaitUntil(const std::function<bool()>& condition, int timeout_ms) {
  QDeadlineTimer deadline(timeout_ms);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    // Each turn processes events for at most 20 ms before the condition is checked again.
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

struct ModalScript::Runner {
  std::vector<Step> steps;
  size_t next = 0;
  bool timedOut = false;
  QDeadlineTimer deadline;
  QTimer timer;

  // Runs at most one step per timer tick. After a time-out, every tick closes modal windows again.
  // Otherwise the timer stops once the last step has run.
  void Poll() {
    if (timedOut) {
      // Keep closing whatever the command opens next, so that it returns.
      CloseModalWindows();
      return;
    }
    if (next < steps.size() && steps[next].condition()) {
      steps[next++].action();
    } else if (next < steps.size() && deadline.hasExpired()) {
      ADD_FAILURE() << "timed out waiting for " << steps[next].what;
      // Marking all steps as used stops further step checks, so Finished() reports the time-out
      // through timedOut alone.
      next = steps.size();
      timedOut = true;
      CloseModalWindows();
    }
    if (next >= steps.size() && !timedOut) timer.stop();
  }

  static void CloseModalWindows() {
    while (QWidget* modal = QApplication::activeModalWidget()) {
      if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        dialog->reject();
      } else {
        modal->close();
      }
      // Lets the rejected dialog's nested loop return before the next modal widget is looked up.
      QApplication::processEvents();
    }
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  }
};

// The lambda captures the raw Runner pointer. This works because the timer belongs to the Runner
// and is destroyed with it in the destructor, so it cannot fire afterwards.
ModalScript::ModalScript(std::vector<Step> steps, int timeout_ms) : runner_(new Runner) {
  runner_->steps = std::move(steps);
  runner_->deadline = QDeadlineTimer(timeout_ms);
  QObject::connect(&runner_->timer, &QTimer::timeout, [runner = runner_] { runner->Poll(); });
  runner_->timer.start(20);
}

ModalScript::~ModalScript() { delete runner_; }

bool ModalScript::Finished() const {
  return runner_->next >= runner_->steps.size() && !runner_->timedOut;
}
