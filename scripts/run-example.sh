#!/usr/bin/env bash
# Installs what is missing, builds, and runs the update controller on the bundled example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh build
./build/updater/patchwarden version
