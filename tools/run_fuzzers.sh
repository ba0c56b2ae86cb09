#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehavior-
# Sanitizer) in build-fuzz and runs every one of them at the same time.
#
#   tools/run_fuzzers.sh [--time SECONDS] [--fork N] [--no-build] [--ci] [target...]
#
#   --time S    how long each fuzzer runs (default 300)
#   --fork N    worker processes per fuzzer (libFuzzer -fork; default 1)
#   --ci        a short run of each fuzzer (45 s) starting from the seeds only
#   --no-build  use the fuzzers already built
#   target      run only these (default: every fuzzer that was built)
#
# The grown corpora stay in build-fuzz/corpus/<target>; the seeds in
# fuzz/corpus/<target> and the inputs of past findings in
# fuzz/regressions/<target> are only read. Findings land in
# build-fuzz/findings/<target>/; logs in build-fuzz/logs/. Exits non-zero
# when any fuzzer found something.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build-fuzz"
seconds=300
fork=1
ci=0
do_build=1
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --time) seconds=$2; shift 2 ;;
    --fork) fork=$2; shift 2 ;;
    --ci) ci=1; seconds=45; shift ;;
    --no-build) do_build=0; shift ;;
    -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done

if [ "$do_build" = 1 ]; then
  if [ ! -f "$build/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVANEL_BUILD_FUZZ=ON -DSORVANEL_SANITIZE=ON \
      -DSORVANEL_BUILD_DESKTOP=OFF -DSORVANEL_BUILD_BENCH=OFF >/dev/null || exit 2
  fi
  cmake --build "$build" --target fuzzers || exit 2
fi
python3 "$here/fuzz/make_corpus.py" "$here/fuzz/corpus" || exit 2

if [ ${#targets[@]} -eq 0 ]; then
  for f in "$build"/fuzz/*_fuzzer; do [ -x "$f" ] && targets+=("$(basename "$f")"); done
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzzers built in $build/fuzz" >&2
  exit 2
fi

# Longest input per target: a wave of a few kilobytes, a setup file with
# room to spare, a conversion input with its 16 KiB of samples.
max_len() {
  case "$1" in
    conversion_fuzzer) echo 16600 ;;
    wave_loader_fuzzer|decode_input_fuzzer) echo 8192 ;;
    *) echo 1024 ;;
  esac
}

# Each run uses its own copy of the binaries, so that a rebuild during a
# long run cannot change a fuzzer under its feet.
mkdir -p "$build/logs" "$build/run"
started="$build/run/started.$$"
touch "$started"
for t in "${targets[@]}"; do
  cp -f "$build/fuzz/$t" "$build/run/$t.$$" || exit 2
done
pids=()
ci_corpora=()
for t in "${targets[@]}"; do
  seeds="$here/fuzz/corpus/$t"
  # Inputs that once found something are run again on every start.
  regressions="$here/fuzz/regressions/$t"
  mkdir -p "$seeds" "$build/findings/$t"
  if [ "$ci" = 1 ]; then
    corpus=$(mktemp -d)
    ci_corpora+=("$corpus")
  else
    corpus="$build/corpus/$t"
    mkdir -p "$corpus"
  fi
  args=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -max_len="$(max_len "$t")"
        -print_final_stats=1 -artifact_prefix="$build/findings/$t/")
  [ "$fork" -gt 1 ] && args+=(-fork="$fork" -ignore_crashes=0)
  # The decoders under libsndfile talk on stderr about every damaged frame.
  [ "$t" = decode_input_fuzzer ] && args+=(-close_fd_mask=2)
  dict="$here/fuzz/$t.dict"
  [ -f "$dict" ] && args+=(-dict="$dict")
  echo "$t: ${seconds}s, corpus $corpus"
  ( cd "$build/findings/$t" && \
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS="suppressions=$here/fuzz/lsan.supp:print_suppressions=0" \
    "$build/run/$t.$$" "${args[@]}" "$corpus" "$seeds" $( [ -d "$regressions" ] && echo "$regressions" ) \
      >"$build/logs/$t.log" 2>&1 ) &
  pids+=($!)
done

status=0
begun=$(date -u +%FT%TZ)
for i in "${!pids[@]}"; do
  t=${targets[$i]}
  result=ok
  if ! wait "${pids[$i]}"; then
    echo "FINDING in $t: see $build/logs/$t.log and $build/findings/$t/" >&2
    status=1
    result=finding
  fi
  line=$(grep -aE '(DONE|cov:)' "$build/logs/$t.log" | tail -1)
  echo "$t: $line"
  # One line per run, for adding up how long each target has run.
  echo "$t $begun $(date -u +%FT%TZ) requested=${seconds}s fork=$fork $result | $line" >>"$build/logs/history.txt"
done
# Only what this run found counts; older findings stay for inspection.
for t in "${targets[@]}"; do
  if find "$build/findings/$t" -newer "$started" -name 'crash-*' -o -newer "$started" -name 'leak-*' \
       -o -newer "$started" -name 'timeout-*' -o -newer "$started" -name 'oom-*' | grep -q .; then
    echo "FINDING in $t: $(find "$build/findings/$t" -newer "$started" -type f | head -3 | tr '\n' ' ')" >&2
    status=1
  fi
done
for t in "${targets[@]}"; do rm -f "$build/run/$t.$$"; done
rm -f "$started"
for d in "${ci_corpora[@]}"; do rm -rf "$d"; done
exit $status
