#!/usr/bin/env bash
# with_x_server.sh COMMAND [ARG...]: runs COMMAND with an X server of its own
# (Xvfb, one 1280x1024 screen, no TCP) and exits with COMMAND's status.
#
# The server picks a free display itself and says which (-displayfd), so
# that many runs started at once never race for a number. (xvfb-run -a looks
# for a free number first and starts the server after: two runs at once
# could pick the same one, and the loser then failed with its command's test
# passed, or ran it against the other run's server.)
set -u
dir="$(mktemp -d -t kvf_x.XXXXXX)" || { echo "with_x_server: no temporary directory" >&2; exit 70; }
server=""
clean_up() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap clean_up EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
auth="$dir/auth"
cookie="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
# The server takes every record of its file, whatever display the record
# names; the client looks for its display's, added once that is known.
xauth -q -f "$auth" add :0 MIT-MAGIC-COOKIE-1 "$cookie" 2>/dev/null ||
  { echo "with_x_server: xauth failed" >&2; exit 70; }
mkfifo "$dir/ready"
Xvfb -displayfd 3 -auth "$auth" -screen 0 1280x1024x24 -nolisten tcp \
  3>"$dir/ready" >"$dir/log" 2>&1 &
server=$!
display=""
read -r -t 60 display <"$dir/ready"
case "$display" in
  '' | *[!0-9]*)
    echo "with_x_server: Xvfb did not start:" >&2
    cat "$dir/log" >&2
    exit 70
    ;;
esac
xauth -q -f "$auth" add ":$display" MIT-MAGIC-COOKIE-1 "$cookie" 2>/dev/null ||
  { echo "with_x_server: xauth failed" >&2; exit 70; }
DISPLAY=":$display" XAUTHORITY="$auth" "$@"
status=$?
exit "$status"
