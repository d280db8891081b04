#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds the example host against what was
# installed alone: the header from <prefix>/include, the library from <prefix>/lib. The
# pkg-config file and the CMake package are installed too (tests/examples_installed_hosts.sh
# builds hosts with them).
# Usage: check_install.sh <build folder> <example source> <library the installed one links>...
set -euo pipefail
build=$1
source=$2
shift 2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/mrv-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(cd "$prefix" && ls -d lib* | head -n 1)
for file in include/MorvaneExt.h include/Mrvx.h include/Vintral.h include/morvaneext/export.h \
  "$libdir/libMorvaneExt.so" "$libdir/libVintral.so" "$libdir/schemas" "$libdir/pkgconfig/morvaneext.pc" \
  "$libdir/cmake/MorvaneExt/MorvaneExtConfig.cmake" "$libdir/cmake/MorvaneExt/MorvaneExtConfigVersion.cmake" \
  "$libdir/cmake/MorvaneExt/MorvaneExtTargets.cmake"; do
  [ -e "$prefix/$file" ] || { echo "not installed: $file" >&2; exit 1; }
done
cc -std=c11 -pedantic -Wall -Wextra -Werror -I"$prefix/include" "$source" -L"$prefix/$libdir" -lMorvaneExt \
  -o "$prefix/mrv_sign"
# The installed host runs against the installed library (usage: exit status 2).
status=0
LD_LIBRARY_PATH="$prefix/$libdir" "$prefix/mrv_sign" >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || { echo "the installed host did not start (status $status)" >&2; exit 1; }
# ldd's output is taken whole first: grep -q stops reading at the first match, and a pipe
# from a writer that is not done would then fail (SIGPIPE) under pipefail.
loaded=$(LD_LIBRARY_PATH="$prefix/$libdir" ldd "$prefix/mrv_sign")
grep -q "$prefix/$libdir/libMorvaneExt.so" <<<"$loaded" ||
  { echo "the host did not load the installed library" >&2; exit 1; }
# The installed library still names every library it calls.
linked=$(bash "$(dirname "$0")/../tests/check_needed.sh" "$prefix/$libdir/libMorvaneExt.so" "$@") ||
  { echo "$linked" >&2; exit 1; }
echo "installed: $(cd "$prefix" && find . -type f | sort | tr '\n' ' ')"
echo "install check passed"
