/*
 * Tests WorkerPool's behaviour: jobs run side by side, a cap limits how many run at once while the
 * rest queue in order, idle threads end and new ones start on demand, a throwing job leaves the
 * pool working, destruction waits for running jobs and drops queued ones, and workers get a fixed
 * stack size. Gate and eventually bound every wait, so a broken pool fails a test instead of
 * hanging it.
 */
#include "src/lib/worker_pool.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

using app::WorkerPool;
using namespace std::chrono_literals;

namespace {

// A gate the test opens; waiting is bounded so a broken pool fails instead of hanging.
class Gate {
public:
    // The flag is set under the mutex and never reset, so a wait that starts after open returns at
    // once.
    void open() {
        std::lock_guard l(m_);
        open_ = true;
        cv_.notify_all();
    }
    // Returns true once open, or false when the limit passes first.
    bool wait(std::chrono::milliseconds limit = 5s) {
        std::unique_lock l(m_);
        return cv_.wait_for(l, limit, [&] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Polls every 5 ms until the scaled deadline, then checks once more so a condition that turns true
// right at the edge still counts.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + testing_support::scaled(limit);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return condition();
}

}  // namespace

// If the pool ran jobs one at a time, fast_done would time out behind the blocked first job.
TEST(WorkerPool, JobsRunSideBySideSoASlowOneHoldsUpNoOther) {
    WorkerPool pool;
    Gate slow_may_end, fast_done;
    std::atomic<bool> slow_ended{false};
    pool.submit([&] {
        slow_may_end.wait();
        slow_ended = true;
    });
    pool.submit([&] { fast_done.open(); });
    EXPECT_TRUE(fast_done.wait()) << "the second job waited for the first";
    EXPECT_FALSE(slow_ended);
    slow_may_end.open();
    EXPECT_TRUE(eventually([&] { return slow_ended.load(); }));
}

TEST(WorkerPool, NeverRunsMoreThanItsCapAndQueuesTheRest) {
    WorkerPool pool(2);
    Gate release;
    std::atomic<int> running{0}, peak{0}, done{0};
    std::mutex order_mutex;
    std::vector<int> order;
    for (int i = 0; i < 5; ++i) {
        // Each job logs when it started, counts itself running and raises peak, then blocks until
        // release so the pool stays full.
        pool.submit([&, i] {
            {
                std::lock_guard l(order_mutex);
                order.push_back(i);
            }
            int now = ++running;
            int p = peak.load();
            // compare_exchange_weak reloads p on failure; the loop ends once peak already holds
            // now or more.
            while (now > p && !peak.compare_exchange_weak(p, now)) {
            }
            release.wait();
            --running;
            ++done;
        });
    }
    EXPECT_TRUE(eventually([&] { return running.load() == 2; }));
    // The pause gives a third job time to start if the cap failed to hold.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(running.load(), 2);
    EXPECT_LE(pool.thread_count(), 2u);
    release.open();
    ASSERT_TRUE(eventually([&] { return done.load() == 5; }));
    EXPECT_EQ(peak.load(), 2);
    // The first two ran first; the others waited for them.
    std::lock_guard l(order_mutex);
    // The first two start together in no fixed order, so they are compared as a sorted pair; the
    // three queued jobs must come later.
    std::vector<int> first(order.begin(), order.begin() + 2);
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (std::vector<int>{0, 1}));
}

TEST(WorkerPool, IdleThreadsEndAndNewJobsStillRun) {
    // A 30 ms idle limit lets all threads end soon after the three jobs; the fourth job shows the
    // pool starts a thread again.
    WorkerPool pool(4, 30ms);
    std::atomic<int> done{0};
    for (int i = 0; i < 3; ++i) pool.submit([&] { ++done; });
    ASSERT_TRUE(eventually([&] { return done.load() == 3; }));
    EXPECT_TRUE(eventually([&] { return pool.thread_count() == 0; }));
    pool.submit([&] { ++done; });
    EXPECT_TRUE(eventually([&] { return done.load() == 4; }));
}

TEST(WorkerPool, AThrowingJobEndsOnlyItself) {
    // With a cap of one, the second job runs only if the pool survives the first job's exception.
    WorkerPool pool(1);
    std::atomic<bool> later_ran{false};
    pool.submit([] { throw std::runtime_error("kaputt"); });
    pool.submit([&] { later_ran = true; });
    EXPECT_TRUE(eventually([&] { return later_ran.load(); }));
}

TEST(WorkerPool, DestructionWaitsForRunningJobsAndDropsWaitingOnes) {
    auto owned = std::make_shared<int>(7);
    std::atomic<bool> running_finished{false}, waiting_ran{false};
    Gate started, release;
    auto pool = std::make_unique<WorkerPool>(1);
    pool->submit([&] {
        started.open();
        release.wait();
        running_finished = true;
    });
    pool->submit([&, owned] { waiting_ran = true; });
    ASSERT_TRUE(started.wait());
    // The queued job's capture holds the second reference.
    EXPECT_EQ(owned.use_count(), 2);

    // The main thread blocks inside reset, so another thread must open the gate for the running
    // job to finish.
    std::thread opener([&] {
        std::this_thread::sleep_for(50ms);
        release.open();
    });
    pool.reset();
    opener.join();
    EXPECT_TRUE(running_finished) << "the pool went away under a running job";
    EXPECT_FALSE(waiting_ran);
    // Back to one reference: the dropped job was destroyed without running, releasing what it
    // captured.
    EXPECT_EQ(owned.use_count(), 1) << "a dropped job keeps what it owns";
}

// The workers' stack is the program's choice, not the environment's limit (ulimit -s).
TEST(WorkerPool, WorkersRunOnTheirOwnStackSize) {
    // The stack stays 0 if pthread_getattr_np fails, so the check fails rather than passing by
    // accident.
    WorkerPool pool(1);
    Gate done;
    std::size_t stack = 0;
    pool.submit([&] {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstacksize(&attr, &stack);
            pthread_attr_destroy(&attr);
        }
        done.open();
    });
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(stack, app::kWorkerStackSize);
}
