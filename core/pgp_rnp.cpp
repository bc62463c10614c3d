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

bool at_end(void*, void*, std::size_t, std::size_t* read) {
    *read = 0;
    return true;
}

bool write_to_sink(void* ctx, const void* buf, std::size_t len) {
    auto* sink = static_cast<Sink*>(ctx);
    if (len > sink->max_bytes - sink->text.size()) {
        sink->overflowed = true;
        return false;
    }
    sink->text.append(static_cast<const char*>(buf), len);
    return true;
}

}  // namespace

std::string error_text(rnp_result_t rc) {
    return rnp_result_to_string(rc);
}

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
    rnp_input_t raw = nullptr;
    // RNP refuses an empty memory buffer ("Bad parameters"); an empty mail text is still a
    // text to encrypt, so it is read through a reader that is at its end at once.
    rnp_result_t rc = bytes.empty() ? rnp_input_from_callback(&raw, at_end, nullptr, nullptr)
                                    : rnp_input_from_memory(&raw, bytes.data(), bytes.size(), false);
    if (rc != RNP_SUCCESS) return fail(error_text(rc));
    return Input(raw);
}

Result<Input> input_from(std::string_view text) {
    return input_from(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Result<Output> output_to(Sink& sink) {
    rnp_output_t raw = nullptr;
    if (rnp_result_t rc = rnp_output_to_callback(&raw, write_to_sink, nullptr, &sink); rc != RNP_SUCCESS)
        return fail(error_text(rc));
    return Output(raw);
}

}  // namespace core::pgp::rnp
