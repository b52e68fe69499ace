#!/usr/bin/env bash
# Installs what is missing, builds Corvane and prepares its program folder (build/program),
# then starts it there.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"

program=build/program
if [ -x "$program/Corvane" ]; then
  cd "$program"
  exec ./Corvane
fi
echo "Corvane's program folder is ready at $program, but its windows are not built yet: nothing to start."
