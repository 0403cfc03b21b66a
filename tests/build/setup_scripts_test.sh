#!/usr/bin/env bash
# The set-up never harms the machine: scripts/install-deps.sh runs against
# stand-ins for apt-get, apt-cache, dpkg, dpkg-query and sudo that log what
# they are asked, on a bare Debian 12 and a bare Debian 13 (their clang and
# sound server as the distributions have them) and on a machine with all
# installed. Every apt-get that changes the machine waits for the lock,
# none may remove a package, the sound server itself is never installed,
# and the demo's set-up asks for no test tool. Then every script in the
# tree is read for a command that removes a package or an apt-get of its
# own.
# Arguments: source-dir
set -u
source=$1
. "$(dirname "$0")/../support/cli_checks.sh"

fake=$dir/bin
mkdir -p "$fake"
log=$dir/calls.log
# Stand-ins: each logs its arguments one a line, "--" between calls.
cat >"$fake/apt-get" <<'EOF'
#!/usr/bin/env bash
printf 'apt-get' >>"$FAKE_LOG"; printf ' %q' "$@" >>"$FAKE_LOG"; echo >>"$FAKE_LOG"
for a in "$@"; do [ "$a" = satisfy ] && [ "$1" = -s ] && echo "Inst libfftw3-single3 (3.3.10-1 Debian)"; done
exit 0
EOF
cat >"$fake/apt-cache" <<'EOF'
#!/usr/bin/env bash
package=${*: -1}
case $package in
  clang) echo "Package: clang"; echo "Depends: clang-$FAKE_CLANG (>= $FAKE_CLANG~)" ;;
  libclang-rt-"$FAKE_CLANG"-dev) echo "Package: $package" ;;
  libclang-rt-*) exit 100 ;;
  pulseaudio) echo "Package: pulseaudio"
    echo "Depends: libc6 (>= 2.34), libfftw3-single3 (>= 3.3.5), libasound2-plugins, pulseaudio-utils" ;;
  *) echo "Package: $package" ;;
esac
EOF
cat >"$fake/dpkg-query" <<'EOF'
#!/usr/bin/env bash
package=${*: -1}
case " $FAKE_INSTALLED " in
  *" $package "* | *" all "*) ;;
  *) exit 1 ;;
esac
case $2 in
  *Status*) echo "install ok installed" ;;
  *Depends*) [ "$package" = clang ] && echo "clang-$FAKE_CLANG (>= $FAKE_CLANG~)" ;;
esac
EOF
cat >"$fake/dpkg" <<'EOF'
#!/usr/bin/env bash
printf 'dpkg' >>"$FAKE_LOG"; printf ' %q' "$@" >>"$FAKE_LOG"; echo >>"$FAKE_LOG"
EOF
cat >"$fake/sudo" <<'EOF'
#!/usr/bin/env bash
exec "$@"
EOF
chmod +x "$fake"/*

set_up() {  # clang version, installed packages ("all", or names), then the options
  local clang=$1 installed=$2
  shift 2
  : >"$log"
  FAKE_LOG=$log FAKE_CLANG=$clang FAKE_INSTALLED=$installed PATH=$fake:$PATH \
    "$source/scripts/install-deps.sh" "$@" >"$dir/out.log" 2>&1
}
changes() { grep -E '^apt-get' "$log" | grep -vE '^apt-get( -[^ ]+)* -s '; }
asked_for() { changes | grep -E ' (install|satisfy) ' | grep -qE "(^| )$1( |\$)"; }
every_change_is_safe() {
  local line ok=0
  while read -r line; do
    case $line in *"-o DPkg::Lock::Timeout="[0-9]*) ;; *) echo "no lock wait: $line"; ok=1 ;; esac
    case $line in
      *" install "* | *" satisfy "*)
        case $line in *" --no-remove"*) ;; *) echo "may remove: $line"; ok=1 ;; esac ;;
    esac
    case $line in *" remove "* | *" purge "* | *" autoremove "* | *--auto-remove*)
      echo "removes: $line"; ok=1 ;;
    esac
  done < <(changes)
  return $ok
}

for debian in "12 14" "13 19"; do
  read -r release clang <<<"$debian"
  if set_up "$clang" "" --tests --fuzz --deb --windows; then
    check "Debian $release, bare: the set-up succeeds" true
  else
    cat "$dir/out.log"
    check "Debian $release, bare: the set-up succeeds" false
  fi
  check "Debian $release: it installs something (the stand-ins are used)" eval 'changes | grep -q " install "'
  check "Debian $release: every apt-get waits for the lock and none may remove a package" every_change_is_safe
  check "Debian $release: libFuzzer's runtime is clang $clang's" asked_for "libclang-rt-$clang-dev"
  check "Debian $release: the sound server itself is never installed" eval '! asked_for pulseaudio'
  check "Debian $release: its libraries are, from its dependency line" \
    eval 'changes | grep " satisfy " | grep -q libfftw3-single3'
  check "Debian $release: GNU parallel is among the test tools" asked_for parallel
done

set_up 14 "" || cat "$dir/out.log"
check "the demo's set-up installs the build's packages" asked_for cmake
for tool in libgtest-dev clang strace pulseaudio pulseaudio-utils sox parallel; do
  check "the demo's set-up does not install $tool" eval '! asked_for $tool'
done
check "the demo's set-up is safe too" every_change_is_safe

set_up 14 all --tests --fuzz --windows || cat "$dir/out.log"
check "with everything installed nothing is run (not even an update)" test ! -s "$log"

if set_up 14 "" --help; then help_status=0; else help_status=$?; fi
check "--help exits 0 and runs nothing" eval 'test "$help_status" -eq 0 && test ! -s "$log"'
for option in --tests --fuzz --deb --bench --docs --windows --arm --fresh-root; do
  check "--help lists $option" grep -qE "^  $option " "$dir/out.log"
done
if set_up 14 "" --no-such-option; then help_status=0; else help_status=$?; fi
check "an unknown option exits 2 and points to --help" \
  eval 'test "$help_status" -eq 2 && grep -qF -- "--help" "$dir/out.log"'

# No script removes a package or runs apt-get on its own but to download.
scripts=$(cd "$source" && git ls-files -- '*.sh' .ci/run 2>/dev/null ||
  find scripts tests bench .ci -name '*.sh' -o -name run)
removing='apt(-get)? +([^ ]+ +)*(remove|purge|autoremove)|--auto-remove|dpkg +(-r|-P|--remove|--purge)\b'
for script in $scripts; do
  [ "$script" = tests/build/setup_scripts_test.sh ] && continue
  check "$script removes no package" eval '! grep -nE "$removing" "$source/$script"'
  # The fresh-root test installs the built packages into the root it made,
  # never on this machine.
  if [ "$script" != scripts/install-deps.sh ] && [ "$script" != scripts/test-fresh-root.sh ]; then
    check "$script leaves installing to install-deps.sh" \
      eval '! grep -vE "^ *#" "$source/$script" | grep -nE "apt(-get)? +([^ ]+ +)*(install|satisfy|upgrade)"'
  fi
done

finish
