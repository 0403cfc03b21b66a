#!/usr/bin/env bash
# Runs the README's commands as a new user does, on a fresh minimal Debian:
#   scripts/test-fresh-root.sh bookworm|trixie
# debootstrap makes a minbase root (plus git) in build-fresh-root/SUITE/ from
# the Debian mirror this machine's own apt sources name; the project's HEAD
# is cloned into its /root/p (mode 700, as Debian makes every home folder),
# and each step runs there as root in a clean environment without LANG:
#   scripts/demo.sh, scripts/test.sh, scripts/test-windows.sh,
#   scripts/test-arm.sh, scripts/package.sh, apt install of the packages,
#   and the installed command on the demo's file.
# Every step runs in a mount and PID namespace of its own whose root is the
# new system (pivot_root, not chroot, so the tests can still make user
# namespaces): its /proc, /sys, /dev and /dev/shm go away with the namespace
# and every process left in it is killed when the step ends, whatever ends
# it. Each step's exit status and time are reported, a step that fails does
# not stop the later ones, and any line of apt-get's taking a package off fails
# the run. All steps together may take FRESH_ROOT_MINUTES (default 45); a
# step still running then is ended, and the steps after it fail unrun. Each
# step's output goes to build-fresh-root/SUITE.logs/STEP.log (and to the
# terminal with FRESH_ROOT_VERBOSE=1); a failing step's last lines are shown.
# The root is removed at the end unless FRESH_ROOT_KEEP=1.
set -uo pipefail
cd "$(dirname "$0")/.."
project=$PWD

case ${1:-} in
  bookworm | trixie) suite=$1 ;;
  -h | --help)
    sed -n '2,/^set /{/^set /d;s/^# \{0,1\}//;p}' "$0"
    exit 0 ;;
  *) echo "usage: scripts/test-fresh-root.sh bookworm|trixie" >&2; exit 2 ;;
esac
if [ "$(id -u)" -ne 0 ]; then
  echo "test-fresh-root.sh: debootstrap and the namespaces need root" >&2
  exit 2
fi
scripts/install-deps.sh --fresh-root || exit 1

# The mirror of the machine's own Debian sources (not its security or
# third-party ones): the first archive apt's policy labels plain "Debian".
mirror=$(apt-cache policy | awk '
  /^ *[0-9]+ [a-z]+:\/\// { uri = $2; next }
  /^ *release / && uri != "" && /l=Debian,/ { print uri; exit }
  { uri = "" }')
if [ -z "$mirror" ]; then
  echo "test-fresh-root.sh: no Debian mirror in this machine's apt sources" >&2
  exit 1
fi

root=$project/build-fresh-root/$suite
logs=$project/build-fresh-root/$suite.logs
under_root() { grep -q " $root[/ ]" /proc/self/mounts || grep -q " $root\$" /proc/self/mounts; }
if under_root; then
  echo "test-fresh-root.sh: something is mounted under $root; not touching it" >&2
  exit 1
fi
rm -rf "$root" "$logs"
mkdir -p "$root" "$logs"

results=()
failed=false
started=$SECONDS
deadline=$((SECONDS + ${FRESH_ROOT_MINUTES:-45} * 60))
report() {  # step name, exit status, seconds
  local line
  line=$(printf '%-24s exit %3d  %5d s' "$1" "$2" "$3")
  results+=("$line")
  echo "== $line"
  [ "$2" -eq 0 ] || failed=true
}

# The step's command in the new root, in a mount and PID namespace of its
# own, as root in a clean environment, from /root/p.
in_root() {  # limit in seconds, then the command
  local seconds=$1
  shift
  timeout --kill-after=30 "$seconds" \
    unshare --mount --pid --fork --propagation private -- bash -euc '
      root=$1; shift
      mount --bind "$root" "$root"
      mount -t proc proc "$root/proc"
      mount -t sysfs sysfs "$root/sys"
      mount --rbind /dev "$root/dev"
      mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
      mkdir -p "$root/.old-root"
      cd "$root"
      pivot_root . .old-root
      cd /
      umount -l /.old-root
      rmdir /.old-root
      exec env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        TERM=dumb bash -c "cd /root/p && $1" </dev/null' sh "$root" "$*"
}

step() {  # name, then the command
  local name=$1
  shift
  local log=$logs/$name.log begin=$SECONDS status
  echo "== $name: $*"
  if [ $SECONDS -ge $deadline ]; then
    echo "not run: the ${FRESH_ROOT_MINUTES:-45} minutes are over" | tee "$log"
    report "$name" 124 0
    return
  fi
  if [ "${FRESH_ROOT_VERBOSE:-0}" = 1 ]; then
    in_root $((deadline - SECONDS)) "$@" 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
  else
    in_root $((deadline - SECONDS)) "$@" >"$log" 2>&1
    status=$?
    if [ $status -ne 0 ]; then
      grep -E 'FAILED|\*\*\*(Failed|Timeout|Exception)|[Ee]rror' "$log" | tail -n 40
      echo "-- the last lines of $log:"
      tail -n 25 "$log"
    fi
  fi
  [ $status -eq 124 ] && echo "ended: the ${FRESH_ROOT_MINUTES:-45} minutes are over"
  report "$name" "$status" $((SECONDS - begin))
}

echo "== debootstrap $suite from $mirror into $root"
begin=$SECONDS
debootstrap --variant=minbase --include=git "$suite" "$root" "$mirror" \
  >"$logs/debootstrap.log" 2>&1
status=$?
[ $status -eq 0 ] || tail -n 20 "$logs/debootstrap.log"
report debootstrap $status $((SECONDS - begin))
if [ $status -eq 0 ]; then
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  # No service of a package starts inside the root.
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod 755 "$root/usr/sbin/policy-rc.d"
  begin=$SECONDS
  chmod 700 "$root/root"
  git clone -q "$project" "$root/root/p" && chmod 700 "$root/root/p"
  report clone $? $((SECONDS - begin))
fi

if ! $failed; then
  step demo scripts/demo.sh
  step test scripts/test.sh
  step test-windows scripts/test-windows.sh
  step test-arm scripts/test-arm.sh
  step package scripts/package.sh
  step install 'apt-get install -y ./build-package/packages/*.deb'
  step installed-command 'wavfilteriir filter build-demo/demo/tones.wav /tmp/tones-lowpass.wav &&
    cmp /tmp/tones-lowpass.wav build-demo/demo/tones-lowpass.wav && echo "the same bytes as the demo'"'"'s"'
fi

# No step may take a package off the root.
removals=$(grep -HE '^(The following packages will be REMOVED|Removing |Remv )' "$logs"/*.log)
if [ -n "$removals" ]; then
  echo "== packages were removed:"
  echo "$removals"
  failed=true
fi

echo "== $suite, $((SECONDS - started)) s in all:"
printf '  %s\n' "${results[@]}"
if [ "${FRESH_ROOT_KEEP:-0}" != 1 ] && ! under_root; then
  rm -rf "$root"
fi
if $failed; then
  echo "FAILED on a fresh $suite root (logs in $logs/)"
  exit 1
fi
echo "passed on a fresh $suite root"
