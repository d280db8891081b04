#!/usr/bin/env bash
# Hosts built against an installed library whose tree was moved after the install: the build
# is installed into a scratch prefix, the tree is moved to a folder with spaces, '#', '%' and
# a non-ASCII letter in its name, and there examples/mrv_sign.c is built once with
# `pkg-config --cflags --libs morvaneext` and once by examples/cmake-host
# (find_package(MorvaneExt), MorvaneExt::MorvaneExt), and tests/install/vintral_host with
# MorvaneExt::Vintral. The main job (scripts/run.sh, MRV_SIGN_HOST) runs with each mrv_sign;
# the loader's own trace must show that it started the moved libMorvaneExt.so and
# libVintral.so. The package files must name no path of the build, the sources or the prefix
# of the install, and find_package must take a request of the package's major version up to
# its own version, and no other.
# With a libdir (lib/x86_64-linux-gnu), the install is that of a scratch configuration of the
# sources with that CMAKE_INSTALL_LIBDIR, which installs the build's libraries: a libdir
# changes nothing in them (their run path is $ORIGIN), so they are not compiled again; and
# that configuration with an absolute libdir must fail.
# Usage: examples_installed_hosts.sh <source folder> <build folder> <version> [libdir]
set -euo pipefail
root=$1
build=$2
version=$3
libdir=${4:-}
# Nothing from the caller's environment may lead a host or a search to another library.
unset LD_LIBRARY_PATH LD_PRELOAD PKG_CONFIG_PATH PKG_CONFIG_LIBDIR CMAKE_PREFIX_PATH MorvaneExt_DIR
work=$(mktemp -d "${TMPDIR:-/tmp}/mrv-installed-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

installer=$build
if [ -n "$libdir" ]; then
  installer=$work/configured
  cmake -S "$root" -B "$installer" -G Ninja -DCMAKE_INSTALL_LIBDIR="$libdir" -DMRV_TESTS=OFF -DMRV_BENCH=OFF \
    >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
  cp -P "$build"/libMorvaneExt.so* "$build"/libVintral.so* "$installer/"
else
  libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
fi
prefix=$work/prefix
cmake --install "$installer" --prefix "$prefix" >/dev/null
# No '[' or ']': CMake's target file reads its per-configuration files through a glob, which
# takes them as a pattern.
moved="$work/moved tree #1 č 100%"
mv -T "$prefix" "$moved"
echo "installed with libdir $libdir, moved to $moved"
# The hosts are built in a folder with such a name too.
hosts="$work/hosts #2 ž"

package_files=("$moved/$libdir/pkgconfig/morvaneext.pc" "$moved/$libdir/cmake/MorvaneExt/"*.cmake)
[ -e "${package_files[0]}" ] && [ "${#package_files[@]}" -ge 4 ] ||
  fail "package files missing: $(cd "$moved" && find . | sort | tr '\n' ' ')"
for path in "$build" "$installer" "$root" "$prefix" "$(realpath "$build")" "$(realpath "$root")"; do
  if named=$(grep -lF -- "$path" "${package_files[@]}"); then
    fail "the package files name $path: $named"
  fi
done

# pkg-config: the version, and flags that build the host.
export PKG_CONFIG_PATH="$moved/$libdir/pkgconfig"
[ "$(pkg-config --modversion morvaneext)" = "$version" ] ||
  fail "pkg-config gives version '$(pkg-config --modversion morvaneext)', not $version"
# pkg-config escapes its output for a shell (a path with spaces stays one argument).
flags=$(pkg-config --cflags --libs morvaneext)
eval "flags=($flags)"
mkdir -p "$hosts/pkg-config-host"
cc -std=c11 -pedantic -Wall -Wextra -Werror "$root/examples/mrv_sign.c" "${flags[@]}" \
  -Wl,-rpath,"$moved/$libdir" -o "$hosts/pkg-config-host/mrv_sign"
unset PKG_CONFIG_PATH

# CMake: the package of the moved tree, found through CMAKE_PREFIX_PATH.
# cmake_host <name> <project folder>: configures and builds the project against the moved tree.
cmake_host() {
  if ! cmake -S "$2" -B "$hosts/$1" -G Ninja -DCMAKE_PREFIX_PATH="$moved" >"$hosts/$1.log" 2>&1 ||
    ! cmake --build "$hosts/$1" >>"$hosts/$1.log" 2>&1; then
    cat "$hosts/$1.log"
    fail "$1 did not build"
    return 0
  fi
  local found
  found=$(sed -n 's/^MorvaneExt_DIR:PATH=//p' "$hosts/$1/CMakeCache.txt")
  [ "$found" -ef "$moved/$libdir/cmake/MorvaneExt" ] || fail "$1 found the package in '$found'"
}
cmake_host cmake-host "$root/examples/cmake-host"
cmake_host vintral-host "$root/tests/install/vintral_host"
if [ -x "$hosts/vintral-host/vintral_host" ]; then
  answer=$(env -u DISPLAY -u WAYLAND_DISPLAY "$hosts/vintral-host/vintral_host" 2>&1) || true
  [ "$answer" = "VTL_MessageBox: 3" ] || fail "the Vintral host answered '$answer'"
fi

# The package takes a request of its major version at or below its own version alone.
# accepts <requested version>: whether find_package takes the moved package for that version.
mkdir "$work/version"
cat >"$work/version/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(VersionCheck LANGUAGES NONE)
find_package(MorvaneExt ${REQUESTED} CONFIG QUIET)
message("found=${MorvaneExt_FOUND}")
EOF
accepts() {
  local result
  result=$(cmake --fresh -S "$work/version" -B "$work/version/build" \
    -DMorvaneExt_DIR="$moved/$libdir/cmake/MorvaneExt" -DREQUESTED="$1" 2>&1) || true
  grep -qx "found=1" <<<"$result"
}
major=${version%%.*}
for requested in "$major" "$major.0" "$version"; do
  accepts "$requested" || fail "find_package($requested) did not take version $version"
done
for requested in "$((major - 1)).9" "$((major + 1))" "$((major + 1)).0" "$version.1" "$major.99"; do
  ! accepts "$requested" || fail "find_package($requested) took version $version"
done

# The main job with each host; every library the host's process started is traced.
for host in pkg-config-host cmake-host; do
  [ -x "$hosts/$host/mrv_sign" ] || continue
  mkdir "$hosts/$host/trace"
  status=0
  LD_DEBUG=libs LD_DEBUG_OUTPUT="$hosts/$host/trace/ld" MRV_SKIP_SETUP=1 BUILD_DIR="$build" \
    MRV_SIGN_HOST="$hosts/$host/mrv_sign" bash "$root/scripts/run.sh" >"$hosts/$host/run.log" 2>&1 || status=$?
  sed "s/^/  [$host] /" "$hosts/$host/run.log"
  [ "$status" -eq 0 ] && grep -q "Main job done: every check passed" "$hosts/$host/run.log" ||
    fail "$host: the main job failed (status $status)"
  for library in libMorvaneExt.so libVintral.so; do
    started=$(cat "$hosts/$host/trace"/ld.* 2>/dev/null |
      sed -n "s/.*calling init: \(.*\/$library[.0-9]*\)$/\1/p" | sort -u || true)
    [ -n "$started" ] || fail "$host: $library was not started"
    while IFS= read -r path; do
      [ -z "$path" ] || [ "$(dirname "$path")" -ef "$moved/$libdir" ] ||
        fail "$host: started $path, not the moved $library"
    done <<<"$started"
  done
done

# An absolute libdir would tie the package files to one place: configuring refuses it.
if [ "$installer" != "$build" ]; then
  status=0
  cmake -S "$root" -B "$installer" -DCMAKE_INSTALL_LIBDIR="/opt/morvane/$libdir" >"$work/absolute.log" 2>&1 ||
    status=$?
  # CMake wraps its messages: the lines are joined first.
  message=$(tr -s ' \n' ' ' <"$work/absolute.log")
  [ "$status" -ne 0 ] &&
    grep -qF "CMAKE_INSTALL_LIBDIR (/opt/morvane/$libdir) must be relative to the install prefix" <<<"$message" ||
    fail "an absolute CMAKE_INSTALL_LIBDIR was not refused (status $status): $(cat "$work/absolute.log")"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "installed hosts ($libdir): every check passed"
