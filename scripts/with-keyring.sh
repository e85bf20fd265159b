#!/usr/bin/env bash
# Runs a command with a fresh, unlocked GNOME Keyring on the current (private) session bus.
# The keyring's files live in a temporary folder that is removed afterwards.
set -euo pipefail
state="$(mktemp -d)"
cleanup() {
  if [ -n "${GNOME_KEYRING_PID:-}" ]; then kill "$GNOME_KEYRING_PID" 2>/dev/null || true; fi
  rm -rf "$state"
}
trap cleanup EXIT
export XDG_DATA_HOME="$state/data" XDG_CONFIG_HOME="$state/config" XDG_RUNTIME_DIR="$state/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# The login collection is the default one; without this the daemon asks a prompter (which
# needs a display) where new items should go.
mkdir -p "$XDG_DATA_HOME/keyrings"
printf 'login' > "$XDG_DATA_HOME/keyrings/default"
# A random password on standard input creates and unlocks the login collection (an empty
# one creates nothing). It guards only this temporary keyring and is forgotten at once.
eval "$(head -c 18 /dev/urandom | base64 | tr -d '\n' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
export GNOME_KEYRING_CONTROL GNOME_KEYRING_PID
"$@"
