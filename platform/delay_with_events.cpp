// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/delay_with_events.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

void DelayWithEvents(std::int64_t microseconds) {
  if (microseconds <= 0) return;
  // A one-shot timer ends a nested loop; events that arrive meanwhile are handled by the loop.
  // Qt timers count milliseconds, so sub-millisecond waits first drain what is pending and then
  // spin on processEvents until the deadline.
  const std::int64_t milliseconds = microseconds / 1000;
  if (milliseconds > 0) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(milliseconds), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
  }
  QDeadlineTimer rest(std::chrono::microseconds(microseconds % 1000));
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  } while (!rest.hasExpired());
}
