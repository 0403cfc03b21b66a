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
packages=(libasound2 libasound2-dev)

mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$root"
: >"$apt_dir/status"
apt_options=(-q -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
  -o "Dir::State::Status=$apt_dir/status" -o "APT::Architecture=$arch"
  -o "APT::Architectures::=$arch" -o "APT::Sandbox::User=root")
apt-get "${apt_options[@]}" update >/dev/null
(cd "$apt_dir" && apt-get "${apt_options[@]}" download "${packages[@]}")
for deb in "$apt_dir"/*.deb; do
  dpkg-deb -x "$deb" "$root"
done
rm -rf "$apt_dir"
