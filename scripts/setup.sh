#!/usr/bin/env bash
# Installs everything the build, the tests (Linux and Windows under Wine),
# the benchmarks and the fuzzers need, on Debian 12, and prepares the Wine
# prefix the Windows tests run in.  Safe to run again: it installs only what
# is missing and leaves a ready prefix alone.
set -euo pipefail

repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  cmake g++ make
  libgtest-dev googletest libgmock-dev
  libbenchmark-dev libspdlog-dev
  g++-mingw-w64-x86-64-posix
  wine wine64
  clang-14 libclang-rt-14-dev
  strace
  pkgconf jq
  syslog-ng-core procps
)

as_root() {
  if [[ $(id -u) -eq 0 ]]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    echo "setup: need root (or sudo) to run: $*" >&2
    return 1
  fi
}

missing=()
for package in "${packages[@]}"; do
  status="$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)"
  if [[ "$status" != "install ok installed" ]]; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} > 0)); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "setup: all packages present"
fi

# ---- Wine prefix ---------------------------------------------------------
# shellcheck source=scripts/wine_env.sh
source "$repo_root/scripts/wine_env.sh"
lorvan_wine_prefix_init
