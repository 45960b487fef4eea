#!/bin/sh
# Runs a command against a private, unlocked GNOME Keyring on a private session
# bus, so the Secret Service tests never see (or touch) a real user's keyring.
#   with_keyring.sh COMMAND [ARGS...]
set -eu

if [ "${KOJENWACHT_KEYRING_INSIDE:-}" != 1 ]; then
  work=$(mktemp -d /tmp/kw-keyring-XXXXXX)
  trap 'rm -rf "$work"' EXIT
  trap 'exit 130' INT TERM
  mkdir -m 0700 "$work/home" "$work/run"
  status=0
  env HOME="$work/home" XDG_RUNTIME_DIR="$work/run" \
    XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config" \
    XDG_CACHE_HOME="$work/home/.cache" KOJENWACHT_KEYRING_INSIDE=1 \
    dbus-run-session -- "$0" "$@" || status=$?
  exit "$status"
fi

# Inside the private session bus. The keyring password only guards this
# throw-away keyring, which lives and dies with the folder above.
unset KOJENWACHT_CREDENTIAL_STORE
printf '%s' "kojenwacht-test-keyring" |
  gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>"$HOME/keyring.log" &
keyring=$!

# Wait until the daemon owns the name; a client call before that would let
# D-Bus start a second, locked daemon.
has_owner() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
    grep -q 'boolean true'
}
tries=0
until has_owner; do
  tries=$((tries + 1))
  if [ "$tries" -gt 300 ] || ! kill -0 "$keyring" 2>/dev/null; then
    echo "with_keyring: the keyring daemon did not come up:" >&2
    cat "$HOME/keyring.log" >&2
    kill "$keyring" 2>/dev/null || true
    exit 1
  fi
  sleep 0.1
done

status=0
"$@" || status=$?
kill "$keyring" 2>/dev/null || true
wait "$keyring" 2>/dev/null || true
exit "$status"
