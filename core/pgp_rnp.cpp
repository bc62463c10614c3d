#include "core/pgp_rnp.h"

#include <fcntl.h>
#include <unistd.h>

namespace core::pgp::rnp {
namespace {

// Keys are stored without a passphrase; a key that has one is tried with the empty one and
// then fails with RNP's own text.
bool empty_passphrase(rnp_ffi_t, void*, rnp_key_handle_t, const char*, char buf[], std::size_t len) {
    if (len == 0) return false;
    buf[0] = '\0';
    return true;
}

}  // namespace

std::string error_text(rnp_result_t rc) { return rnp_result_to_string(rc); }

Result<Ffi> open_context() {
    rnp_ffi_t raw = nullptr;
    if (rnp_result_t rc = rnp_ffi_create(&raw, "GPG", "GPG"); rc != RNP_SUCCESS) return fail(error_text(rc));
    Ffi ffi(raw);
    // RNP takes the descriptor over and closes it with the context.
    int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0 && rnp_ffi_set_log_fd(ffi.get(), null_fd) != RNP_SUCCESS) ::close(null_fd);
    if (rnp_result_t rc = rnp_ffi_set_pass_provider(ffi.get(), empty_passphrase, nullptr); rc != RNP_SUCCESS)
        return fail(error_text(rc));
    return ffi;
}

Result<Input> input_from(std::span<const std::uint8_t> bytes) {
    // RNP refuses a null buffer even for zero bytes.
    static const std::uint8_t kNothing = 0;
    const std::uint8_t* data = bytes.empty() ? &kNothing : bytes.data();
    rnp_input_t raw = nullptr;
    if (rnp_result_t rc = rnp_input_from_memory(&raw, data, bytes.size(), false); rc != RNP_SUCCESS)
        return fail(error_text(rc));
    return Input(raw);
}

Result<Input> input_from(std::string_view text) {
    return input_from(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Result<Output> memory_output(std::size_t max_bytes) {
    rnp_output_t raw = nullptr;
    if (rnp_result_t rc = rnp_output_to_memory(&raw, max_bytes); rc != RNP_SUCCESS) return fail(error_text(rc));
    return Output(raw);
}

Result<std::string> output_text(rnp_output_t out) {
    std::uint8_t* buf = nullptr;
    std::size_t len = 0;
    if (rnp_result_t rc = rnp_output_memory_get_buf(out, &buf, &len, false); rc != RNP_SUCCESS)
        return fail(error_text(rc));
    if (len == 0) return std::string();
    return std::string(reinterpret_cast<const char*>(buf), len);
}

}  // namespace core::pgp::rnp
