#!/usr/bin/env bash
# Builds the updater and runs every test: unit tests of the steps and the INI
# edit, and end-to-end tests of the built program in temporary install folders.
source "$(dirname "$0")/tools/common.sh"
build_host
ctest --preset host -j"$(nproc)"
