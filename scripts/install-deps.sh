#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Idempotent and quiet
# when nothing is missing; refreshes the package lists once before installing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libgcrypt20-dev libargon2-dev libsodium-dev librust-blake3-dev
  libisal-dev libzstd-dev libfmt-dev libboost1.81-dev
  libcurl4-openssl-dev libpugixml-dev libcpp-httplib-dev apache2
  nlohmann-json3-dev libfuse3-dev fuse3 gocryptfs cryfs
  zlib1g-dev libzip-dev unzip
)

missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
  echo "install-deps: missing packages (${missing[*]}); run as root" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
