#!/usr/bin/env bash
# Builds one fuzz target with clang-19 (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# and fuzzes it for the given number of seconds, starting from its seed corpus. New inputs go
# to build/fuzz/TARGET-corpus; crashes to build/fuzz/TARGET-crashes. Add a crash to
# fuzz/corpus/TARGET together with its fix, so that the replay test keeps it fixed.
#   scripts/fuzz.sh zip 60
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
target="${1:?usage: scripts/fuzz.sh TARGET SECONDS (zip, office_document, office_workbook, csv, text_decoding, search_folding, answers)}"
seconds="${2:-60}"
[ -f "fuzz/$target.cpp" ] || { echo "no fuzz target '$target'"; exit 1; }
scripts/setup.sh

out="$root/build/fuzz"
mkdir -p "$out/$target-corpus" "$out/$target-crashes"
# The parsers' and the answers' own libraries and the targets, built by CMake with clang-19 and libFuzzer.
cmake -S . -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPENWISE_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 >/dev/null
cmake --build "$out/build" --target "penwise_fuzz_$target" --parallel "$(nproc)"
"$out/build/bin/penwise_fuzz_$target" "$out/$target-corpus" "fuzz/corpus/$target" -max_total_time="$seconds" \
  -artifact_prefix="$out/$target-crashes/" -max_len=65536 -rss_limit_mb=2048
