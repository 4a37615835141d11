#!/usr/bin/env bash
# with-test-env.sh [--mdns] -- CMD [ARGS...]
# Runs CMD inside a throwaway desktop test environment on a headless Debian 12 machine (as root):
#   * Xvfb on a free display (DISPLAY exported)
#   * a private D-Bus session bus (DBUS_SESSION_BUS_ADDRESS exported)
#   * gnome-keyring-daemon (Secret Service) with an unlocked, empty "login" keyring
#   * with --mdns: two avahi-daemons in two network namespaces joined by a veth pair (mdns-env.sh)
#       host A (10.231.0.1, netns $VANTLE_TEST_NETNS_A) is "this machine": DBUS_SYSTEM_BUS_ADDRESS
#         points at its bus
#       host B (10.231.0.2, netns $VANTLE_TEST_NETNS_B) is a peer: PEER_DBUS_SYSTEM_BUS_ADDRESS
#         points at its bus
#     mDNS traffic never leaves the two namespaces (no multicast on the machine's real interface).
#     Without --mdns, the tests that need these hosts start a private pair themselves.
# Every daemon is started here and stopped here by its PID; CMD's exit code is returned.
set -euo pipefail

MDNS=0
if [[ "${1:-}" == "--mdns" ]]; then MDNS=1; shift; fi
[[ "${1:-}" == "--" ]] && shift
[[ $# -gt 0 ]] || { echo "usage: $0 [--mdns] -- CMD..." >&2; exit 2; }

T=$(mktemp -d /tmp/testenv.XXXXXX)
PIDS=()          # stopped in reverse order
log() { echo "[test-env] $*" >&2; }

cleanup() {
  local rc=$?
  for ((i=${#PIDS[@]}-1; i>=0; i--)); do kill "${PIDS[i]}" 2>/dev/null || true; done
  for ((i=${#PIDS[@]}-1; i>=0; i--)); do
    for _ in $(seq 1 50); do kill -0 "${PIDS[i]}" 2>/dev/null || break; sleep 0.1; done
    kill -9 "${PIDS[i]}" 2>/dev/null || true
  done
  rm -rf "$T"
  exit $rc
}
trap cleanup EXIT INT TERM

wait_for() {  # wait_for SECONDS DESCRIPTION COMMAND...
  local secs=$1 what=$2; shift 2
  for _ in $(seq 1 $((secs * 10))); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  log "timed out waiting for $what"; return 1
}

# ---- Xvfb ------------------------------------------------------------------
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$T/display" 2>"$T/xvfb.log" &
PIDS+=($!)
wait_for 10 Xvfb test -s "$T/display"
export DISPLAY=":$(cat "$T/display")"
log "Xvfb on $DISPLAY"

# ---- D-Bus session bus -----------------------------------------------------
# Started WITHOUT DISPLAY so that no activated service (e.g. the keyring's password
# prompter) can open a dialog on Xvfb and block a test forever; it fails fast instead.
# Activated services inherit the bus's output (the accessibility registry announces itself on
# it): both streams go to the log, not into the command's output.
env -u DISPLAY dbus-daemon --session --nofork --nopidfile --address="unix:path=$T/session_bus" \
  --print-address=3 3>"$T/session.addr" >"$T/session-bus.log" 2>&1 &
PIDS+=($!)
wait_for 10 "session bus" test -s "$T/session.addr"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$T/session_bus"
log "session bus $DBUS_SESSION_BUS_ADDRESS"

# ---- Secret Service (gnome-keyring) ----------------------------------------
mkdir -p "$T/keyring-data" "$T/keyring-run"; chmod 700 "$T/keyring-run"
printf '%s' "test-keyring-password" |
  env -u DISPLAY XDG_DATA_HOME="$T/keyring-data" XDG_RUNTIME_DIR="$T/keyring-run" \
  gnome-keyring-daemon --foreground --unlock --components=secrets >"$T/keyring.out" 2>"$T/keyring.log" &
PIDS+=($!)
has_name() { gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
               --method org.freedesktop.DBus.NameHasOwner "$1" | grep -q true; }
wait_for 10 "Secret Service" has_name org.freedesktop.secrets
log "gnome-keyring ready (login keyring unlocked)"

# ---- run the tests ---------------------------------------------------------
export NO_AT_BRIDGE=1
export TEST_ENV_DIR="$T"
set +e
if [[ $MDNS == 1 ]]; then
  # mDNS: two avahi-daemons in two network namespaces, up while the command runs.
  "$(dirname "$0")/mdns-env.sh" -- "$@"
else
  "$@"
fi
rc=$?
set -e
log "command exited with $rc"
exit $rc
