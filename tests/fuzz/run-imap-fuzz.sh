#!/usr/bin/env bash
# Builds the IMAP session fuzz target with clang 19 (libFuzzer, ASan, UBSan) into build-fuzz/ and
# runs it on a copy of the seed corpus; arguments go to libFuzzer, e.g. -max_total_time=600.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${FUZZ_BUILD:-$root/build-fuzz}
mkdir -p "$out/corpus-imap"
sources=(
  "$root"/core/imap*.cpp "$root"/core/render*.cpp "$root"/core/pgp*.cpp "$root"/core/base64.cpp
  "$root"/core/os_error.cpp "$root"/core/net/*.cpp "$root"/tests/fuzz/imap_fuzz.cpp
)
flags=(-std=c++23 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
if [ ! -x "$out/imap_fuzz" ] || [ -n "$(find "${sources[@]}" "$root"/core/*.h "$root"/core/net/*.h -newer "$out/imap_fuzz" 2>/dev/null)" ]; then
  # The built-in roots are not needed here: a stand-in keeps the link self-contained.
  printf '#include <cstddef>\n#include <string_view>\nnamespace core::net::detail { extern const std::size_t kBuiltinRootCount; extern const std::string_view kBuiltinRootsPem; const std::size_t kBuiltinRootCount = 0; const std::string_view kBuiltinRootsPem; }\n' > "$out/no_roots.cpp"
  clang++-19 "${flags[@]}" -I"$root" $(pkg-config --cflags gmime-3.0 gumbo librnp icu-uc) \
    "${sources[@]}" "$out/no_roots.cpp" -o "$out/imap_fuzz" \
    $(pkg-config --libs gmime-3.0 gumbo librnp libargon2 icu-uc) -lssl -lcrypto
fi
cp -n "$root"/tests/fuzz/corpus-imap/* "$out/corpus-imap/" 2>/dev/null || true
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/fuzz/lsan.supp:print_suppressions=0}
exec "$out/imap_fuzz" -max_len=65536 -timeout=10 -rss_limit_mb=4096 "$out/corpus-imap" "$@"
