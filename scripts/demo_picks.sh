# The lists in which demos name the ports and keys they took, one file "demo.XXXXXX" per demo:
# "pid N" lines (the demo script, then its programs once they run), "ports P ...", "keys K ...".
# demo.sh writes them (see its begin_picks); the demo tests read them too.
picks_dir=/tmp/zrv-demo-picks

# picks_running LIST: whether a process the list names still runs.
picks_running() {
  local pid
  for pid in $(sed -n 's/^pid \([0-9]\{1,9\}\)$/\1/p' "$1" 2>/dev/null); do
    [ ! -d "/proc/$pid" ] || return 0
  done
  return 1
}

# picks_values LIST ports|keys: the values of that line, separated by blanks.
picks_values() { sed -n "s/^$2 \([0-9 ]*\)\$/\1/p" "$1" 2>/dev/null | tr -s ' \n' '  '; }
