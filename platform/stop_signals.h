// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <functional>
#include <memory>

class QSocketNotifier;

// Turns SIGINT, SIGTERM and SIGHUP into a call on the UI thread: the handler only writes a byte to
// a pipe, and the event loop reads it (the self-pipe pattern). One instance at a time; the previous
// handlers come back when it is destroyed.
class StopSignals {
 public:
  explicit StopSignals(std::function<void(int signalNumber)> onSignal);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  std::function<void(int)> onSignal_;
  std::unique_ptr<QSocketNotifier> notifier_;
};
