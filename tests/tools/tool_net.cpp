#include "tests/tools/tool_net.h"

namespace tools {

core::Result<core::Net> make_test_net(const std::string& trust_pem_file, const std::string& identity_url) {
    core::Net net;
    net.identity_base_url = identity_url;
    if (!trust_pem_file.empty()) return core::fail("--trust-pem: no TLS layer in this build yet");
    return net;
}

}  // namespace tools
