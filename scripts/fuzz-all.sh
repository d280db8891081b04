#!/usr/bin/env bash
# Runs every libFuzzer target of tests/fuzz for a while, a few at a time, and prints per
# target the runs, the coverage reached (cov: edges, ft: features) and the findings: the
# crash-, leak-, timeout- and oom- files, and the sanitizer reports in its log (an
# UndefinedBehaviorSanitizer "runtime error", an AddressSanitizer or LeakSanitizer error),
# which count even when the run went on after them. The fuzz build must exist (see README,
# "Sanitizers, valgrind and fuzzing"); its seeds are made first. Working folders (corpora,
# findings, logs) go to <build>/fuzz/runs/<target>. A target's libFuzzer options beyond the
# common ones (e.g. -max_len) are read from tests/fuzz/<target>.options, one a line; its
# dictionary is tests/fuzz/<target>.dict, else the one its family shares.
# Usage: scripts/fuzz-all.sh [seconds per target, default 300] [targets at once, default 3]
# Environment: BUILD_DIR (default ./build-fuzz), FUZZ_TARGETS (names to run, default all).
# Exits non-zero when a target has a finding or does not end cleanly, and before any run when
# a target named is not built or a seed folder it names is missing or empty.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${BUILD_DIR:-$root/build-fuzz}")
seconds=${1:-300}
parallel=${2:-3}
[ -d "$build/fuzz" ] || {
  echo "no fuzz build in $build: CC=clang CXX=clang++ BUILD_DIR=$build MRV_CMAKE_ARGS=-DMRV_FUZZ=ON bash scripts/setup.sh" >&2
  exit 2
}
seeds="$build/fuzz/seeds"
# The first undefined behaviour ends a run with its stack, as an AddressSanitizer error does.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:report_error_type=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
runs="$build/fuzz/runs"
mkdir -p "$runs"

# Seeds made from the test PKI (and the PKI itself) by their ctest entries.
ctest --test-dir "$build" -R '^fuzz\.' --output-on-failure >"$runs/seeds.log" 2>&1 || {
  echo "making the seeds failed, see $runs/seeds.log" >&2
  exit 1
}

# Seed folders of the targets that have them, one a line.
seed_folders() {
  case $1 in
    mrv_signed_data | mrv_cades_cosign | qorcrypt2_signed_cms | qorcrypt2_signed_cades | \
      qorcrypt2_signed_cades2_verify)
      echo "$seeds/mrv/signed-data" ;;
    mrv_timestamp | tsp_timestamp_decode) echo "$seeds/mrv/timestamp" ;;
    mrv_certificate | httpclient_certificate | x509cert_crl_load) echo "$seeds/mrv/certificate" ;;
    mrv_pades_font) echo "$seeds/fonts" ;;
    pades_image) echo "$seeds/images" ;;
    xml_content_uri) echo "$seeds/text/uri" ;;
    foundation_caller_text)
      echo "$seeds/text/text"
      echo "$seeds/text/uri"
      ;;
    mrv_decrypt) echo "$seeds/decrypt/mrv" ;;
    mrvx_decrypt_key) echo "$seeds/decrypt/mrvx" ;;
    mrv_pades_anchor | mrv_pades_sign)
      echo "$seeds/pades-anchor"
      echo "$seeds/pades-signed"
      echo "$seeds/pdfcore"
      ;;
    pdfcore_signatures | pdfcore_open | pades_signed_document | mrv_pades_*)
      echo "$seeds/pades-signed"
      echo "$seeds/pdfcore"
      ;;
    pdfcore_*) echo "$seeds/pdfcore" ;;
    ts_response_decoder | tsp_response_decode) echo "$seeds/opensslext/ts-response" ;;
    x509ext_decoders) echo "$seeds/opensslext/x509ext" ;;
    ocsp_response_decode) echo "$seeds/ocsp" ;;
    opensslext_param) echo "$seeds/key-material/param" ;;
    qorcrypt2_memory_store) echo "$seeds/key-material/memory-store" ;;
    xmlsec_driver_verify | xades_elements | xml_signed_document | mrv_xades) echo "$seeds/xml" ;;
  esac
}

# The dictionary of a target: its own, else its family's.
dictionary() {
  local own="$root/tests/fuzz/$1.dict"
  if [ -f "$own" ]; then
    echo "$own"
    return
  fi
  case $1 in
    pdfcore_* | pades_signed_document | mrv_pades_*) echo "$root/tests/fuzz/pdf.dict" ;;
    xmlsec_driver_verify | xades_elements | xml_signed_document | mrv_xades) echo "$root/tests/fuzz/xml.dict" ;;
  esac
}

targets=${FUZZ_TARGETS:-$(find "$build/fuzz" -maxdepth 1 -type f -executable -printf '%f\n' |
  grep -v '^mrv_seed_with_token$' | sort)}

# Every seed folder a target names must hold seeds: a missing or empty one would leave the
# target to start from nothing without a word.
missing=0
for target in $targets; do
  [ -x "$build/fuzz/$target" ] || {
    echo "no fuzz target $target in $build/fuzz" >&2
    missing=1
  }
  while read -r seed; do
    [ -z "$seed" ] || [ -n "$(find "$seed" -maxdepth 1 -type f -print -quit 2>/dev/null)" ] || {
      echo "no seeds in $seed for $target (the build or its fuzz. ctest entry did not make them)" >&2
      missing=1
    }
  done < <(seed_folders "$target")
done
[ "$missing" = 0 ] || exit 2

run_target() {
  local target=$1
  local work="$runs/$target"
  rm -rf "$work/findings"
  mkdir -p "$work/corpus" "$work/findings"
  local args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
    -artifact_prefix="$work/findings/")
  local dict
  dict=$(dictionary "$target")
  [ -n "$dict" ] && args+=(-dict="$dict")
  if [ -f "$root/tests/fuzz/$target.options" ]; then
    local option
    while read -r option; do
      [ -n "$option" ] && [ "${option:0:1}" != '#' ] && args+=("$option")
    done <"$root/tests/fuzz/$target.options"
  fi
  local folders=("$work/corpus")
  local seed
  while read -r seed; do
    [ -n "$seed" ] && folders+=("$seed")
  done < <(seed_folders "$target")
  # Temporary files of the target stay under its run.
  local status=0
  (cd "$work" && TMPDIR="$work" "$build/fuzz/$target" "${args[@]}" "${folders[@]}") >"$work/log" 2>&1 ||
    status=$?
  echo "$status" >"$work/exit"
}

pids=()
for target in $targets; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  echo "fuzzing $target for ${seconds}s"
  run_target "$target" &
  pids+=($!)
done
wait

# Sanitizer reports: each UndefinedBehaviorSanitizer report has one "runtime error" line,
# each AddressSanitizer or LeakSanitizer report one "ERROR:" line.
sanitizer_report='runtime error: \|ERROR: AddressSanitizer\|ERROR: LeakSanitizer'

failed=0
printf '%-32s %12s %8s %8s %6s %8s %s\n' target runs cov ft exit reports findings
for target in $targets; do
  work="$runs/$target"
  # A run that ends at its first input has no coverage line.
  runs_done=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1 || true)
  coverage=$(grep -o 'cov: [0-9]*' "$work/log" | tail -1 | cut -d' ' -f2 || true)
  features=$(grep -o 'ft: [0-9]*' "$work/log" | tail -1 | cut -d' ' -f2 || true)
  reports=$(grep -c "$sanitizer_report" "$work/log" || true)
  findings=$(find "$work/findings" -type f -printf '%f ' 2>/dev/null)
  status=$(cat "$work/exit" 2>/dev/null || echo '?')
  printf '%-32s %12s %8s %8s %6s %8s %s\n' "$target" "${runs_done:-?}" "${coverage:-?}" "${features:-?}" \
    "$status" "${reports:-0}" "${findings:--}"
  if [ -n "$findings" ] || [ "$status" != 0 ] || [ "${reports:-0}" != 0 ]; then
    failed=1
    grep -m1 -A3 "$sanitizer_report\|ERROR: \|SUMMARY:" "$work/log" | sed 's/^/    /' || true
  fi
done
exit $failed
