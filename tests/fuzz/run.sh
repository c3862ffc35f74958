#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for a set time on a working copy
# of its seed corpus.
#
#   tests/fuzz/run.sh [seconds per target] [target ...]
#
# Targets: corvan (the reader and both searches, through the whole program,
# against the plain model),
# builders (the column builders) and talpin (the panel reader module).
# Findings go to build-fuzz/findings/<target>/; the script exits 1 if there
# are any. Installs clang-14 and libclang-rt-14-dev where they are missing
# (as root, with apt-get).
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(corvan builders talpin)
for target in "${targets[@]}"; do
  case $target in
    corvan|builders|talpin) ;;
    *) echo "unknown target: $target" >&2; exit 2 ;;
  esac
done

runtime_present() { ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; }
if ! command -v clang++-14 >/dev/null || ! runtime_present; then
  echo "installing clang-14 and libclang-rt-14-dev"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends clang-14 libclang-rt-14-dev
fi

# The project's libraries and the fuzz targets on them, in a build of their
# own: CORVAN_FUZZ instruments everything for libFuzzer under
# AddressSanitizer and UndefinedBehaviorSanitizer; -O1 with assertions on.
out=build-fuzz
cmake -S . -B "$out" -DCMAKE_CXX_COMPILER=clang++-14 -DCORVAN_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
  -DBUILD_TESTING=OFF -DCORVAN_IBD=OFF -DCORVAN_BENCH=OFF >/dev/null
cmake --build "$out" -j "${CORVAN_JOBS:-4}" --target "${targets[@]/#/fuzz_}"

status=0
for target in "${targets[@]}"; do
  corpus="$out/corpus/$target"
  findings="$out/findings/$target"
  mkdir -p "$corpus" "$findings"
  cp -n tests/fuzz/corpus/"$target"/* "$corpus"/ 2>/dev/null || true
  echo "fuzzing $target for $seconds s"
  # The corvan target silences the program's standard error, so sanitizer
  # reports go to files beside the findings.
  if ! TMPDIR=${TMPDIR:-/tmp} ASAN_OPTIONS=log_path="$findings/sanitizer" \
       UBSAN_OPTIONS=log_path="$findings/sanitizer":print_stacktrace=1 \
       "$out/tests/fuzz/fuzz_$target" "$corpus" -max_total_time="$seconds" \
         -timeout=20 -rss_limit_mb=2048 -max_len=8192 -artifact_prefix="$findings/" \
         -print_final_stats=1 > "$out/$target.log" 2>&1; then
    echo "fuzz_$target found a fault; see $out/$target.log and $findings/" >&2
    tail -n 40 "$out/$target.log" "$findings"/sanitizer* 2>/dev/null >&2
    status=1
  else
    grep -E "^stat::number_of_executed_units|^#[0-9]+ +DONE" "$out/$target.log" | tail -n 2
  fi
done
exit $status
