// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/gif_encode_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/door.h"

namespace {

// Jobs that note their number; the worker runs them one at a time, so the list needs no lock.
GifEncodeQueue::Job Noting(std::vector<int>& ran, int number, bool ok = true) {
  return [&ran, number, ok](GifMaker& /*maker*/) {
    ran.push_back(number);
    return ok;
  };
}

TEST(GifEncodeQueueTest, RunsInOrderAndAFullQueueMakesThePushWait) {
  GifMaker maker;
  Door door;  // outlives the queue, whose worker may wait at it
  GifEncodeQueue queue(maker);
  queue.SetBeforeEachJob([&door] { door.PassWhenOpen(); });
  std::vector<int> ran;
  queue.Push(Noting(ran, 1));
  door.WaitForArrivals(1);  // job 1 is on the worker; two more fill the queue
  queue.Push(Noting(ran, 2));
  queue.Push(Noting(ran, 3));
  std::atomic<bool> fourthPushed = false;
  std::thread pusher([&] {
    queue.Push(Noting(ran, 4));
    fourthPushed = true;
  });
  EXPECT_EQ(queue.FrameCountWithQueued(), 3);
  EXPECT_FALSE(fourthPushed) << "a third job waiting would exceed the bound";
  door.Open();
  pusher.join();
  queue.Wait();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(queue.JobsSucceeded(), 4u);
}

TEST(GifEncodeQueueTest, AFailedJobHoldsTheJobsBehindItUntilResume) {
  GifMaker maker;
  std::vector<int> ran;
  {
    Door door;
    GifEncodeQueue queue(maker);
    queue.SetBeforeEachJob([&door] { door.PassWhenOpen(); });
    queue.Push(Noting(ran, 1, false));
    door.WaitForArrivals(1);
    queue.Push(Noting(ran, 2));
    door.Open();
    queue.Wait();
    EXPECT_EQ(ran, std::vector<int>{1}) << "job 2 ran past a failure";
    std::optional<GifEncodeQueue::FailedJob> failure = queue.TakeFailure();
    ASSERT_TRUE(failure.has_value());
    EXPECT_FALSE(queue.TakeFailure().has_value()) << "a failure is handed out once";
    EXPECT_EQ(queue.JobsSucceeded(), 0u);
    EXPECT_TRUE(failure->job(maker) == false && ran.back() == 1) << "the job runs again";
    queue.Resume();
    queue.Push(Noting(ran, 3));
  }  // the queue ends: what is queued still runs
  EXPECT_EQ(ran, (std::vector<int>{1, 1, 2, 3}));
}

TEST(GifEncodeQueueTest, APushWhileAFailureIsHeldDoesNotWaitForRoom) {
  GifMaker maker;
  std::vector<int> ran;
  Door door;
  GifEncodeQueue queue(maker);
  queue.SetBeforeEachJob([&door] { door.PassWhenOpen(); });
  queue.Push(Noting(ran, 1, false));
  door.WaitForArrivals(1);
  queue.Push(Noting(ran, 2));
  queue.Push(Noting(ran, 3));
  door.Open();
  queue.Wait();  // job 1 failed; jobs 2 and 3 fill the queue
  // The window's thread hears of the failure at its next tick only: a frame made before that
  // must not wait for room the held worker cannot make.
  queue.Push(Noting(ran, 4));
  ASSERT_TRUE(queue.TakeFailure().has_value());
  queue.Resume();
  queue.Wait();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
}

}  // namespace
