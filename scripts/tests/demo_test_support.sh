# Sourced by the tests of the demo: a check that counts failures, and the processes of a host root.

failures=0
# check DESCRIPTION COMMAND...: runs the command and reports it as ok or FAILED.
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

# The processes that run with the host root ROOT ("pid name" lines).
processes_of() {
  local p
  for p in /proc/[0-9]*; do
    if { tr '\0' '\n' < "$p/environ"; } 2>/dev/null | grep -qxF "ZRV_ROOT=$1"; then
      echo "${p#/proc/} $(cat "$p/comm" 2>/dev/null)"
    fi
  done
  return 0
}
