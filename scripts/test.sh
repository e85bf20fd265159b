#!/usr/bin/env bash
# Builds Pen Wise with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test
# inside a private D-Bus session with its own unlocked GNOME Keyring. The application of this build
# talks to the stand-in service on a fixed loopback port, which the whole-application checks start.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

scripts/setup.sh
build="$root/build/test"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPENWISE_SANITIZE=ON -DPENWISE_BUILD_TESTS=ON -DPENWISE_WERROR=ON \
  -DPENWISE_BACKEND_BASE_URL=http://127.0.0.1:47615
cmake --build "$build" --parallel

# The bus starts no service of this machine's (a desktop's file-chooser portal, say): the tests
# meet only the services they start themselves, on a developer's desktop as on a bare machine.
exec dbus-run-session --config-file="$root/AppDriver/session-bus.conf" -- "$root/scripts/with-keyring.sh" \
  ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" "$@"
