#pragma once
// The net context of the test tools: a test root from a PEM file instead of the built-in roots,
// and a chosen identity URL. Only test binaries link this.

#include <string>

#include "core/net/context.h"
#include "core/result.h"

namespace tools {

core::Result<core::Net> make_test_net(const std::string& trust_pem_file, const std::string& identity_url);

}  // namespace tools
