#pragma once
// Lists a server announces (AUTH mechanisms, CAPABILITY names) may repeat an item and may hold
// hundreds of thousands: repeats are dropped in one pass.

#include <string>
#include <vector>

namespace core {

// Drops every item equal to an earlier one; the rest keep their order.
void keep_first_mentions(std::vector<std::string>& items);

}  // namespace core
