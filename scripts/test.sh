#!/usr/bin/env bash
# Runs every test of lorvan:
#   release  - Linux RelWithDebInfo build (benchmarks compiled too), ctest
#   asan     - Linux AddressSanitizer + UndefinedBehaviorSanitizer build, ctest
#   tsan     - Linux ThreadSanitizer build, ctest
#   mingw    - Windows cross build (mingw-w64), ctest under Wine
#   fuzz     - clang libFuzzer build, each fuzzer for LORVAN_FUZZ_SECONDS on its corpus
# Build trees live in build/<leg>.  Every leg runs even when an earlier one
# fails; the script fails when any leg does.  LORVAN_LEGS="release tsan"
# runs a subset.
set -uo pipefail

repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo_root"
export LORVAN_REPO_ROOT="$repo_root"

jobs="$(nproc 2>/dev/null || echo 2)"
build_root="$repo_root/build"
log_dir="$build_root/logs"
mkdir -p "$log_dir"
legs="${LORVAN_LEGS:-release asan tsan mingw fuzz}"
fuzz_seconds="${LORVAN_FUZZ_SECONDS:-60}"

passed=0
failed=0
skipped=0
failed_legs=()
timings=()

note() { printf '\n==== %s\n' "$*"; }

# configure_and_build LEG CMAKE-ARGS... : quiet build, its log shown on failure.
configure_and_build() {
  local leg="$1"
  shift
  local dir="$build_root/$leg"
  local log="$log_dir/$leg-build.log"
  if ! cmake -S "$repo_root" -B "$dir" "$@" >"$log" 2>&1 || ! cmake --build "$dir" -j"$jobs" >>"$log" 2>&1; then
    echo "build of $leg failed; its errors (full log: $log):"
    grep -E 'error|Error' "$log" | head -n 40
    echo "---- the end of the log:"
    tail -n 20 "$log"
    return 1
  fi
  grep -E 'warning:' "$log" | sort -u | head -n 40 || true
  return 0
}

run_ctest() {
  local dir="$1"
  shift
  (cd "$dir" && "$@" ctest --output-on-failure --no-tests=error -j"$jobs")
}

leg_release() {
  configure_and_build release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLORVAN_BUILD_BENCH=ON || return 1
  run_ctest "$build_root/release"
}

leg_asan() {
  configure_and_build asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLORVAN_SANITIZE=address,undefined || return 1
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    run_ctest "$build_root/asan"
}

# Some kernels place mappings where ThreadSanitizer cannot work; without
# address randomisation it can.
tsan_prefix() {
  local probe_dir="$build_root/tsan-probe"
  mkdir -p "$probe_dir"
  printf '#include <thread>\nint x;\nint main(){std::thread t([]{x=1;});t.join();return x-1;}\n' >"$probe_dir/probe.cc"
  g++ -fsanitize=thread -O1 "$probe_dir/probe.cc" -o "$probe_dir/probe" >/dev/null 2>&1 || return 0
  if "$probe_dir/probe" >/dev/null 2>&1; then
    return 0
  fi
  if setarch "$(uname -m)" -R "$probe_dir/probe" >/dev/null 2>&1; then
    echo "setarch $(uname -m) -R"
  fi
}

leg_tsan() {
  configure_and_build tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLORVAN_SANITIZE=thread || return 1
  local prefix
  prefix="$(tsan_prefix)"
  [[ -n "$prefix" ]] && echo "tsan: running under '$prefix'"
  # shellcheck disable=SC2086
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:history_size=4" \
    run_ctest "$build_root/tsan" $prefix
}

leg_mingw() {
  # shellcheck source=scripts/wine_env.sh
  source "$repo_root/scripts/wine_env.sh"
  lorvan_wine_prefix_init || return 1
  configure_and_build mingw -DCMAKE_TOOLCHAIN_FILE="$repo_root/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo || return 1
  local artefact
  for artefact in lorvan.dll lorvan.exe; do
    if [[ ! -f "$build_root/mingw/$artefact" ]]; then
      echo "mingw: $artefact was not built"
      return 1
    fi
  done
  local status=0
  run_ctest "$build_root/mingw" || status=1
  # Stop this prefix's server (it would linger a few seconds).
  wineserver -k >/dev/null 2>&1 || true
  return $status
}

leg_fuzz() {
  local dir="$build_root/fuzz"
  configure_and_build fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
    -DLORVAN_BUILD_FUZZ=ON -DLORVAN_BUILD_TESTS=OFF -DLORVAN_SANITIZE=address,undefined || return 1
  local status=0 src name work
  for src in "$repo_root"/fuzz/*.cc; do
    name="$(basename "$src" .cc)"
    if [[ ! -x "$dir/$name" ]]; then
      echo "fuzz: $name was not built"
      status=1
      continue
    fi
    work="$(mktemp -d "$build_root/fuzz/corpus-$name.XXXXXX")"
    if [[ -d "$repo_root/fuzz/corpus/$name" ]]; then
      cp -R "$repo_root/fuzz/corpus/$name/." "$work/"
    fi
    echo "fuzz: $name for ${fuzz_seconds}s on $(find "$work" -type f | wc -l) corpus files"
    if (cd "$work" && "$dir/$name" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
          -print_final_stats=1 "$work" >"$log_dir/fuzz-$name.log" 2>&1); then
      grep -E '^stat::number_of_executed_units' "$log_dir/fuzz-$name.log" || true
    else
      echo "fuzz: $name found a fault; the end of $log_dir/fuzz-$name.log:"
      tail -n 60 "$log_dir/fuzz-$name.log"
      find "$work" -maxdepth 1 -name 'crash-*' -o -maxdepth 1 -name 'leak-*' -o -maxdepth 1 -name 'timeout-*' |
        while read -r artefact; do cp "$artefact" "$log_dir/" && echo "fuzz: kept $log_dir/$(basename "$artefact")"; done
      status=1
    fi
    rm -rf "$work"
  done
  return $status
}

leg_wanted() {
  local leg="$1"
  [[ " $legs " == *" $leg "* ]]
}

for leg in release asan tsan mingw fuzz; do
  leg_wanted "$leg" || continue
  if [[ "$leg" == fuzz ]] && ! compgen -G "$repo_root/fuzz/*.cc" >/dev/null; then
    note "fuzz: no fuzz targets, skipped"
    skipped=$((skipped + 1))
    continue
  fi
  note "$leg"
  start=$SECONDS
  if "leg_$leg"; then
    passed=$((passed + 1))
    result=passed
  else
    failed=$((failed + 1))
    failed_legs+=("$leg")
    result=FAILED
  fi
  timings+=("$leg: $result in $((SECONDS - start))s")
done

note "summary (legs)"
printf '%s\n' "${timings[@]}"
if ((failed > 0)); then
  echo "failed legs: ${failed_legs[*]}"
fi
if ((skipped > 0)); then
  echo "$passed passed, $failed failed, $skipped skipped"
else
  echo "$passed passed, $failed failed"
fi
((failed == 0))
