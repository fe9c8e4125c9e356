#!/usr/bin/env bash
# The floors of the program look only down: app -> steps -> settings ->
# platform. Lists every include that runs back up a floor, and fails if
# there is one. (The build keeps it too: each floor is a library that links
# only those below it, so that a call back up does not link.)
set -u
cd "${1:-$(dirname "$0")/..}" || exit 2
back=$(
  grep -Hn -E '#[[:space:]]*include[[:space:]]*["<](settings|steps|app)/' platform/* 2>/dev/null
  grep -Hn -E '#[[:space:]]*include[[:space:]]*["<](steps|app)/' settings/* 2>/dev/null
  grep -Hn -E '#[[:space:]]*include[[:space:]]*["<]app/' steps/* 2>/dev/null
)
if [ -n "$back" ]; then
  printf 'Includes that run back up a floor (app -> steps -> settings -> platform):\n%s\n' "$back"
  exit 1
fi
echo "The floors look only down."
