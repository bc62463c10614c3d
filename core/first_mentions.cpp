#include "core/first_mentions.h"

#include <algorithm>
#include <numeric>
#include <string_view>

namespace core {

void keep_first_mentions(std::vector<std::string>& items) {
    // Positions sorted by name, not a hash table: the server chooses the names, and names made
    // to share one unseeded hash would have every lookup walk all earlier ones. A stable sort
    // keeps equal names in list order, so the first of each run is the first mention.
    std::vector<std::size_t> order(items.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::string_view(items[a]) < std::string_view(items[b]);
    });
    std::vector<bool> repeat(items.size());
    for (std::size_t k = 1; k < order.size(); ++k)
        if (items[order[k]] == items[order[k - 1]]) repeat[order[k]] = true;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (repeat[i]) continue;
        if (kept != i) items[kept] = std::move(items[i]);
        ++kept;
    }
    items.resize(kept);
}

}  // namespace core
