#!/usr/bin/env bash
# A small routed network in network namespaces for the route-trace tests and benchmarks:
#   client (198.18.1.2) - router 1 (198.18.1.1 / 198.18.2.1) - router 2 (198.18.2.2 / 198.18.3.1) - target (198.18.3.2)
# The addresses (198.18.0.0/15, set aside for test networks) exist only inside these namespaces.
# Router 1 answers "host unreachable" for 198.19.9.0/24.
#   netns_route.sh up TAG      creates vv<TAG>c, vv<TAG>r1, vv<TAG>r2, vv<TAG>t (prints OK)
#   netns_route.sh silent TAG  router 2 stops sending time-exceeded reports
#   netns_route.sh quiet TAG   the target's system stops answering echo requests itself
#   netns_route.sh down TAG    removes them
set -u
cmd="$1"
tag="$2"
c="vv${tag}c"; r1="vv${tag}r1"; r2="vv${tag}r2"; t="vv${tag}t"
nsx() { ip netns exec "$1" "${@:2}"; }

down() {
  for n in "$c" "$r1" "$r2" "$t"; do ip netns del "$n" 2>/dev/null; done
  return 0
}

up() {
  set -e
  for n in "$c" "$r1" "$r2" "$t"; do ip netns add "$n"; nsx "$n" ip link set lo up; done
  # One veth pair per link, made in the client and moved to its other end.
  ip -n "$c" link add e0 type veth peer name e1 netns "$r1"
  ip -n "$r1" link add e2 type veth peer name e3 netns "$r2"
  ip -n "$r2" link add e4 type veth peer name e5 netns "$t"
  ip -n "$c" addr add 198.18.1.2/24 dev e0
  ip -n "$r1" addr add 198.18.1.1/24 dev e1
  ip -n "$r1" addr add 198.18.2.1/24 dev e2
  ip -n "$r2" addr add 198.18.2.2/24 dev e3
  ip -n "$r2" addr add 198.18.3.1/24 dev e4
  ip -n "$t" addr add 198.18.3.2/24 dev e5
  ip -n "$c" link set e0 up
  ip -n "$r1" link set e1 up
  ip -n "$r1" link set e2 up
  ip -n "$r2" link set e3 up
  ip -n "$r2" link set e4 up
  ip -n "$t" link set e5 up
  ip -n "$c" route add default via 198.18.1.1
  ip -n "$r1" route add 198.18.3.0/24 via 198.18.2.2
  ip -n "$r1" route add unreachable 198.19.9.0/24
  ip -n "$r2" route add default via 198.18.2.1
  ip -n "$t" route add default via 198.18.3.1
  for n in "$r1" "$r2"; do nsx "$n" sysctl -qw net.ipv4.ip_forward=1; done
  for n in "$c" "$r1" "$r2" "$t"; do
    nsx "$n" sysctl -qw net.ipv4.icmp_ratelimit=0
    nsx "$n" sysctl -qw net.ipv4.icmp_msgs_per_sec=100000 net.ipv4.icmp_msgs_burst=100000 2>/dev/null || true
  done
  # The client may also use ping sockets (for the tests of that path).
  nsx "$c" sysctl -qw net.ipv4.ping_group_range="0 2147483647"
  echo OK
}

case "$cmd" in
  up) down; up || { down; exit 1; } ;;
  silent)
    # A classic BPF filter in direct-action mode: ICMP (protocol 1 at byte 23 of the frame) of
    # type 11 (byte 34) is dropped (2), everything else passes (0).
    ip netns exec "$r2" tc qdisc add dev e3 clsact
    ip netns exec "$r2" tc filter add dev e3 egress protocol ip prio 1 bpf da \
      bytecode '6,48 0 0 23,21 0 3 1,48 0 0 34,21 0 1 11,6 0 0 2,6 0 0 0'
    ;;
  quiet) ip netns exec "$t" sysctl -qw net.ipv4.icmp_echo_ignore_all=1 ;;
  down) down ;;
esac
