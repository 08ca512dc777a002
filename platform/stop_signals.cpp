// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/stop_signals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <csignal>
#include <iterator>

namespace {

// Both socket ends are file-scope so the handler can reach the write end: [1] is written by
// OnSignal and [0] is read on the UI thread. Being shared is why only one instance may exist at a
// time.
int signalPipe[2] = {-1, -1};
// A closed terminal (SIGHUP) ends a recording as Ctrl+C and kill do.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
// previous[i] holds the disposition kStopSignals[i] had before construction, so the destructor can
// restore it.
struct sigaction previous[std::size(kStopSignals)];

// This runs in signal context, so it makes only a write() call. The byte carries the signal
// number; each of the three fits in one byte.
void OnSignal(int signalNumber) {
  const unsigned char byte = static_cast<unsigned char>(signalNumber);
  // A full pipe means a stop is pending already.
  [[maybe_unused]] const ssize_t written = write(signalPipe[1], &byte, 1);
}

}  // namespace

StopSignals::StopSignals(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
  // If socketpair fails, no handler is installed and notifier_ stays null, which the destructor
  // checks.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
  // Each activation drains every pending byte. The read end is non-blocking, so read returns -1
  // once it is empty and the loop ends.
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
    unsigned char byte = 0;
    while (read(signalPipe[0], &byte, 1) == 1) onSignal_(byte);
  });
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART lets system calls that the signal interrupted resume instead of failing.
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
    sigaction(kStopSignals[i], &action, &previous[i]);
}

StopSignals::~StopSignals() {
  if (!notifier_) return;
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
    sigaction(kStopSignals[i], &previous[i], nullptr);
  // The notifier goes before the sockets close, so it never watches a closed descriptor.
  notifier_.reset();
  close(signalPipe[0]);
  close(signalPipe[1]);
  signalPipe[0] = signalPipe[1] = -1;
}
