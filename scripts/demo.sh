#!/usr/bin/env bash
# Starts the display on the built-in simulated controller.
set -euo pipefail
BUILD=${1:-build}
exec "$BUILD/bin/grindhmi" --demo
