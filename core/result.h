#pragma once
// Errors are values: every fallible operation returns its result or the text the page will show.

#include <expected>
#include <string>
#include <utility>

namespace core {

template <class T>
using Result = std::expected<T, std::string>;
using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace core

// Return early with the error, or yield the value. GNU statement expression (GCC and Clang);
// __extension__ keeps -Wpedantic quiet.
#define TRY(expr)                                                                   \
    __extension__({                                                                 \
        auto try_result_ = (expr);                                                  \
        if (!try_result_) return ::std::unexpected(std::move(try_result_).error()); \
        std::move(try_result_).value();                                             \
    })
// Same, with our context in front of the lower layer's text.
#define TRY_CTX(expr, prefix)                                                                  \
    __extension__({                                                                            \
        auto try_result_ = (expr);                                                             \
        if (!try_result_) return ::std::unexpected(std::string(prefix) + try_result_.error()); \
        std::move(try_result_).value();                                                        \
    })
// For a Status (no value to yield).
#define TRY_STATUS(expr)                                                            \
    do {                                                                            \
        auto try_result_ = (expr);                                                  \
        if (!try_result_) return ::std::unexpected(std::move(try_result_).error()); \
    } while (0)
