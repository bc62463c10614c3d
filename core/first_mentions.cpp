#include "core/first_mentions.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string_view>

namespace core {
namespace {

// A seed of this process: names made to share one hash under the library's fixed seed (its
// steps can be undone) share none under it.
std::size_t process_seed() {
    static const std::size_t seed = [] {
        std::random_device rd;
        return (static_cast<std::size_t>(rd()) << 32) ^ rd();
    }();
    return seed;
}

}  // namespace

void keep_first_mentions(std::vector<std::string>& items) {
    // Positions sorted by a seeded hash, then by name, not a hash table: the server chooses the
    // names, and in a table names sharing one hash would have every lookup walk all earlier
    // ones; sorted, they cost a comparison of names each, and only they do. Equal names sort
    // in list order, so the first of each run is the first mention.
    struct Key {
        std::size_t hash;
        std::size_t index;
    };
    const std::size_t seed = process_seed();
    std::vector<Key> keys(items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
        keys[i] = {std::_Hash_bytes(items[i].data(), items[i].size(), seed), i};
    std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
        if (a.hash != b.hash) return a.hash < b.hash;
        const int order = std::string_view(items[a.index]).compare(items[b.index]);
        return order != 0 ? order < 0 : a.index < b.index;
    });
    std::vector<bool> repeat(items.size());
    for (std::size_t k = 1; k < keys.size(); ++k)
        if (keys[k].hash == keys[k - 1].hash && items[keys[k].index] == items[keys[k - 1].index])
            repeat[keys[k].index] = true;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (repeat[i]) continue;
        if (kept != i) items[kept] = std::move(items[i]);
        ++kept;
    }
    items.resize(kept);
}

}  // namespace core
