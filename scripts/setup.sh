#!/usr/bin/env bash
# Installs the Debian packages Tessel needs to build, run and test, where missing.
set -euo pipefail
packages=(cmake g++ make pkg-config qt6-base-dev libimage-exiftool-perl ntfs-3g fuse3
          libgtest-dev libbenchmark-dev xvfb xauth jhead e2fsprogs util-linux dpkg-dev
          libqt6svg6 fonts-dejavu-core bc tzdata ffmpeg dosfstools fusefat
          lintian desktop-file-utils appstream shared-mime-info gzip)
# The shell completions are tried in the shells themselves.
packages+=(bash-completion zsh fish)
# The batch tests read reports back with Python's own json and csv modules; the layout check is
# Python too. CI checks the sources' layout with clang-format over git's list of files.
packages+=(python3 clang-format git)
# The fuzz targets are built with clang and libFuzzer (scripts/fuzz.sh).
packages+=(clang libfuzzer-14-dev)
# mold links the test programs of each build several times faster than ld.bfd (CMakeLists.txt).
packages+=(mold)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq || true
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
