# xvfb.sh, sourced by the scripts that need a virtual display:
#   xvfb_start NAME   starts an Xvfb (1024x768, 24 bits) on a free display
#                     and exports DISPLAY; NAME prefixes its messages.
#   xvfb_stop         stops that Xvfb by its pid (xvfb_pid).
# Xvfb picks the display itself (-displayfd) and claims it through the X
# server's own lock file, so several runs on one machine never race for a
# number. Returns 1 when no display came up within 10 s.
xvfb_pid=

xvfb_start() {
  local name=$1 out
  out=$(mktemp "${TMPDIR:-/tmp}/kestrel-xvfb.XXXXXX") || return 1
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$out" >/dev/null 2>&1 &
  xvfb_pid=$!
  local number=
  for _ in $(seq 1 200); do
    # The number comes once the server is ready, as a whole line.
    read -r number <"$out" && [ -n "$number" ] && break
    number=
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  rm -f "$out"
  if [ -z "$number" ]; then
    xvfb_stop
    echo "$name: could not start Xvfb" >&2
    return 1
  fi
  export DISPLAY=:$number
}

xvfb_stop() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=
  fi
}
