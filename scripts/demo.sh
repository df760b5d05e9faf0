#!/usr/bin/env bash
# Sets everything up, then runs an example and reports what it did. The simulation and its
# picture need no display: the engine computes headless (on the CPU, or on a GPU through EGL).
# Arguments go to `python -m morvanto`; without any, Life with a glider gun for 600 generations.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"

arguments=("$@")
[ ${#arguments[@]} -gt 0 ] || arguments=(life --generations 600 --save morvanto-demo.png --scale 3)
exec "$root/.venv/bin/python" -m morvanto "${arguments[@]}"
