#!/usr/bin/env bash
# Builds the server and plays the example session against it through the scripted client.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build --target corvexa.server corvexa.script
script=${1:-examples/hello.script}
shift || true
build/tests/corvexa.script "$@" "$script"
