#!/usr/bin/env bash
# Unpacks the distribution's ALSA packages for another architecture into a
# folder, for a cross build to compile, link and run against:
#   scripts/arm-sysroot.sh arm64|armhf <folder>
# apt works on lists and a cache of the folder's own, so the machine's
# package state is not touched and no foreign architecture is added.
set -euo pipefail
arch=$1
root=$2
apt_dir=$root.apt
# ALSA, and for the recorder's tests through a PulseAudio server ALSA's
# pulse plugin with the PulseAudio client library and what that links
# (the C and C++ runtimes are the cross compilers' own). Where Debian 13
# renamed a package (64-bit time_t, a new soname), "13's name|12's name":
# the first one the lists hold is taken.
wanted=("libasound2t64|libasound2" libasound2-dev
  libasound2-plugins libpulse0 libasyncns0 libbsd0 libcap2 libdbus-1-3 "libflac14|libflac12"
  libgcrypt20 libgpg-error0 liblz4-1 liblzma5 libmd0 libmp3lame0 "libmpg123-0t64|libmpg123-0"
  libogg0 libopus0 libsndfile1 libsystemd0 libvorbis0a libvorbisenc2 libx11-6 libx11-xcb1
  libxau6 libxcb1 libxdmcp6 libzstd1)

# The target's C and C++ runtimes as the distribution packages them, each
# unpacked whole into a folder of its own under debian-packages/ and with
# its control files: no search path leads there. They tell dpkg-shlibdeps
# which of the target's packages, from which version, a packaged binary
# needs; the cross compilers' own copies belong to packages of other names.
runtimes=(libc6 libgcc-s1 libstdc++6)

mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$root"
: >"$apt_dir/status"
apt_options=(-q -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
  -o "Dir::State::Status=$apt_dir/status" -o "APT::Architecture=$arch"
  -o "APT::Architectures::=$arch" -o "APT::Sandbox::User=root")
apt-get "${apt_options[@]}" update >/dev/null
# The names the lists hold, of all those asked for (apt-cache shows each it
# has, and only complains about the others).
listed=" $(apt-cache "${apt_options[@]}" show --no-all-versions ${wanted[*]//|/ } 2>/dev/null |
  sed -n 's/^Package: //p' | tr '\n' ' ' || true) "
packages=() missing=()
for choices in "${wanted[@]}"; do
  found=
  for name in ${choices//|/ }; do
    case $listed in *" $name "*) found=$name; break ;; esac
  done
  if [ -n "$found" ]; then packages+=("$found"); else missing+=("${choices//|/ or }"); fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "arm-sysroot.sh: the $arch package lists have no ${missing[*]}" >&2
  exit 1
fi
(cd "$apt_dir" && apt-get "${apt_options[@]}" download "${packages[@]}")
for deb in "$apt_dir"/*.deb; do
  dpkg-deb -x "$deb" "$root"
done
mkdir -p "$apt_dir/runtimes"
(cd "$apt_dir/runtimes" && apt-get "${apt_options[@]}" download "${runtimes[@]}")
for package in "${runtimes[@]}"; do
  unpacked=$root/debian-packages/$package
  rm -rf "$unpacked"
  mkdir -p "$unpacked"
  dpkg-deb -x "$apt_dir/runtimes/${package}"_*.deb "$unpacked"
  dpkg-deb -e "$apt_dir/runtimes/${package}"_*.deb "$unpacked/DEBIAN"
done
rm -rf "$apt_dir"
