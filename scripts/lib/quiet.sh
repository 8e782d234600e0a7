# Sourced by the stages: `quietly NAME COMMAND...` runs a command with its
# output in a log, and shows the log only when the command fails.
quietly() {
  local name=$1 log status=0
  shift
  log=$(mktemp "${TMPDIR:-/tmp}/lmt-$name.XXXXXX")
  "$@" >"$log" 2>&1 || status=$?
  if ((status != 0)); then
    cat "$log" >&2
    echo "$name: FAILED: $*" >&2
  fi
  rm -f "$log"
  return "$status"
}
