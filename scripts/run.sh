#!/usr/bin/env bash
# Builds Pen Wise (optimised) and starts it on the current X11 desktop.
#   scripts/run.sh             the application, talking to the real service
#   scripts/run.sh --stand-in  the application built against the local stand-in service, which
#                              this script starts first; sign-in codes appear in this terminal
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

standin=0
case "${1:-}" in
  "") ;;
  --stand-in) standin=1 ;;
  *) echo "usage: scripts/run.sh [--stand-in]" >&2; exit 2 ;;
esac

scripts/setup.sh
if [ "$standin" -eq 0 ]; then
  build="$root/build/app"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPENWISE_BUILD_TESTS=OFF
  cmake --build "$build" --parallel --target penwise penwise-pdf-text
  exec "$build/bin/penwise"
fi

# The stand-in build has its own identifier, so that its session and single-instance name
# never mix with those of the real service's build.
port=47615
build="$root/build/stand-in"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPENWISE_BUILD_TESTS=OFF \
  -DPENWISE_BACKEND_BASE_URL="http://127.0.0.1:$port" -DPENWISE_BUNDLE_IDENTIFIER=kz.penwise.desktop.standin
cmake --build "$build" --parallel --target penwise penwise-pdf-text penwise-standin
"$build/bin/penwise-standin" --port "$port" &
service=$!
trap 'kill "$service" 2>/dev/null; wait "$service" 2>/dev/null || true' EXIT
# Start the application once the stand-in answers; stop when it could not start.
for _ in $(seq 100); do
  if ! kill -0 "$service" 2>/dev/null; then
    echo "scripts/run.sh: the stand-in service could not start (is port $port in use?)" >&2
    exit 1
  fi
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
"$build/bin/penwise"
