#!/usr/bin/env bash
# Builds vantorel from this source without the fast lanes
# (-Dfast_lanes=disabled: no SLEEF), installs it into a folder of its own and
# runs the tests of the precisions and of the tool against it: fast must give
# the exact bits and say that the build has no fast lanes.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PATH="$PWD/.venv/bin:$PATH"

.venv/bin/python -m pip install -q --disable-pip-version-check --no-deps --no-build-isolation \
  --target "$work/site" -Csetup-args=-Dfast_lanes=disabled -Cbuild-dir="$work/build" .
if [ -e "$work/site/vantorel/propagators/analytical/sgp4/_fast_lanes.so" ]; then
  echo "test-no-fast-lanes: the build holds the fast lanes" >&2
  exit 1
fi
PYTHONPATH="$work/site" VANTOREL_NO_FAST_LANES=1 .venv/bin/pytest -q -p no:cacheprovider \
  tests/python/test_fast_lanes_loading.py tests/python/test_lanes_precision.py \
  tests/python/test_cli.py
