#!/usr/bin/env bash
# Builds the render_message fuzz target with clang 19 (libFuzzer, ASan, UBSan) into build-fuzz/
# and runs it on a copy of the seed corpus. Arguments after the script go to libFuzzer, e.g.
#   tests/fuzz/run-fuzz.sh -max_total_time=600
# The g++ build cannot make libFuzzer binaries, hence this script of its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${FUZZ_BUILD:-$root/build-fuzz}
mkdir -p "$out/corpus"
sources=(
  "$root"/core/render*.cpp "$root"/core/pgp*.cpp "$root"/core/base64.cpp
  "$root"/core/os_error.cpp "$root"/tests/fuzz/render_fuzz.cpp
)
flags=(-std=c++23 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
if [ ! -x "$out/render_fuzz" ] || [ -n "$(find "${sources[@]}" "$root"/core/*.h -newer "$out/render_fuzz" 2>/dev/null)" ]; then
  clang++-19 "${flags[@]}" -I"$root" $(pkg-config --cflags gmime-3.0 gumbo librnp) \
    "${sources[@]}" -o "$out/render_fuzz" \
    $(pkg-config --libs gmime-3.0 gumbo librnp libargon2) -lssl -lcrypto
fi
cp -n "$root"/tests/fuzz/corpus/* "$out/corpus/" 2>/dev/null || true
# GMime's and GLib's one-time set-up keeps a few allocations for the process's life.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/fuzz/lsan.supp:print_suppressions=0}
exec "$out/render_fuzz" -max_len=262144 -timeout=10 -rss_limit_mb=4096 -dict="$root/tests/fuzz/mime.dict" "$out/corpus" "$@"
