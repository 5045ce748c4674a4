#!/usr/bin/env bash
# Runs a command inside a private test session: a D-Bus session bus of its own with an unlocked,
# throw-away gnome-keyring (so no real keyring is touched and no unlock prompt can wait forever),
# throw-away HOME and XDG folders, and a virtual X display.
set -euo pipefail

if [ -z "${SONORIVE_TEST_SESSION:-}" ]; then
    export SONORIVE_TEST_SESSION=1
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" \
        XDG_CACHE_HOME="$tmp/cache" XDG_RUNTIME_DIR="$tmp/run"
    mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    unset DISPLAY WAYLAND_DISPLAY
    dbus-run-session -- "$0" "$@"
    exit $?
fi

# Inside the session bus: start the keyring daemon with a fresh, unlocked login keyring.
eval "$(printf 'sonorive-test' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK 2>/dev/null || true
# The credential tests need the daemon on the bus; without it they would only see time-outs (or
# the bus would start a keyring of its own, which has no unlocked default collection).
keyring_up=""
for _ in $(seq 50); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
        grep -q "boolean true"; then
        keyring_up=1
        break
    fi
    sleep 0.1
done
if [ -z "$keyring_up" ]; then
    echo "test-session.sh: gnome-keyring-daemon did not come up on the private bus" >&2
    exit 1
fi

if command -v xvfb-run >/dev/null 2>&1; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
fi
exec "$@"
