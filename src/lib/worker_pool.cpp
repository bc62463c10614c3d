#include "src/lib/worker_pool.h"

#include <pthread.h>

#include <utility>

namespace app {

WorkerPool::WorkerPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : max_threads_(max_threads == 0 ? 1 : max_threads), idle_timeout_(idle_timeout) {}

WorkerPool::~WorkerPool() {
    std::deque<Job> dropped;
    std::unique_lock lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
    wake_.notify_all();
    // Workers are detached and count themselves out; waiting for the count keeps every job from
    // outliving the pool (and the state its jobs borrow).
    exited_.wait(lock, [&] { return threads_ == 0; });
    lock.unlock();
    dropped.clear();
}

void WorkerPool::submit(Job job) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(job));
    if (idle_ >= queue_.size()) {
        wake_.notify_one();
        return;
    }
    if (threads_ < max_threads_) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        int rc = pthread_attr_setstacksize(&attr, kWorkerStackSize);
        if (rc == 0) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        if (rc == 0) rc = pthread_create(&thread, &attr, &WorkerPool::thread_main, this);
        pthread_attr_destroy(&attr);
        // Without a new thread the job waits for a running worker, or for the next submit.
        if (rc == 0) ++threads_;
    }
    // Otherwise the job waits until a worker finishes its current one.
}

std::size_t WorkerPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_;
}

void* WorkerPool::thread_main(void* pool) {
    static_cast<WorkerPool*>(pool)->worker_main();
    return nullptr;
}

void WorkerPool::worker_main() {
    pthread_setname_np(pthread_self(), "worker");
    std::unique_lock lock(mutex_);
    for (;;) {
        if (queue_.empty()) {
            ++idle_;
            bool woke = wake_.wait_for(lock, idle_timeout_, [&] { return stopping_ || !queue_.empty(); });
            --idle_;
            if (!woke || stopping_) break;
        }
        Job job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
            job();
        } catch (...) {
        }
        job = nullptr;  // release what the job owns before counting as idle
        lock.lock();
        if (stopping_) break;
    }
    --threads_;
    // Notify while holding the lock: the pool may be destroyed as soon as it sees zero.
    exited_.notify_all();
}

}  // namespace app
