// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QPoint>
#include <functional>
#include <string>
#include <vector>

class QFileDialog;
class QWidget;

// Real X input for in-process GUI tests: XTEST events through a connection of their own, the
// same path a user's keyboard and mouse take.
namespace x_input {

// Presses and releases the key of `keysymName` ("F5", "Return", "Down", ...).
void Key(const char* keysymName);
// Moves the pointer to the root position and clicks `button` (1 left, 3 right) `count` times.
void ClickAt(QPoint rootPosition, int button = 1, int count = 1);
// Clicks the middle of `widget`.
void Click(QWidget* widget, int button = 1);
// Types `path` into the name field of the open save dialog with real key events and presses
// Return.
void TypePathAndConfirm(QFileDialog* dialog, const std::string& path);

}  // namespace x_input

// Asks for the keyboard focus for `window` (shown, top-level); true once it has it. Keys sent
// before that would go elsewhere.
bool TakeFocus(QWidget* window);

// Lets events run until `condition` holds; false after `timeout_ms`.
bool WaitUntil(const std::function<bool()>& condition, int timeout_ms = 10000);

// Acts while a command sits in a modal loop: each step waits (polling) for its condition and
// then runs its action. Steps left when the time is up are reported as failures, and every
// open modal window is closed so the command can return.
class ModalScript {
 public:
  struct Step {
    std::string what;
    std::function<bool()> condition;
    std::function<void()> action;
  };
  explicit ModalScript(std::vector<Step> steps, int timeout_ms = 20000);
  ~ModalScript();
  // True when every step ran.
  bool Finished() const;

 private:
  struct Runner;
  Runner* runner_;
};
