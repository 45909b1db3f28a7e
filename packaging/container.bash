# A throwaway container booted with systemd (systemd-nspawn), for the packaging tests, which
# source this file. Needs root and systemd-nspawn.
#
#   boot_container LOG NSPAWN_OPTION...   boots it in the background and waits until systemd runs;
#                                         fails, saying why in $container_failure, when it cannot
#   inside COMMAND...                     runs a command in it, as root
#   power_off_container                   stops it (also on the way out: an EXIT trap calls it)

container_pid=
container_leader=
container_failure=

inside() { nsenter --target "$container_leader" --mount --uts --ipc --net --pid -- "$@"; }

# Starts systemd in the container and waits, for 30 s at most, until it is running (or degraded:
# the container lacks some of a machine's units). When it does not come up, which is the machine's
# doing (a sandbox that denies what systemd-nspawn needs), it fails, saying why in
# $container_failure.
boot_container() {  # log nspawn_option...
  local log=$1 state= i
  shift
  setsid systemd-nspawn --quiet --register=no --keep-unit "$@" \
    --boot -- systemd.unit=basic.target systemd.firstboot=off </dev/null >"$log" 2>&1 &
  container_pid=$!
  for ((i = 0; i < 300; i++)); do
    if ! kill -0 "$container_pid" 2>/dev/null; then
      container_pid=
      container_failure="systemd-nspawn could not start a container here: $(tail -n 3 "$log")"
      return 1
    fi
    container_leader=$(pgrep -P "$container_pid" | head -n 1 || true)
    if [ -n "$container_leader" ]; then
      state=$(inside systemctl is-system-running 2>/dev/null || true)
      [[ $state == running || $state == degraded ]] && return 0
    fi
    sleep 0.1
  done
  container_failure="the container did not boot in 30 s: $(tail -n 3 "$log")"
  return 1
}

power_off_container() {
  local i
  [ -n "$container_pid" ] || return 0
  kill -TERM "$container_pid" 2>/dev/null || true  # powers the container off
  for ((i = 0; i < 150; i++)); do kill -0 "$container_pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$container_pid" 2>/dev/null || true
  wait "$container_pid" 2>/dev/null || true
  container_pid=
}

# Waits, bounded, for a check: 10 s at most.
eventually() { local i; for ((i = 0; i < 100; i++)); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done; return 1; }

# GET PATH from the HTTP server on a Unix socket, inside, as the user and group given ("-" for
# root); the body on standard output, status 1 when the server cannot be reached or answers
# anything but 200. Perl, since a fresh Debian root has no curl.
socket_get() {  # user group socket path
  local user=$1 group=$2
  shift 2
  local as=()
  [ "$user" = - ] || as=(setpriv --reuid="$user" --regid="$group" --init-groups)
  inside "${as[@]}" perl -MIO::Socket::UNIX -e '
    my $s = IO::Socket::UNIX->new(Peer => $ARGV[0]) or exit 1;
    print $s "GET $ARGV[1] HTTP/1.0\r\n\r\n";
    local $/; my $answer = <$s> // exit 1;
    my ($head, $body) = split /\r\n\r\n/, $answer, 2;
    $head =~ m{^HTTP/1\.[01] 200 } or exit 1;
    print $body;' "$@"
}
