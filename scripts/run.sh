#!/usr/bin/env bash
# Installs what is missing, builds Corvane and its program folder (build/program), then
# starts the program there: the folder is its working directory. Only the program is built,
# never the tests, and the build folder is configured only when it is new (or was made before
# it had the program's target); otherwise the build itself notices changed CMake files.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
targets=""
if [ -f build/CMakeCache.txt ]; then
  targets=$(cmake --build build --target help 2>/dev/null || true)
fi
if [[ "$targets" != *corvane_program* ]]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build build --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target corvane_program

cd build/program
exec ./Corvane
