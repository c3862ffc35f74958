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

runtime_present() { ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; }
if ! command -v clang++-14 >/dev/null || ! runtime_present; then
  echo "installing clang-14 and libclang-rt-14-dev"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends clang-14 libclang-rt-14-dev
fi
clang=clang++-14

out=build-fuzz
mkdir -p "$out"
flags=(-std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I. -Iengine -Iio)

# The engine and the plumbing, with the baseline build of the kernels only
# (the AVX2 builds do the same work).
shared=(engine/sweep.cpp engine/kernels.cpp engine/cpu_features.cpp engine/run_copy_baseline.cpp
        engine/range_codes_baseline.cpp engine/phased_digits_baseline.cpp io/byte_source.cpp
        io/deflate_decoder.cpp io/macs_lines.cpp io/match_writer.cpp io/memory_limit.cpp io/progress.cpp)

build() {
  local target=$1
  case $target in
    corvan)
      # The whole program, its main renamed so that the target can call it.
      "$clang" "${flags[@]}" -Dmain=corvan_main -c PBWT.cpp -o "$out/corvan_main.o"
      "$clang" "${flags[@]}" -Imodel tests/fuzz/fuzz_corvan.cpp model/plain_model.cpp \
        "$out/corvan_main.o" "${shared[@]}" -lz -o "$out/fuzz_corvan" ;;
    builders)
      "$clang" "${flags[@]}" -DCORVAN_NO_MAIN tests/fuzz/fuzz_builders.cpp PBWT.cpp "${shared[@]}" -lz -o "$out/fuzz_builders" ;;
    talpin)
      "$clang" "${flags[@]}" tests/fuzz/fuzz_talpin.cpp talpin.cpp -o "$out/fuzz_talpin" ;;
    *) echo "unknown target: $target" >&2; exit 2 ;;
  esac
}

status=0
for target in "${targets[@]}"; do
  build "$target"
  corpus="$out/corpus/$target"
  findings="$out/findings/$target"
  mkdir -p "$corpus" "$findings"
  cp -n tests/fuzz/corpus/"$target"/* "$corpus"/ 2>/dev/null || true
  echo "fuzzing $target for $seconds s"
  # The corvan target silences the program's standard error, so sanitizer
  # reports go to files beside the findings.
  if ! TMPDIR=${TMPDIR:-/tmp} ASAN_OPTIONS=log_path="$findings/sanitizer" \
       UBSAN_OPTIONS=log_path="$findings/sanitizer":print_stacktrace=1 \
       "$out/fuzz_$target" "$corpus" -max_total_time="$seconds" \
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
