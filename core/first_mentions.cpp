#include "core/first_mentions.h"

#include <cstdint>
#include <functional>

namespace core {

void keep_first_mentions(std::vector<std::string>& items) {
    // A flat table of hashes and positions, not a node set: its few bytes an item keep a long
    // list's lookups in the caches.
    struct Slot {
        std::size_t hash = 0;
        std::size_t index = SIZE_MAX;
    };
    std::size_t slots = 16;
    while (slots < 2 * items.size()) slots *= 2;
    std::vector<Slot> table(slots);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::size_t h = std::hash<std::string>{}(items[i]);
        std::size_t s = h & (slots - 1);
        while (table[s].index != SIZE_MAX && !(table[s].hash == h && items[table[s].index] == items[i]))
            s = (s + 1) & (slots - 1);
        if (table[s].index != SIZE_MAX) continue;  // a repeat
        if (kept != i) items[kept] = std::move(items[i]);
        table[s] = {h, kept++};
    }
    items.resize(kept);
}

}  // namespace core
