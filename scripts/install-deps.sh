#!/usr/bin/env bash
# Installs every Debian package the build and the tests need, then the browser tests' npm
# packages as pinned by their lock file. Idempotent and quiet when nothing is missing; refreshes
# the package lists once before installing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libgcrypt20-dev libargon2-dev libsodium-dev librust-blake3-dev
  libisal-dev libzstd-dev libfmt-dev libboost1.81-dev
  libcurl4-openssl-dev libpugixml-dev libcpp-httplib-dev apache2
  nlohmann-json3-dev libfuse3-dev fuse3 gocryptfs cryfs
  libcbor-dev python3-fido2 libpng-dev
  zlib1g-dev libzip-dev unzip libbrotli-dev
  libsystemd-dev libjemalloc-dev
)
# Installed with what they recommend: the browser tests' chromium, with its fonts and sandbox
# helper, as it is known to run headless here.
with_recommends=(chromium)
# The build draws the page's icons with Node.js, and npm installs the pinned icon and browser
# test packages: Debian's own when the machine has no npm of its own.
command -v npm >/dev/null || packages+=(nodejs npm)

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

missing=()
for pkg in "${packages[@]}"; do installed "$pkg" || missing+=("$pkg"); done
missing_recommending=()
for pkg in "${with_recommends[@]}"; do installed "$pkg" || missing_recommending+=("$pkg"); done

if ((${#missing[@]} + ${#missing_recommending[@]} > 0)); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "install-deps: missing packages (${missing[*]} ${missing_recommending[*]}); run as root" >&2
    exit 1
  fi
  echo "install-deps: installing ${missing[*]} ${missing_recommending[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  if ((${#missing[@]} > 0)); then
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
  if ((${#missing_recommending[@]} > 0)); then
    apt-get install -y -qq "${missing_recommending[@]}" >/dev/null
  fi
fi

# The browser tests' packages, exactly as the lock file pins them, without install scripts (no
# browser download: the tests drive Debian's chromium). The browser tests need Node.js 20 or
# later; a copy of the lock file beside the packages tells that they are current.
browser=tests/browser
if ! cmp -s "$browser/package-lock.json" "$browser/node_modules/.velmora-lock" 2>/dev/null; then
  echo "install-deps: installing the browser tests' npm packages"
  (cd "$browser" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null)
  cp "$browser/package-lock.json" "$browser/node_modules/.velmora-lock"
fi
