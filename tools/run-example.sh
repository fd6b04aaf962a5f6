#!/usr/bin/env bash
# Builds the server, generates the example dataset and plays the example session against it
# through the scripted client.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build --target corvexa.server corvexa.script corvexa.makedata
script=${1:-examples/read-dataset.script}
shift || true
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
build/tests/corvexa.makedata "$data"
build/tests/corvexa.script --dir "$data" "$@" "$script"
