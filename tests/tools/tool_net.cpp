/*
 * Builds the network context the test tools use: the identity URL as given, and the built-in trust
 * anchors unless a PEM file is named, in which case its roots replace them entirely rather than
 * being added.
 */
#include "tests/tools/tool_net.h"

#include <fstream>
#include <sstream>

#include "core/net/trust_roots.h"

namespace tools {

core::Result<core::Net> make_test_net(const std::string& trust_pem_file, const std::string& identity_url) {
    core::Net net;
    net.identity_base_url = identity_url;
    net.anchors = core::net::TrustAnchors::builtin();
    if (!trust_pem_file.empty()) {
        std::ifstream in(trust_pem_file, std::ios::binary);
        // An unreadable path fails the whole call instead of falling back to the built-in roots,
        // so a test can never quietly run against the wrong trust set.
        if (!in) return core::fail("--trust-pem: cannot read " + trust_pem_file);
        std::ostringstream pem;
        pem << in.rdbuf();
        net.anchors = TRY(core::net::TrustAnchors::from_pem(pem.str()));
    }
    return net;
}

}  // namespace tools
