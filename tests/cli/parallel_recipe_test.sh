#!/usr/bin/env bash
# Runs the README's GNU parallel recipe on two small recordings and a broken one, and checks
# that it gives the same files as stacking the recordings one after another, reports every
# recording, and tells the failure by its exit codes.
# Usage: parallel_recipe_test.sh README ORVANTA_CLI ORVANTA_SYNTH
set -euo pipefail
readme=$1
cli=$2
synth=$3

if ! command -v parallel >/dev/null; then
  echo "GNU parallel is not installed (scripts/install-deps installs it)" >&2
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir night
"$synth" --frames 40 --width 320 --height 240 --seed 3 night/jupiter_1.ser >/dev/null 2>&1
"$synth" --frames 30 --width 256 --height 256 --seed 4 night/jupiter_2.ser >/dev/null 2>&1
printf "%05000d" 0 > night/broken.ser

# The block after the marker line, as a user would paste it.
recipe=$(awk '/tests\/cli\/parallel_recipe_test.sh/ {found = 1; next}
              found && /^```sh/ {inside = 1; next}
              inside && /^```/ {exit}
              inside {print}' "$readme")
if [ -z "$recipe" ]; then
  echo "no recipe found in $readme" >&2
  exit 1
fi
export PATH="$(dirname "$cli"):$PATH"
status=0
bash -c "$recipe" || status=$?
# parallel's exit status is the number of jobs that failed: the broken recording.
if [ "$status" -ne 1 ]; then
  echo "the recipe ended with $status, not 1" >&2
  exit 1
fi

mkdir sequential
for recording in night/jupiter_1.ser night/jupiter_2.ser; do
  orvanta-cli -q --output-dir sequential "$recording" >/dev/null
done
fanned=$(cd stacks && find . -type f | sort)
alone=$(cd sequential && find . -type f | sort)
if [ -z "$alone" ] || [ "$fanned" != "$alone" ]; then
  printf 'different files:\n%s\n--\n%s\n' "$fanned" "$alone" >&2
  exit 1
fi
while read -r file; do
  cmp "stacks/$file" "sequential/$file"
done <<< "$alone"

# Every recording has its report; the broken one says why, with the code of an unreadable
# recording, and the job log has the same exit value.
for name in jupiter_1 jupiter_2; do
  grep -q '"exitCode": 0' "reports/$name.json"
done
grep -q '"exitCode": 3' reports/broken.json
grep -q '"error": ' reports/broken.json
failed=$(awk -F'\t' 'NR > 1 && $7 != 0 {print $7}' reports/joblog.tsv)
if [ "$failed" != "3" ]; then
  echo "job log exit values: $failed" >&2
  exit 1
fi
echo "parallel recipe: $(wc -l <<< "$alone") stacks identical to sequential runs"
