#!/usr/bin/env bash
# The demo on a port another program holds, and started a second time: one
# German line each with the --port hint, no failure report.
set -euo pipefail
demo_stack=$1 bin_dir=$2
work=$(mktemp -d)
holder_pid=""
trap '[ -n "$holder_pid" ] && kill "$holder_pid" 2>/dev/null; rm -rf "$work"' EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -c 'import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen()
open(sys.argv[2], "w").close(); time.sleep(120)' "$port" "$work/ready" &
holder_pid=$!
for _ in $(seq 1 100); do [ -f "$work/ready" ] && break; sleep 0.05; done

status=0
"$demo_stack" --bin-dir "$bin_dir" --root "$work/root" --port "$port" >"$work/out" 2>"$work/err" || status=$?
[ "$status" = 1 ] || { echo "exit status $status, expected 1"; cat "$work/err"; exit 1; }
[ "$(wc -l <"$work/err")" = 1 ] || { echo "expected one line:"; cat "$work/err"; exit 1; }
grep -q "Port $port ist schon von einem anderen Programm belegt.*scripts/run --port" "$work/err" ||
  { echo "unexpected text:"; cat "$work/err"; exit 1; }
echo "busy port: $(cat "$work/err")"

# The demo itself on that port, then started once more.
kill "$holder_pid"; wait "$holder_pid" 2>/dev/null || true; holder_pid=""
"$demo_stack" --bin-dir "$bin_dir" --root "$work/root" --port "$port" >"$work/first" 2>&1 &
holder_pid=$!
for _ in $(seq 1 300); do grep -q "^Kojenwacht-Web-App:" "$work/first" && break; sleep 0.1; done
grep -q "^Kojenwacht-Web-App:" "$work/first" || { echo "first demo did not start:"; cat "$work/first"; exit 1; }
status=0
"$demo_stack" --bin-dir "$bin_dir" --root "$work/root2" --port "$port" >"$work/out" 2>"$work/err" || status=$?
kill -TERM "$holder_pid"; wait "$holder_pid" 2>/dev/null || true; holder_pid=""
[ "$status" = 1 ] || { echo "second start: exit status $status, expected 1"; cat "$work/err"; exit 1; }
[ "$(wc -l <"$work/err")" = 1 ] && grep -q "Auf Port $port läuft bereits Kojenwacht.*scripts/run --port" "$work/err" ||
  { echo "second start, unexpected text:"; cat "$work/err"; exit 1; }
echo "second start: $(cat "$work/err")"
