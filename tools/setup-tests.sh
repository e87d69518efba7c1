#!/usr/bin/env bash
# Sets up a machine to test vantorel: what tools/setup.sh installs, and the
# test tooling: Debian's packages for the C++ tests, benchmarks, sanitizers,
# fuzzing, valgrind and the layout check; in .venv the build tools (for
# developer builds, tools/stage) and the Python packages of the tests and
# the documentation; a second environment, .venv-numpy1, with NumPy 1.25.
set -euo pipefail
cd "$(dirname "$0")/.."

# Debian packages of the test tooling: add new ones here.
# locales: the locale sources from which tests/python/test_locale.py makes a
# comma-decimal locale; iproute2: the network namespaces of the cluster tests.
apt_packages=(clang-format libgtest-dev libbenchmark-dev clang libclang-rt-14-dev valgrind locales
  iproute2)

# The package's optional extras (pyproject.toml) that the tests and the
# documentation build use: add new ones here.
test_extras=(test docs plot parquet pandas dask zarr)

bash tools/setup.sh "${apt_packages[@]}"

# The extras' requirements as pyproject.toml states them, installed beside
# the package that tools/setup.sh built (not built a second time).
mapfile -t requirements < <(.venv/bin/python - "${test_extras[@]}" <<'EOF_PYTHON'
import sys
import tomllib

with open("pyproject.toml", "rb") as file:
    extras = tomllib.load(file)["project"]["optional-dependencies"]
for extra in sys.argv[1:]:
    print("\n".join(extras[extra]))
EOF_PYTHON
)
.venv/bin/python -m pip install -q --disable-pip-version-check \
  'meson>=1.1' 'meson-python>=0.15' ninja "${requirements[@]}"
echo "setup: test tooling installed in .venv (extras: ${test_extras[*]})" >&2

# A second environment with NumPy 1.25, whose C interface lives only under
# numpy.core (1.26 already answers to numpy._core too): the Python tests run
# in both environments, so both import paths of the propagator run for real.
# The package is built from the same source.
[ -x .venv-numpy1/bin/python ] || python3 -m venv .venv-numpy1
# The build tools too: tools/test.sh installs the current source into both
# environments without build isolation.
.venv-numpy1/bin/python -m pip install -q --disable-pip-version-check \
  'meson>=1.1' 'meson-python>=0.15' ninja 'numpy==1.25.2' 'astropy<7' ".[test]"
echo "setup: vantorel installed in .venv-numpy1 (NumPy 1.25)" >&2
