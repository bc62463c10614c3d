#pragma once
// Owning handles for the RNP objects the OpenPGP operations use, and the one way we open a
// context: in memory, its log sent to /dev/null, the empty passphrase offered for secret keys.
// The only header that includes RNP's.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <rnp/rnp.h>
#include <rnp/rnp_err.h>

#include "core/result.h"

namespace core::pgp::rnp {

template <auto Destroy>
struct Destroyer {
    template <class P>
    void operator()(P* p) const {
        if (p) Destroy(p);
    }
};

using Ffi = std::unique_ptr<rnp_ffi_st, Destroyer<rnp_ffi_destroy>>;
using Input = std::unique_ptr<rnp_input_st, Destroyer<rnp_input_destroy>>;
using Output = std::unique_ptr<rnp_output_st, Destroyer<rnp_output_destroy>>;
using Key = std::unique_ptr<rnp_key_handle_st, Destroyer<rnp_key_handle_destroy>>;
using EncryptOp = std::unique_ptr<rnp_op_encrypt_st, Destroyer<rnp_op_encrypt_destroy>>;
using VerifyOp = std::unique_ptr<rnp_op_verify_st, Destroyer<rnp_op_verify_destroy>>;

struct BufferFree {
    void operator()(char* p) const { rnp_buffer_destroy(p); }
};
// A string RNP allocated for us (JSON results, fingerprints, mode names).
using Buffer = std::unique_ptr<char, BufferFree>;

// RNP's own text for a result code, e.g. "No suitable key".
std::string error_text(rnp_result_t rc);

// A fresh context for one call; secret keys are offered the empty passphrase. The context's log
// goes to /dev/null. That log carries only the API's complaints about its arguments: the lines of
// RNP's parsers go to stderr whatever a context says, and stay there, since no setting of the
// library as Debian builds it stops them and a filter on the process's stderr would take that
// stream from every other writer.
Result<Ffi> open_context();

// Reads from `bytes` without copying: the bytes must outlive the input.
Result<Input> input_from(std::span<const std::uint8_t> bytes);
Result<Input> input_from(std::string_view text);

// Where an output's bytes collect. A write that would take `text` beyond `max_bytes` fails,
// and RNP reports the failed write.
struct Sink {
    std::string text;
    std::size_t max_bytes = std::string::npos;
    bool overflowed = false;
};
// An output into `sink`, which must outlive it.
Result<Output> output_to(Sink& sink);

}  // namespace core::pgp::rnp
