#!/usr/bin/env bash
# Installs what the build and the tests need (only what is missing), then configures
# and builds. Idempotent. Environment: BUILD_DIR (default ./build), BUILD_TYPE,
# MRV_CMAKE_ARGS (extra configure arguments).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}

packages=(
  # build tools
  build-essential cmake ninja-build pkg-config ccache openssl
  # libraries
  libssl-dev libxml2-dev libxmlsec1-dev libcurl4-openssl-dev zlib1g-dev
  libfreetype-dev libharfbuzz-dev libgif-dev libjpeg62-turbo-dev libpng-dev libjsoncpp-dev
  nlohmann-json3-dev libpugixml-dev libutfcpp-dev libpcsclite-dev libp11-kit-dev
  fonts-freefont-ttf
  # tests and outside checkers
  softhsm2 opensc pcscd vsmartcard-vpcd qpdf poppler-utils xmlsec1 libgtest-dev libgmock-dev libbenchmark-dev
  # OCSP responses and tokens made at a shifted clock
  faketime
  # HTTP and time-stamp peers (tests/peers)
  python3 tinyproxy curl
  # PAdES tests: NSS databases for pdfsig (certutil, pk12util)
  libnss3-tools
)
# Tools the tests run; on CI (CI=true) a test whose tool is missing fails.
packages+=(valgrind)
# XML signatures: xmllint judges canonical forms and schemas
packages+=(libxml2-utils)
# XML schemas: unzip takes the W3C schema out of Debian's libxml-security-java for a cross-check
packages+=(unzip)
# Password entries of a test's own for a child program (home folder look-ups)
packages+=(libnss-wrapper)
# Whole-process benchmarks: GNU time counts a peer's or host's peak resident size and faults
packages+=(time)
# Fuzz seeds of the image decoders: cjpeg writes the JPEG files, gifbuild the GIF files
packages+=(libjpeg-turbo-progs giflib-tools)
# The fuzz build: clang with its libFuzzer and sanitizer runtimes
case " ${MRV_CMAKE_ARGS:-} " in
  *-DMRV_FUZZ=ON*) packages+=(clang libclang-rt-dev) ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=(); [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# shellcheck disable=SC2086
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" ${MRV_CMAKE_ARGS:-}
cmake --build "$build" --parallel "$(nproc)"
