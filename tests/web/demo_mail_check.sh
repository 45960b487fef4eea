#!/usr/bin/env bash
# The demo walked through once (the 14:30 wished), then the mail demo: one
# notification for the freed sailing arrives at the demo account.
set -euo pipefail
scripts=$1 bin_dir=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
"$scripts/demo_stack" --check --bin-dir "$bin_dir" --root "$root"
"$scripts/demo_mail" --bin-dir "$bin_dir" --root "$root" | tee "$root/mail.out"
grep -q "^An:      demo@kojenwacht.example$" "$root/mail.out"
grep -q "^Betreff: Kojenwacht jetzt buchbar: Dagebüll → Wyk / Föhr$" "$root/mail.out"
grep -q "^Abfahrt: 14:30 Uhr$" "$root/mail.out"
grep -q "^1 Mail in der lokalen Mailsenke angekommen.$" "$root/mail.out"
# The mailbox password stays in the demo's file store.
! grep -rq --exclude=credentials.json -e "$(python3 -c 'import json,sys; print([c["password"] for c in json.load(open(sys.argv[1]))["credentials"] if c["target"]=="Tidora-Mail-SMTP"][0])' "$root/credentials.json")" "$root"
