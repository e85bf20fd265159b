#!/usr/bin/env bash
# Builds one fuzz target with clang-19 (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# and fuzzes it for the given number of seconds, starting from its seed corpus. New inputs go
# to build/fuzz/TARGET-corpus; crashes to build/fuzz/TARGET-crashes. Add a crash to
# fuzz/corpus/TARGET together with its fix, so that the replay test keeps it fixed.
#   scripts/fuzz.sh zip 60
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
target="${1:?usage: scripts/fuzz.sh TARGET SECONDS (zip, office_document, office_workbook, csv, text_decoding)}"
seconds="${2:-60}"
[ -f "fuzz/$target.cpp" ] || { echo "no fuzz target '$target'"; exit 1; }
scripts/setup.sh

out="$root/build/fuzz"
mkdir -p "$out/$target-corpus" "$out/$target-crashes"
sources=(Core/DocumentArchive.cpp Core/ZipInflate.cpp Core/DocumentText.cpp Core/DocumentPassages.cpp
         Core/OfficeXML.cpp Core/Text.cpp Core/DocumentCharacters.cpp)
binary="$out/$target"
if [ ! -x "$binary" ] || [ -n "$(find fuzz/$target.cpp "${sources[@]}" Core/*.h -newer "$binary" 2>/dev/null)" ]; then
  echo "Building $binary"
  clang++-19 -std=c++23 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined \
    -fno-sanitize-recover=undefined -ICore "fuzz/$target.cpp" "${sources[@]}" \
    -licuuc -licui18n -lexpat -lz -o "$binary"
fi
"$binary" "$out/$target-corpus" "fuzz/corpus/$target" -max_total_time="$seconds" \
  -artifact_prefix="$out/$target-crashes/" -max_len=65536 -rss_limit_mb=2048
