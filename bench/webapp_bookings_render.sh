#!/usr/bin/env bash
# Browser front-end: script size (gzip) and navigation to the rendered bookings
# page with 200 stored bookings, against a floor of one static file from the
# same server in the same run. Prints figures; asserts nothing.
set -euo pipefail
exec "$(dirname "$0")/../scripts/webapp" measure
