#pragma once
// Runs a function on a thread with a fixed, small stack: stack use that grows with the input shows
// there long before it would on the workers' 8 MiB.

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <stdexcept>

namespace testing_support {

inline constexpr std::size_t kSmallStack = 512u << 10;  // well below the workers' stack

inline void run_on_small_stack(const std::function<void()>& f, std::size_t stack = kSmallStack) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack);
    pthread_t thread;
    auto main = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    const int rc = pthread_create(&thread, &attr, main, const_cast<std::function<void()>*>(&f));
    pthread_attr_destroy(&attr);
    if (rc != 0) throw std::runtime_error("pthread_create failed");
    pthread_join(thread, nullptr);
}

}  // namespace testing_support
