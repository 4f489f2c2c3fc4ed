#!/usr/bin/env bash
# Checks that every C++ line changed since the formatter's configuration arrived follows .clang-format. Untouched
# code keeps its layout until someone changes it; a changed line is laid out by the formatter, never by hand.
# Usage: scripts/check-format.sh [BASE]   (BASE defaults to the commit that added .clang-format)
set -euo pipefail
cd "$(dirname "$0")/.."
base=${1:-$(git log --diff-filter=A --format=%H -- .clang-format | tail -n 1)}
if [ -z "$base" ]; then
  echo "check-format: no commit adds .clang-format (a shallow clone?); give a base commit" >&2
  exit 1
fi
# A moved file keeps its layout: the diff follows renames (-M), so only the lines changed in it count (git
# clang-format's own diff sees a moved file as all new). clang-format-diff prints the changes it would make, nothing
# when there are none.
report=$(git diff -M -U0 --no-color "$base" -- src tools tests fuzz |
  clang-format-diff-14 -p1 -sort-includes -iregex '.*\.(cpp|h)')
if [ -n "$report" ]; then
  echo "$report"
  echo "check-format: lines changed since ${base:0:12} do not follow .clang-format; run" >&2
  echo "  git diff -M -U0 --no-color $base -- src tools tests fuzz | clang-format-diff-14 -p1 -sort-includes -i" >&2
  exit 1
fi
echo "check-format: changed lines since ${base:0:12} follow .clang-format"
