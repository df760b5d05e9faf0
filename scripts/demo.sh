#!/usr/bin/env bash
# Sets everything up, then runs an example in the "Morvanto" window and reports what it did.
# Arguments go to `python -m morvanto`; without any, Life with a glider gun for 600 generations.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"

arguments=("$@")
[ ${#arguments[@]} -gt 0 ] || arguments=(life --generations 600 --save morvanto-demo.png --scale 3)

if [ -n "${DISPLAY:-}" ]; then
    exec "$root/.venv/bin/python" -m morvanto "${arguments[@]}"
fi
# No screen: show the window on a virtual one.
echo "No DISPLAY: running on a virtual X server (Xvfb)."
exec xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" \
    "$root/.venv/bin/python" -m morvanto "${arguments[@]}"
