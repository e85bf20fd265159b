#!/usr/bin/env bash
# Builds the benchmarks with optimisation and runs them: all of them, or those whose name
# contains the first argument (scripts/bench.sh retriever). Further arguments go to each
# program (--benchmark_filter=..., --benchmark_format=json). Exits with 1 when a program failed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
# The documents benchmark compares against these converters.
scripts/setup.sh docx2txt xlsx2csv poppler-utils
build="$root/build/bench"
# The application benchmark runs the application against the stand-in service on its fixed port.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPENWISE_SANITIZE=OFF \
  -DPENWISE_BUILD_TESTS=OFF -DPENWISE_BUILD_BENCHMARKS=ON -DPENWISE_BACKEND_BASE_URL=http://127.0.0.1:47615
cmake --build "$build" --parallel
pattern="${1:-}"
[ "$#" -gt 0 ] && shift
# Every chosen program runs, also after one failed (a benchmark that failed, or a wait that ran
# out, ends its program with a non-zero status); the script then fails and names them.
found=0
failed=()
for program in "$build"/bin/penwise_bench_*; do
  [ -x "$program" ] || continue
  case "$(basename "$program")" in *"$pattern"*) ;; *) continue ;; esac
  found=1
  echo "== $(basename "$program")"
  status=0
  # On a session bus of its own that starts no service of this machine's, so that a desktop's
  # portals or accessibility settings weigh on no figure.
  dbus-run-session --config-file="$root/AppDriver/session-bus.conf" -- "$program" "$@" || status=$?
  [ "$status" -eq 0 ] || failed+=("$(basename "$program") (status $status)")
done
[ "$found" -eq 1 ] || { echo "no benchmark matches '$pattern'"; exit 1; }
if [ "${#failed[@]}" -gt 0 ]; then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
