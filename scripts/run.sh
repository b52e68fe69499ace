#!/usr/bin/env bash
# Installs what is missing, builds Corvane and its program folder (build/program), then
# starts the program there: the folder is its working directory.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"

cd build/program
exec ./Corvane
