// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/bounded_worker.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/door.h"

namespace {

// A job that notes its number (the worker runs one at a time: the list needs no lock) and fails
// when told to.
BoundedWorker::Job Noting(std::vector<int>& ran, int number, bool fails = false) {
  return [&ran, number, fails]() -> std::optional<Failure> {
    ran.push_back(number);
    if (fails) return Failure{Failure::What::kStoreFrame, "job " + std::to_string(number)};
    return std::nullopt;
  };
}

// What a new recording does with the last one's leftovers: the failure and the jobs held behind
// it go, the running job ends first, and the worker takes new jobs at once.
TEST(BoundedWorkerTest, DiscardDropsAHeldFailureAndTheJobsBehindIt) {
  std::vector<int> ran;
  Door door;
  BoundedWorker worker(2);
  worker.SetBeforeEachJob([&door] { door.PassWhenOpen(); });
  worker.Push(Noting(ran, 1, true));
  door.WaitForArrivals(1);
  worker.Push(Noting(ran, 2));
  worker.Push(Noting(ran, 3));
  EXPECT_TRUE(worker.Look().running);
  EXPECT_EQ(worker.Look().queued, 2u);
  door.Open();
  worker.Wait();
  const BoundedWorker::State held = worker.Look();
  EXPECT_TRUE(held.held && held.Still() && held.queued == 2) << "the jobs behind a failure wait";
  worker.Discard();
  EXPECT_FALSE(worker.TakeFailure().has_value());
  worker.Push(Noting(ran, 4));
  worker.Wait();
  EXPECT_EQ(ran, (std::vector<int>{1, 4}));
  EXPECT_EQ(worker.Look().succeeded, 1u);
}

// The owner's end runs what is queued: no frame pushed is lost.
TEST(BoundedWorkerTest, TheEndRunsEveryQueuedJob) {
  std::vector<int> ran;
  {
    Door door;
    BoundedWorker worker(2);
    worker.SetBeforeEachJob([&door] { door.PassWhenOpen(); });
    for (int job = 1; job <= 3; ++job) {
      worker.Push(Noting(ran, job));
      door.WaitForArrivals(1);
    }
    door.Open();
  }
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

}  // namespace
