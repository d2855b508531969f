#!/usr/bin/env bash
# A whole run (scripts/run_whole.sh) ends with its caller: when the script is sent SIGTERM or SIGINT,
# or its parent (ctest) dies, the test program and the processes it started end too, within the
# bounds below, and the script says it was stopped.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
run_whole="$here/../run_whole.sh"
dir=$(mktemp -d)
started=()
cleanup() {
  for pid in "${started[@]}" $(cat "$dir"/*.pid 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A stand-in for a test program: it starts a helper (as a test starts a simulator), records both
# process ids and waits for the helper; the signals it was given as ignored go to its log.
cat > "$dir/program" <<'PROGRAM'
#!/usr/bin/env bash
grep '^SigIgn' /proc/self/status
sleep 600 &
echo $! > "$PROGRAM_DIR/$PROGRAM_CASE.helper.pid"
echo $$ > "$PROGRAM_DIR/$PROGRAM_CASE.program.pid"
wait
PROGRAM
chmod +x "$dir/program"
export PROGRAM_DIR="$dir"

# Waits (at most 30 s) until the command succeeds.
wait_until() {
  for _ in $(seq 1 300); do "$@" && return 0; sleep 0.1; done
  return 1
}
alive() { kill -0 "$(cat "$1")" 2>/dev/null; }
gone() { ! alive "$1"; }

# CASE: how the run is ended (TERM or INT to the script, or KILL to the script's parent).
for case in TERM INT parent; do
  export PROGRAM_CASE=$case
  # The parent stands in for ctest, with SIGINT and SIGQUIT as ctest has them (a job started with &
  # here has them ignored); the trailing ":" keeps bash from replacing itself with the script.
  env --default-signal=INT,QUIT bash -c 'bash "$0" "$1" "$2" 600 > "$3"; :' "$run_whole" "$dir/program" "$dir/logs-$case" "$dir/$case.out" &
  parent=$!
  started+=("$parent")
  wait_until test -s "$dir/$case.helper.pid" || fail "$case: the program did not start"
  wait_until test -s "$dir/$case.program.pid" || fail "$case: the program did not start"
  script=$(pgrep -P "$parent" -f run_whole.sh) || fail "$case: no run_whole.sh under its caller"
  case $case in
    TERM|INT) kill -"$case" "$script" ;;
    parent) kill -KILL "$parent" ;;
  esac
  { wait "$parent" || true; } 2>/dev/null
  wait_until gone "$dir/$case.program.pid" || fail "$case: the test program is still running"
  wait_until gone "$dir/$case.helper.pid" || fail "$case: the process the program started is still running"
  wait_until grep -q "was stopped with its caller" "$dir/$case.out" ||
    fail "$case: the script did not say it was stopped: $(cat "$dir/$case.out")"
  # The program runs with SIGINT and SIGQUIT as a program started from a shell has them.
  ignored=$(sed -n 's/^SigIgn:[[:space:]]*//p' "$dir/logs-$case/program.log")
  (( (16#$ignored & 0x6) == 0 )) || fail "$case: the program was started with SIGINT or SIGQUIT ignored ($ignored)"
  echo "$case: the program and its helper ended with the run"
done
