#!/usr/bin/env bash
# Runs every compiled test program of a build under valgrind's memcheck, with no
# suppressions: a read of memory that was never written, a bad free or a lost block fails
# the run. Usage: scripts/memcheck.sh BUILD_DIR [JOBS]. Each program's report is kept in
# BUILD_DIR/memcheck/NAME.log.
set -uo pipefail

dir=${1:?usage: memcheck.sh BUILD_DIR [JOBS]}
jobs=${2:-2}
command -v valgrind >/dev/null 2>&1 || { echo "memcheck.sh: valgrind is not installed" >&2; exit 1; }
dir=$(cd "$dir" && pwd)
mkdir -p "$dir/memcheck"

# One line a test program: NAME<TAB>PROGRAM<TAB>ENVIRONMENT (space-separated NAME=VALUE).
list=$(ctest --test-dir "$dir" --show-only=json-v1 | python3 -c '
import json, sys
build = sys.argv[1]
for test in json.load(sys.stdin)["tests"]:
    command = test.get("command") or []
    if len(command) != 1 or not command[0].startswith(build + "/"):
        continue  # the tree checks are scripts, not test programs
    env = []
    for p in test.get("properties", []):
        if p["name"] == "ENVIRONMENT":
            env = p["value"]
    print(test["name"] + "\t" + command[0] + "\t" + " ".join(env))
' "$dir") || exit 1

# One line of the list.
run_one() {
  local name program environment started=$SECONDS
  IFS=$'\t' read -r name program environment <<<"$1"
  # shellcheck disable=SC2086
  if env $environment valgrind --tool=memcheck --error-exitcode=1 --leak-check=full \
       --errors-for-leak-kinds=definite --track-origins=yes --log-file="$dir/memcheck/$name.log" \
       "$program" >"$dir/memcheck/$name.out" 2>&1 </dev/null; then
    echo "memcheck: $name clean ($((SECONDS - started)) s)"
  else
    echo "memcheck: $name FAILED ($((SECONDS - started)) s), see $dir/memcheck/$name.log"
    return 1
  fi
}
export -f run_one
export dir

started=$SECONDS
# Each line goes to its shell as an argument, never as part of the script.
# shellcheck disable=SC2016
printf '%s\n' "$list" | xargs -P "$jobs" -d '\n' -n 1 bash -c 'run_one "$1"' _ | tee "$dir/memcheck/summary.log"
failed=$(grep -c ' FAILED ' "$dir/memcheck/summary.log")
echo "memcheck: $(printf '%s\n' "$list" | wc -l) programs, ${failed} failed ($((SECONDS - started)) s)"
[[ $failed -eq 0 ]]
