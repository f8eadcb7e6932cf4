#!/usr/bin/env bash
# Fails, naming the places, when a tracked C++ source is not laid out as .clang-format says.
# To mend: git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
