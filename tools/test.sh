#!/usr/bin/env bash
# Runs every test: the C++ tests with `meson test`, then the Python tests
# with pytest against the package built from this source and installed in
# the environments tools/setup-tests.sh made, and the documentation build.
# Any failure, and a pytest run that collects no test, fails.
set -euo pipefail
cd "$(dirname "$0")/.."
export PATH="$PWD/.venv/bin:$PATH"

# Runs a command whose output matters only when it fails: kept in a log,
# shown then.
quiet_log=$(mktemp)
trap 'rm -f "$quiet_log"' EXIT
quietly() {
  if ! "$@" >"$quiet_log" 2>&1; then
    cat "$quiet_log" >&2
    echo "test.sh: failed: $*" >&2
    exit 1
  fi
}

echo "== Layout (clang-format, ruff)" >&2
tools/format --check

echo "== C++ tests" >&2
# Warnings are errors here, as in CI's build; the compiler's output is shown.
if [ -d build/dev ]; then
  quietly meson setup build/dev -Ddev=true -Dwerror=true --wipe
else
  quietly meson setup build/dev -Ddev=true -Dwerror=true
fi
meson compile -C build/dev
meson test -C build/dev --print-errorlogs

# The tests run against the package built from this very source, never a
# stale install: a failed install stops the run with pip's output.
for venv in .venv .venv-numpy1; do
  echo "== Installing this source into $venv" >&2
  quietly "$venv/bin/python" -m pip install -q --disable-pip-version-check --no-deps \
    --no-build-isolation .
done

echo "== Python tests" >&2
.venv/bin/pytest -q

echo "== Documentation (Sphinx, warnings are errors)" >&2
.venv/bin/sphinx-build -E -W --keep-going -q -b html docs build/docs

echo "== The repaired wheel, run where the system's SLEEF is hidden" >&2
tools/test-wheel.sh

echo "== A build without the fast lanes (-Dfast_lanes=disabled)" >&2
tools/test-no-fast-lanes.sh

echo "== Python tests under NumPy 1.25" >&2
PATH="$PWD/.venv-numpy1/bin:$PATH" .venv-numpy1/bin/pytest -q

echo "== C++ and Python tests under AddressSanitizer and UndefinedBehaviorSanitizer" >&2
tools/sanitize

echo "== Fuzzing, a minute per target" >&2
fuzz/run 60

echo "== valgrind memcheck" >&2
tools/memcheck
