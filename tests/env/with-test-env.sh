#!/usr/bin/env bash
# with-test-env.sh [--mdns] -- CMD [ARGS...]
# Runs CMD inside a throwaway desktop test environment on a headless Debian 12 machine (as root):
#   * Xvfb on a free display (DISPLAY exported)
#   * a private D-Bus session bus (DBUS_SESSION_BUS_ADDRESS exported)
#   * gnome-keyring-daemon (Secret Service) with an unlocked, empty "login" keyring
#   * with --mdns: two avahi-daemons in two network namespaces joined by a veth pair
#       host A (10.231.0.1, netns vtest_a) is "this machine": DBUS_SYSTEM_BUS_ADDRESS points at its bus
#       host B (10.231.0.2, netns vtest_b) is a peer:        PEER_DBUS_SYSTEM_BUS_ADDRESS points at its bus
#     mDNS traffic never leaves the two namespaces (no multicast on the machine's real interface).
# Every daemon is started here and stopped here by its PID; CMD's exit code is returned.
set -euo pipefail

TAG=${VANTLE_TEST_TAG:-$$}
NS_A="vt${TAG}a"; NS_B="vt${TAG}b"

MDNS=0
if [[ "${1:-}" == "--mdns" ]]; then MDNS=1; shift; fi
[[ "${1:-}" == "--" ]] && shift
[[ $# -gt 0 ]] || { echo "usage: $0 [--mdns] -- CMD..." >&2; exit 2; }

T=$(mktemp -d /tmp/testenv.XXXXXX)
PIDS=()          # stopped in reverse order
NETNS=()
log() { echo "[test-env] $*" >&2; }

cleanup() {
  local rc=$?
  for ((i=${#PIDS[@]}-1; i>=0; i--)); do kill "${PIDS[i]}" 2>/dev/null || true; done
  for ((i=${#PIDS[@]}-1; i>=0; i--)); do
    for _ in $(seq 1 50); do kill -0 "${PIDS[i]}" 2>/dev/null || break; sleep 0.1; done
    kill -9 "${PIDS[i]}" 2>/dev/null || true
  done
  for n in "${NETNS[@]}"; do ip netns del "$n" 2>/dev/null || true; done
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
env -u DISPLAY dbus-daemon --session --nofork --nopidfile --address="unix:path=$T/session_bus" \
  --print-address=3 3>"$T/session.addr" 2>"$T/session-bus.log" &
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

# ---- mDNS: avahi in two network namespaces ---------------------------------
if [[ $MDNS == 1 ]]; then
  mkdir -p /run/avahi-daemon   # mount point; each daemon gets a private tmpfs over it
  ip netns add "$NS_A"; NETNS+=("$NS_A")
  ip netns add "$NS_B"; NETNS+=("$NS_B")
  ip link add "${NS_A}v" type veth peer name "${NS_B}v"
  ip link set "${NS_A}v" netns "$NS_A"
  ip link set "${NS_B}v" netns "$NS_B"
  ip -n "$NS_A" addr add 10.231.0.1/24 dev "${NS_A}v"
  ip -n "$NS_B" addr add 10.231.0.2/24 dev "${NS_B}v"
  for h in a b; do
    ns="vt${TAG}$h"
    ip -n "$ns" link set lo up
    ip -n "$ns" link set "${ns}v" up
    cat >"$T/sysbus-$h.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$T/sysbus-$h</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/> <allow own="*"/>
    <allow send_type="method_call"/> <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/> <allow receive_type="method_return"/>
    <allow receive_type="error"/> <allow receive_type="signal"/>
  </policy>
</busconfig>
EOF
    dbus-daemon --config-file="$T/sysbus-$h.conf" --nofork --nopidfile --print-address=3 \
      3>"$T/sysbus-$h.addr" 2>"$T/sysbus-$h.log" &
    PIDS+=($!)
    wait_for 10 "system bus $h" test -s "$T/sysbus-$h.addr"
    cat >"$T/avahi-$h.conf" <<EOF
[server]
host-name=vtest-$h
domain-name=local
use-ipv4=yes
use-ipv6=no
allow-interfaces=${ns}v
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
publish-aaaa-on-ipv4=no
EOF
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$T/sysbus-$h" ip netns exec "$ns" sh -c \
      'mount -t tmpfs tmpfs /run/avahi-daemon && exec avahi-daemon --no-drop-root --no-chroot --no-rlimits -f "$1"' \
      sh "$T/avahi-$h.conf" >"$T/avahi-$h.log" 2>&1 &
    PIDS+=($!)
    wait_for 15 "avahi $h" grep -q 'Server startup complete' "$T/avahi-$h.log"
  done
  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$T/sysbus-a"
  export VANTLE_TEST_NETNS_A="$NS_A" VANTLE_TEST_NETNS_B="$NS_B"
  export PEER_DBUS_SYSTEM_BUS_ADDRESS="unix:path=$T/sysbus-b"
  log "avahi ready: this host vtest-a.local (10.231.0.1), peer vtest-b.local (10.231.0.2)"
fi

# ---- run the tests ---------------------------------------------------------
export NO_AT_BRIDGE=1
export TEST_ENV_DIR="$T"
set +e
"$@"
rc=$?
set -e
log "command exited with $rc"
exit $rc
