#!/usr/bin/env bash
# Runs every test of lorvan:
#   release  - Linux RelWithDebInfo build (benchmarks compiled too), ctest
#   asan     - Linux AddressSanitizer + UndefinedBehaviorSanitizer build, ctest
#   tsan     - Linux ThreadSanitizer build, ctest
#   mingw    - Windows cross build (mingw-w64), ctest under Wine
#   install  - `cmake --install` of a Release build (Linux, and the Windows
#              cross build), then examples/host built against the installed
#              package with CMake and with pkg-config, and run (under Wine
#              for Windows)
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
legs="${LORVAN_LEGS:-release asan tsan mingw install fuzz}"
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

# ---- install ---------------------------------------------------------------
# run_logged LOG COMMAND... : runs a step quietly, shows its log on failure.
run_logged() {
  local log="$1"
  shift
  if ! "$@" >>"$log" 2>&1; then
    echo "install: failed: $*"
    echo "---- the end of $log:"
    tail -n 30 "$log"
    return 1
  fi
}

# expect_files ROOT FILE... : every file (or link) exists below ROOT.
expect_files() {
  local root="$1" file status=0
  shift
  for file in "$@"; do
    if [[ ! -e "$root/$file" && ! -L "$root/$file" ]]; then
      echo "install: $file missing from $root"
      status=1
    fi
  done
  return $status
}

# The installed package must not lead back into the source or build tree.
expect_no_tree_paths() {
  local root="$1"
  if grep -rIl -e "$repo_root" "$root/lib/cmake" "$root/lib/pkgconfig"; then
    echo "install: the files above name the source tree"
    return 1
  fi
}

install_linux() {
  local work="$build_root/install/linux" log="$log_dir/install-linux.log"
  rm -rf "$work" && mkdir -p "$work"
  : >"$log"
  configure_and_build install-build -DCMAKE_BUILD_TYPE=Release -DLORVAN_BUILD_TESTS=OFF \
    -DCMAKE_INSTALL_LIBDIR=lib || return 1
  # Installed into one folder, then moved: the package must not care where it lies.
  run_logged "$log" cmake --install "$build_root/install-build" --prefix "$work/staged" || return 1
  mv "$work/staged" "$work/prefix"
  local prefix="$work/prefix"
  expect_files "$prefix" include/lorvan.h include/lorvan/ilorvan.h include/lorvan/records.h \
    lib/liblorvan.so lib/liblorvan.so.1 bin/lorvan lib/cmake/lorvan/lorvanConfig.cmake \
    lib/cmake/lorvan/lorvanConfigVersion.cmake lib/cmake/lorvan/lorvanTargets.cmake \
    lib/pkgconfig/lorvan.pc share/lorvan/syslog-ng/lorvan-source.conf \
    share/lorvan/syslog-ng/syslog-ng.conf share/doc/lorvan/host-guide.md \
    share/man/man1/lorvan.1 || return 1
  if [[ "$(readlink "$prefix/lib/liblorvan.so")" != liblorvan.so.1 ]]; then
    echo "install: liblorvan.so does not link to the soname liblorvan.so.1"
    return 1
  fi
  expect_no_tree_paths "$prefix" || return 1
  echo "install: Linux package in $prefix"

  # The installed tool finds the installed library by itself.
  run_logged "$log" "$prefix/bin/lorvan" demo "$work/demo" || return 1
  echo "install: $prefix/bin/lorvan demo ran"

  # The example host with CMake.
  run_logged "$log" cmake -S "$repo_root/examples/host" -B "$work/host-cmake" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release || return 1
  run_logged "$log" cmake --build "$work/host-cmake" -j"$jobs" || return 1
  run_logged "$log" "$work/host-cmake/host" "$work/run-cmake" || return 1
  echo "install: examples/host built with find_package(lorvan) ran: $(tail -n 1 "$log")"

  # The example host with pkg-config and a plain compiler command line.
  if ! command -v pkg-config >/dev/null 2>&1; then
    echo "install: pkg-config is not installed (bash scripts/setup.sh installs pkgconf)"
    return 1
  fi
  local flags
  if ! flags="$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs 'lorvan >= 1.0')"; then
    echo "install: pkg-config does not find lorvan >= 1.0 in $prefix/lib/pkgconfig"
    return 1
  fi
  # shellcheck disable=SC2086
  run_logged "$log" g++ -std=c++17 -O1 "$repo_root/examples/host/host.cc" $flags \
    -o "$work/host-pkgconfig" || return 1
  LD_LIBRARY_PATH="$prefix/lib" run_logged "$log" "$work/host-pkgconfig" "$work/run-pkgconfig" || return 1
  echo "install: examples/host built with pkg-config ($flags) ran: $(tail -n 1 "$log")"
}

install_mingw() {
  local work="$build_root/install/mingw" log="$log_dir/install-mingw.log"
  rm -rf "$work" && mkdir -p "$work"
  : >"$log"
  # shellcheck source=scripts/wine_env.sh
  source "$repo_root/scripts/wine_env.sh"
  lorvan_wine_prefix_init || return 1
  local loader
  loader="$(lorvan_wine_loader)" || return 1
  local toolchain="$repo_root/cmake/mingw-w64.cmake"
  configure_and_build install-mingw -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DLORVAN_BUILD_TESTS=OFF -DCMAKE_INSTALL_LIBDIR=lib || return 1
  local prefix="$work/prefix"
  run_logged "$log" cmake --install "$build_root/install-mingw" --prefix "$prefix" || return 1
  expect_files "$prefix" bin/lorvan.dll bin/lorvan.exe lib/liblorvan.dll.a include/lorvan.h \
    lib/cmake/lorvan/lorvanConfig.cmake lib/cmake/lorvan/lorvanConfigVersion.cmake || return 1
  expect_no_tree_paths "$prefix" || return 1
  echo "install: Windows package in $prefix"

  local status=0
  # The cross toolchain searches packages below its own root only; name the
  # package's folder directly.
  if run_logged "$log" cmake -S "$repo_root/examples/host" -B "$work/host-cmake" \
       -DCMAKE_TOOLCHAIN_FILE="$toolchain" -Dlorvan_DIR="$prefix/lib/cmake/lorvan" \
       -DCMAKE_BUILD_TYPE=Release &&
     run_logged "$log" cmake --build "$work/host-cmake" -j"$jobs" &&
     run_logged "$log" timeout 300 "$loader" "$prefix/bin/lorvan.exe" demo "$work/demo" &&
     run_logged "$log" timeout 300 "$loader" "$work/host-cmake/host.exe" "$work/run-cmake"; then
    echo "install: lorvan.exe demo and examples/host (host.exe) ran under Wine: $(tail -n 1 "$log")"
  else
    status=1
  fi
  wineserver -k >/dev/null 2>&1 || true
  return $status
}

leg_install() {
  local status=0
  install_linux || status=1
  install_mingw || status=1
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

for leg in release asan tsan mingw install fuzz; do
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
