#!/usr/bin/env bash
# Builds the benchmarks (Release, build/bench) and prints one table: each
# figure of bench/figures.txt, the peer or floor it is measured against in
# the same run of the same program, and their ratio, with the target where
# one is set.
#
# Each program runs once, on the benchmarks its lines name, with short runs
# repeated in random interleaving; a time is the median real time per
# iteration over the repetitions.  Settings:
#   LORVAN_BENCH_MIN_TIME     seconds per run of one benchmark (default 0.05)
#   LORVAN_BENCH_REPETITIONS  runs of each benchmark (default 5)
#   LORVAN_BENCH_FIGURES      the figures file (default bench/figures.txt)
#   LORVAN_JOBS               parallel build jobs (default: the cores)
# Exits 1 when a line's program or benchmark is missing or a run failed;
# targets that are missed are shown, not failed.
set -uo pipefail

repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo_root"

min_time="${LORVAN_BENCH_MIN_TIME:-0.05}"
repetitions="${LORVAN_BENCH_REPETITIONS:-5}"
figures="${LORVAN_BENCH_FIGURES:-$repo_root/bench/figures.txt}"
jobs="${LORVAN_JOBS:-$(nproc 2>/dev/null || echo 2)}"
build="$repo_root/build/bench"
results="$build/results"
start=$SECONDS

if ! command -v jq >/dev/null 2>&1; then
  echo "bench: jq is needed to read the benchmark results (bash scripts/setup.sh installs it)" >&2
  exit 1
fi
if [[ ! -f "$figures" ]]; then
  echo "bench: no figures file $figures" >&2
  exit 1
fi

# ---- the figures -------------------------------------------------------------
programs=()   # in first-mention order
lines=()      # "program<TAB>figure<TAB>peer<TAB>sense<TAB>target<TAB>what"
problems=()
line_number=0
while IFS= read -r raw || [[ -n "$raw" ]]; do
  line_number=$((line_number + 1))
  [[ "$raw" =~ ^[[:space:]]*(#|$) ]] && continue
  read -r program figure peer sense target what <<<"$raw"
  if [[ -z "${target:-}" ]]; then
    problems+=("$figures:$line_number: needs program, figure, peer, sense and target")
    continue
  fi
  if [[ "$sense" != higher-is-better && "$sense" != lower-is-better ]]; then
    problems+=("$figures:$line_number: sense '$sense' is neither higher-is-better nor lower-is-better")
    continue
  fi
  lines+=("$program"$'\t'"$figure"$'\t'"$peer"$'\t'"$sense"$'\t'"$target"$'\t'"${what:-}")
  [[ " ${programs[*]} " == *" $program "* ]] || programs+=("$program")
done <"$figures"

# ---- build -------------------------------------------------------------------
mkdir -p "$results"
build_log="$results/build.log"
targets=()
for program in "${programs[@]}"; do
  if [[ -f "$repo_root/bench/$program.cc" ]]; then
    targets+=("$program")
  else
    problems+=("program $program: there is no bench/$program.cc")
  fi
done
if ((${#targets[@]} == 0)); then
  echo "bench: no benchmark program to run" >&2
  printf '  %s\n' "${problems[@]}" >&2
  exit 1
fi
echo "bench: building ${targets[*]} (Release, $build)"
if ! cmake -S "$repo_root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLORVAN_BUILD_BENCH=ON \
       -DLORVAN_BUILD_TESTS=OFF >"$build_log" 2>&1 ||
   ! cmake --build "$build" -j"$jobs" --target "${targets[@]}" >>"$build_log" 2>&1; then
  echo "bench: the build failed; the end of $build_log:" >&2
  tail -n 30 "$build_log" >&2
  exit 1
fi

# ---- run -----------------------------------------------------------------------
# ERE-quotes a benchmark name for --benchmark_filter.
quote_name() { sed -e 's/[][\.*^$+?(){}|]/\\&/g' <<<"$1"; }

declare -A nanos   # "program<TAB>benchmark" -> median real time in ns
declare -A errors  # "program<TAB>benchmark" -> error message
declare -A ran     # program -> 1 when its run finished
for program in "${targets[@]}"; do
  names=()
  for line in "${lines[@]}"; do
    IFS=$'\t' read -r p figure peer _ <<<"$line"
    [[ "$p" == "$program" ]] && names+=("$(quote_name "$figure")" "$(quote_name "$peer")")
  done
  filter="^($(IFS='|'; echo "${names[*]}"))\$"
  out="$results/$program.json"
  log="$results/$program.log"
  rm -f "$out"
  echo "bench: running $program"
  if ! LORVAN_BENCH_NO_STRACE=1 "$build/$program" --benchmark_filter="$filter" \
         --benchmark_min_time="$min_time" --benchmark_repetitions="$repetitions" \
         --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
         --benchmark_out="$out" --benchmark_out_format=json >"$log" 2>&1 || [[ ! -s "$out" ]]; then
    problems+=("program $program: the run failed; see $log")
    continue
  fi
  ran[$program]=1
  # One line per benchmark: its name, the median (or the single run) in ns,
  # and the error message of a run that failed.
  while IFS=$'\t' read -r name ns error; do
    if [[ -n "$error" ]]; then
      errors["$program"$'\t'"$name"]="$error"
    else
      nanos["$program"$'\t'"$name"]="$ns"
    fi
  done < <(jq -r '
      def ns: .real_time * ({"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[.time_unit]);
      .benchmarks[]
      | select((.run_type == "aggregate" and .aggregate_name == "median")
               or .run_type == "iteration" or .error_occurred == true)
      | [.run_name, (if .error_occurred then "" else (ns | tostring) end),
         (if .error_occurred then (.error_message // "failed") else "" end)]
      | @tsv' "$out")
done

# ---- the table -----------------------------------------------------------------
human() {  # ns -> a short time
  awk -v t="$1" 'BEGIN {
    if (t < 1e3) printf "%.1f ns", t; else if (t < 1e6) printf "%.2f us", t / 1e3;
    else if (t < 1e9) printf "%.2f ms", t / 1e6; else printf "%.2f s", t / 1e9 }'
}

# Prints one benchmark's time, or its absence (and returns 1).
lookup() {
  local program="$1" name="$2" key="$1"$'\t'"$2"
  if [[ -z "${ran[$program]:-}" ]]; then
    echo "program $program did not run"
    return 1
  fi
  if [[ -n "${errors[$key]:-}" ]]; then
    echo "$program: $name failed: ${errors[$key]}"
    return 1
  fi
  if [[ -z "${nanos[$key]:-}" ]]; then
    echo "$program has no benchmark named $name"
    return 1
  fi
  echo "${nanos[$key]}"
}

printf '\nbench: medians of %s runs of %ss each; ratio: higher-is-better = peer time / figure time,' \
  "$repetitions" "$min_time"
printf ' lower-is-better = figure time / peer time\n\n'
rows=("program"$'\t'"figure"$'\t'"time"$'\t'"peer"$'\t'"time"$'\t'"ratio"$'\t'"target"$'\t'"result"$'\t'"what")
for line in "${lines[@]}"; do
  IFS=$'\t' read -r program figure peer sense target what <<<"$line"
  shown_target="$target"
  if [[ "$target" != - ]]; then
    [[ "$sense" == higher-is-better ]] && shown_target=">=$target" || shown_target="<=$target"
  fi
  if ! figure_ns="$(lookup "$program" "$figure")"; then
    problems+=("$figure_ns")
    rows+=("$program"$'\t'"$figure"$'\t'"-"$'\t'"$peer"$'\t'"-"$'\t'"-"$'\t'"$shown_target"$'\t'"MISSING"$'\t'"$figure_ns")
    continue
  fi
  if ! peer_ns="$(lookup "$program" "$peer")"; then
    problems+=("$peer_ns")
    rows+=("$program"$'\t'"$figure"$'\t'"$(human "$figure_ns")"$'\t'"$peer"$'\t'"-"$'\t'"-"$'\t'"$shown_target"$'\t'"MISSING"$'\t'"$peer_ns")
    continue
  fi
  read -r ratio verdict < <(awk -v f="$figure_ns" -v p="$peer_ns" -v s="$sense" -v t="$target" 'BEGIN {
      r = (s == "higher-is-better") ? p / f : f / p
      v = "-"
      if (t != "-") v = ((s == "higher-is-better") ? (r >= t + 0) : (r <= t + 0)) ? "met" : "missed"
      printf "%.2f %s\n", r, v }')
  rows+=("$program"$'\t'"$figure"$'\t'"$(human "$figure_ns")"$'\t'"$peer"$'\t'"$(human "$peer_ns")"$'\t'"$ratio"$'\t'"$shown_target"$'\t'"$verdict"$'\t'"$what")
done
# Columns as wide as their widest cell; times and ratios right-aligned.
printf '%s\n' "${rows[@]}" | awk -F'\t' '
  { for (i = 1; i <= NF; i++) { cell[NR, i] = $i; if (length($i) > width[i]) width[i] = length($i) }
    fields[NR] = NF }
  END {
    for (r = 1; r <= NR; r++) {
      out = ""
      for (i = 1; i <= fields[r]; i++) {
        if (i == fields[r]) { out = out cell[r, i]; break }
        right = (i == 3 || i == 5 || i == 6)
        out = out sprintf(right ? "%*s  " : "%-*s  ", width[i], cell[r, i])
      }
      print out
    }
  }'

# The counters the figures' benchmarks report beside their times (records
# a second, records lost): the medians, one line a benchmark.
counter_rows=()
for line in "${lines[@]}"; do
  IFS=$'\t' read -r program figure peer _ <<<"$line"
  [[ -n "${ran[$program]:-}" ]] || continue
  for name in "$figure" "$peer"; do
    row="$(jq -r --arg name "$name" '
        [.benchmarks[] | select(.run_name == $name and
                                ((.run_type == "aggregate" and .aggregate_name == "median")
                                 or .run_type == "iteration"))] | last // empty
        | to_entries
        | map(select(.key as $k | ["items_per_second", "bytes_per_second"] + [] | index($k) != null
                     or ($k | test("^(name|family_index|per_family_instance_index|run_name|run_type|repetitions|threads|aggregate_name|aggregate_unit|iterations|real_time|cpu_time|time_unit|repetition_index|error_occurred|error_message|label)$") | not)))
        | map("\(.key)=\(.value | if type == "number" then (. * 100 | round / 100) else . end)")
        | select(length > 0) | join("  ")' "$results/$program.json" 2>/dev/null)"
    [[ -n "$row" ]] && counter_rows+=("  $program $name: $row")
  done
done
if ((${#counter_rows[@]} > 0)); then
  echo
  echo "bench: counters (medians)"
  printf '%s\n' "${counter_rows[@]}" | awk '!seen[$0]++'
fi

echo
echo "bench: ${#lines[@]} figures in $((SECONDS - start))s; raw results in $results"
if ((${#problems[@]} > 0)); then
  echo "bench: problems:"
  printf '  %s\n' "${problems[@]}" | awk '!seen[$0]++'
  exit 1
fi
