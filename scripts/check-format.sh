#!/usr/bin/env bash
# Checks that every C++ line changed since the formatter's configuration arrived follows .clang-format. Untouched
# code keeps its layout until someone changes it; a changed line is laid out by `git clang-format`, never by hand.
# Usage: scripts/check-format.sh [BASE]   (BASE defaults to the commit that added .clang-format)
set -euo pipefail
cd "$(dirname "$0")/.."
base=${1:-$(git log --diff-filter=A --format=%H -- .clang-format | tail -n 1)}
if [ -z "$base" ]; then
  echo "check-format: no commit adds .clang-format (a shallow clone?); give a base commit" >&2
  exit 1
fi
# --diff prints the changes it would make, or "no modified files to format" / "clang-format did not modify any
# files" when there are none.
report=$(git clang-format --quiet --diff --extensions cpp,h "$base" -- src tools tests fuzz 2>&1) || true
if [ -n "$report" ] && ! grep -qE '^(no modified files to format|clang-format did not modify any files)$' <<<"$report"; then
  echo "$report"
  echo "check-format: lines changed since ${base:0:12} do not follow .clang-format; run" >&2
  echo "  git clang-format --extensions cpp,h $base" >&2
  exit 1
fi
echo "check-format: changed lines since ${base:0:12} follow .clang-format"
