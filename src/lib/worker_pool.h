#pragma once
// Threads for blocking work (the router and everything below it), so that neither the window's
// main thread nor other requests wait for a slow server. A job is started on an idle thread, or on
// a new one while fewer than `max_threads` exist; beyond that it waits in order. Threads that stay
// idle for `idle_timeout` end.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace app {

// Every worker's stack, set here rather than taken from the environment's limit: received mail is
// read on these threads, and the readers are proven against hostile input on a smaller stack.
inline constexpr std::size_t kWorkerStackSize = 8u << 20;  // 8 MiB

class WorkerPool {
public:
    using Job = std::function<void()>;

    explicit WorkerPool(std::size_t max_threads = 64,
                        std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
    // Waits for the running jobs; jobs that have not started are dropped (and what they own is
    // released) without running.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Thread-safe. A job must not throw; one that does ends only itself (the exception is dropped),
    // so callers that need to report it catch it inside the job.
    void submit(Job job);

    std::size_t thread_count() const;

private:
    void worker_main();
    static void* thread_main(void* pool);

    const std::size_t max_threads_;
    const std::chrono::milliseconds idle_timeout_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable exited_;
    std::deque<Job> queue_;
    std::size_t threads_ = 0;  // alive workers
    std::size_t idle_ = 0;     // workers waiting for a job
    bool stopping_ = false;
};

}  // namespace app
