#!/usr/bin/env bash
# Runs the C host of the extended family (host/mrvx_host.c) in a scratch world and has outside
# tools judge what it wrote.
# Usage: run_mrvx_host.sh <mrvx_host> <mrvx_fill_store> <fixture folder>
set -euo pipefail
host=$1
fill=$2
fixtures=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/mrvx-host-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

needed=$(readelf -d "$host" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
others=$(echo "$needed" | grep -Ev '^(libMorvaneExt\.so|libc\.so|libasan\.so|libubsan\.so|libstdc\+\+\.so|libm\.so|libgcc_s\.so)' || true)
[ -z "$others" ] || fail "mrvx_host links more than libMorvaneExt: $others"

mkdir -p "$work/home" "$work/user" "$work/run" "$work/bin"
chmod 700 "$work/run"
cp /usr/share/fonts/truetype/freefont/FreeSans.ttf "$work/home/"
export HOME="$work/user" XDG_RUNTIME_DIR="$work/run" MORVANEEXT_STORE_ROOT="$work/stores" DISPLAY=:99
unset XDG_CACHE_HOME WAYLAND_DISPLAY
"$fill" "$fixtures" ee-rsa ee-ec ee-expired

# Fake dialog and opener: the open dialog picks the hashed file; the opener records its
# arguments.
head -c 100003 /dev/urandom >"$work/hashed.bin"
cat >"$work/bin/zenity" <<SCRIPT
#!/bin/sh
echo "\$@" >>"$work/zenity.args"
echo "$work/hashed.bin"
SCRIPT
cat >"$work/bin/xdg-open" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$@" >"$work/xdg-open.args.\$\$" && mv "$work/xdg-open.args.\$\$" "$work/xdg-open.args"
SCRIPT
chmod +x "$work/bin/zenity" "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"

(cd "$work" && "$host" "$work/home/" "$fixtures" "$work") || fail "mrvx_host reported failures"

# Values 1-13 against openssl.
v() { sed -n "s/^$1=//p" "$work/values.txt"; }
serial=$(openssl x509 -in "$fixtures/ee-rsa.pem" -noout -serial | cut -d= -f2)
[ "$(v 2)" = "$serial" ] || fail "serial hex $(v 2) != $serial"
[ "$(v 1)" = "$((16#$serial))" ] || fail "serial decimal $(v 1)"
fingerprint=$(openssl x509 -in "$fixtures/ee-rsa.pem" -noout -fingerprint -sha1 | cut -d= -f2 | tr -d :)
[ "$(v 10)" = "$fingerprint" ] || fail "thumbprint $(v 10) != $fingerprint"
enddate=$(date -u -d "$(openssl x509 -in "$fixtures/ee-rsa.pem" -noout -enddate | cut -d= -f2)" +%d.%m.%Y)
[ "$(v 9)" = "$enddate" ] || fail "not after $(v 9) != $enddate"
startdate=$(date -u -d "$(openssl x509 -in "$fixtures/ee-rsa.pem" -noout -startdate | cut -d= -f2)" +%d.%m.%Y)
[ "$(v 8)" = "$startdate" ] || fail "not before $(v 8) != $startdate"
[ "$(v 3)" = "Jan Novák" ] || fail "common name $(v 3)"
[ "$(v 6)" = "true" ] || fail "valid now $(v 6)"
[ "$(v 11)" = "false" ] && [ "$(v 12)" = "false" ] || fail "qualified flags $(v 11) $(v 12)"
[ "$(v 13)" = "" ] || fail "other name $(v 13)"

# The log: the form of every line.
grep -Eqv '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2},[0-9]{3} \[[0-9]+-[0-9]+\] (FATAL|ERROR|WARN |INFO |DEBUG) [^ ]+ - ' \
  "$work/home/morvaneext.log" && fail "a log line of another form: $(grep -Ev '^[0-9]{4}-' "$work/home/morvaneext.log" | head -1)"
grep -q "initialized successfully" "$work/home/morvaneext.log" || fail "no start-up line in the log"

# gzip and the file hash judged by gzip and sha256sum.
[ "$(base64 -d "$work/gzip.b64" | gzip -dc)" = "Hello, gzip!" ] || fail "gzip -dc of the gzip result"
want=$(sha256sum "$work/hashed.bin" | cut -d' ' -f1 | tr a-f A-F)
[ "$(cat "$work/hash.txt")" = "$want" ] || fail "file hash $(cat "$work/hash.txt") != $want"
# The save dialog never ran for the bad Base64: zenity ran once (the open dialog).
[ "$(wc -l <"$work/zenity.args")" = 1 ] || fail "zenity ran $(wc -l <"$work/zenity.args") times"

# The opener got one absolute path inside the private temporary folder (it may still be
# starting when the host ends).
for _ in $(seq 200); do [ -s "$work/xdg-open.args" ] && break; sleep 0.1; done
[ "$(cat "$work/xdg-open.args" 2>/dev/null)" = "$work/run/morvaneext/preview_content.pdf" ] ||
  fail "xdg-open got: $(cat "$work/xdg-open.args" 2>/dev/null)"
[ "$(stat -c %a "$work/run/morvaneext")" = 700 ] || fail "temporary folder mode $(stat -c %a "$work/run/morvaneext")"

# A host that exits without finalising ends cleanly.
"$host" "$work/home/" "$fixtures" --exit-without-finalising || fail "exit without finalising: status $?"

[ "$failures" = 0 ] && echo "mrvx host checks passed"
exit "$failures"
