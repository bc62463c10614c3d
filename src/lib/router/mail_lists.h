#pragma once
// The pure pieces of the list routes (mail_lists.cpp), apart so that they can be tested alone.

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/accounts.h"
#include "core/imap.h"
#include "core/pop3_store.h"

namespace app::router {

// The `limit` query value as a list size: an unsigned decimal (optionally behind one "+") that
// fits 64 bits, held to 10..500; anything else is 40.
std::size_t inbox_limit(std::string_view text);

// One row of the unified inbox: the message with its account's id and label.
nlohmann::json unified_row(const core::Account& a, const core::imap::MessageSummary& m);
nlohmann::json unified_row(const core::Account& a, const core::pop3::StoredHead& h);

}  // namespace app::router
