#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; does nothing when
# they are all present. Runs as root on a Debian machine (apt-get).
set -euo pipefail

packages=(
  # the interpreter the modules are built for, its headers and the libraries they call
  python3 python3-dev python3-pandas python3-numpy python3-scipy python3-statsmodels python3-dateutil
  # the driver with its C codec: without it every stored element is decoded in Python
  python3-pymongo python3-bson-ext python3-pymongo-ext
  # the tests
  python3-pytest python3-mongomock libgtest-dev
  # the build (ccache is optional to CMake but makes rebuilds fast)
  cmake make g++ ccache pybind11-dev
  # make format (git lists the sources)
  clang-format git
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
