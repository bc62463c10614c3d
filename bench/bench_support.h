#pragma once
// Small pieces the benchmarks share: timing one call, the median of rounds, this process's memory
// figures.

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

inline double seconds_of(auto&& f) {
    auto a = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The medians of `rounds` timings of `ours` and of `base`, taken in turns, who goes first
// alternating, so that a drift in the machine's load hits both alike.
struct Medians {
    double ours, base;
};
inline Medians medians_in_turns(int rounds, auto&& ours, auto&& base) {
    std::vector<double> a, b;
    for (int i = 0; i < rounds; ++i) {
        if (i % 2) {
            a.push_back(seconds_of(ours));
            b.push_back(seconds_of(base));
        } else {
            b.push_back(seconds_of(base));
            a.push_back(seconds_of(ours));
        }
    }
    return {median(a), median(b)};
}

// A figure of /proc/self/status in KiB ("VmRSS:", "VmHWM:"), -1 when absent.
inline long status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string k = key;
    while (std::getline(in, line))
        if (line.rfind(k, 0) == 0) return std::stol(line.substr(k.size()));
    return -1;
}

}  // namespace bench
