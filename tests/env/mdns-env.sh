#!/usr/bin/env bash
# mdns-env.sh -- CMD [ARGS...]    runs CMD with the variables below exported
# mdns-env.sh --serve             prints the variables as NAME=value lines, then "ready", and keeps
#                                 everything up until standard input ends (or a signal comes)
#
# Two hosts on a private link, each with its own system bus and avahi-daemon (as root):
#   host A, 10.231.0.1 in network namespace $VANTLE_TEST_NETNS_A, is "this machine":
#     DBUS_SYSTEM_BUS_ADDRESS is its bus
#   host B, 10.231.0.2 in network namespace $VANTLE_TEST_NETNS_B, is a peer:
#     PEER_DBUS_SYSTEM_BUS_ADDRESS is its bus
# mDNS traffic never leaves the two namespaces (no multicast on the machine's real interfaces).
# Names carry this script's process id, so several environments can run side by side.
# With VANTLE_MDNS_SECOND_LINK=1 a second link joins them (10.232.0.1 and .2, interfaces named
# like the first with "w" for "v").
# Every daemon is started here and stopped here by its PID. With --serve, a watchdog ends the
# environment after VANTLE_MDNS_LIFETIME seconds (default 900) even if standard input stays open.
set -euo pipefail

MODE=run
if [[ "${1:-}" == "--serve" ]]; then MODE=serve; shift; fi
[[ "${1:-}" == "--" ]] && shift
if [[ $MODE == run && $# -eq 0 ]]; then echo "usage: $0 --serve | -- CMD..." >&2; exit 2; fi
LIFETIME=${VANTLE_MDNS_LIFETIME:-900}

TAG=$$
NS_A="vtm${TAG}a"; NS_B="vtm${TAG}b"
T=$(mktemp -d /tmp/mdnsenv.XXXXXX)
PIDS=()
NETNS=()
log() { echo "[mdns-env] $*" >&2; }

cleanup() {
  local rc=$?
  trap - EXIT INT TERM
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
  log "timed out waiting for $what"
  return 1
}

# Leftovers of an earlier run whose process had this same id (killed before its clean-up).
for n in "$NS_A" "$NS_B"; do ip netns del "$n" 2>/dev/null || true; done
ip link del "${NS_A}v" 2>/dev/null || true
ip link del "${NS_A}w" 2>/dev/null || true

mkdir -p /run/avahi-daemon   # mount point; each daemon gets a private tmpfs over it
ip netns add "$NS_A"; NETNS+=("$NS_A")
ip netns add "$NS_B"; NETNS+=("$NS_B")
ip link add "${NS_A}v" type veth peer name "${NS_B}v"
ip link set "${NS_A}v" netns "$NS_A"
ip link set "${NS_B}v" netns "$NS_B"
ip -n "$NS_A" addr add 10.231.0.1/24 dev "${NS_A}v"
ip -n "$NS_B" addr add 10.231.0.2/24 dev "${NS_B}v"
LINKS=v
if [[ ${VANTLE_MDNS_SECOND_LINK:-0} == 1 ]]; then
  # A second link, so that each host sees the other's services on two interfaces.
  ip link add "${NS_A}w" type veth peer name "${NS_B}w"
  ip link set "${NS_A}w" netns "$NS_A"
  ip link set "${NS_B}w" netns "$NS_B"
  ip -n "$NS_A" addr add 10.232.0.1/24 dev "${NS_A}w"
  ip -n "$NS_B" addr add 10.232.0.2/24 dev "${NS_B}w"
  LINKS="v w"
fi
for h in a b; do
  ns="vtm${TAG}$h"
  ip -n "$ns" link set lo up
  allowed=()
  for l in $LINKS; do ip -n "$ns" link set "${ns}$l" up; allowed+=("${ns}$l"); done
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
allow-interfaces=$(IFS=,; echo "${allowed[*]}")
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
  if [[ $h == a ]]; then AVAHI_PID_A=$!; fi  # ip netns exec and sh exec the daemon: the same process
  if ! wait_for 15 "avahi $h" grep -q 'Server startup complete' "$T/avahi-$h.log"; then
    cat "$T/avahi-$h.log" >&2
    exit 1
  fi
done

export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$T/sysbus-a"
export PEER_DBUS_SYSTEM_BUS_ADDRESS="unix:path=$T/sysbus-b"
export VANTLE_TEST_NETNS_A="$NS_A" VANTLE_TEST_NETNS_B="$NS_B"
log "avahi ready: this host vtest-a.local (10.231.0.1, $NS_A), peer vtest-b.local (10.231.0.2, $NS_B)"

if [[ $MODE == serve ]]; then
  # The daemon of A too, for a test that takes it away from this private pair.
  for name in DBUS_SYSTEM_BUS_ADDRESS PEER_DBUS_SYSTEM_BUS_ADDRESS VANTLE_TEST_NETNS_A VANTLE_TEST_NETNS_B \
              AVAHI_PID_A; do
    echo "$name=${!name}"
  done
  echo ready
  deadline=$((SECONDS + LIFETIME))
  while ((SECONDS < deadline)); do
    read -r -t $((deadline - SECONDS)) _ || break
  done
  exit 0
fi

set +e
"$@"
rc=$?
set -e
exit $rc
