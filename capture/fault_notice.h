// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <utility>

// Tells the user of a fault once while it lasts: a fault met at every tick is one message, not
// one a tick. A failure is news when it is the first since the fault began (or since the start);
// a success ends the fault.
class FaultNotice {
 public:
  // A failure: true when it is news, to be told now.
  bool Failed() { return !std::exchange(failing_, true); }
  // A success: the next failure is news again.
  void Succeeded() { failing_ = false; }
  bool Failing() const { return failing_; }

 private:
  bool failing_ = false;
};
