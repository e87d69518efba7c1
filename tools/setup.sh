#!/usr/bin/env bash
# Sets up a fresh machine for vantorel: the C++ test and tooling libraries
# from Debian's packages, a virtual environment in .venv with the build and
# test tools, and the package itself installed there with `pip install`.
set -euo pipefail
cd "$(dirname "$0")/.."

apt_packages=(clang-format libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev valgrind libhwy-dev libsleef-dev)
missing=()
for package in "${apt_packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

[ -x .venv/bin/python ] || python3 -m venv .venv
.venv/bin/python -m pip install -q --disable-pip-version-check \
  'meson>=1.1' 'meson-python>=0.15' ninja 'numpy>=1.20,<3'
.venv/bin/python -m pip install -q --disable-pip-version-check ".[test]"
echo "setup: vantorel installed in .venv" >&2

# A second environment with NumPy 1.25, whose C interface lives only under
# numpy.core (1.26 already answers to numpy._core too): the Python tests run
# in both environments, so both import paths of the propagator run for real.
# The package is built from the same source.
[ -x .venv-numpy1/bin/python ] || python3 -m venv .venv-numpy1
.venv-numpy1/bin/python -m pip install -q --disable-pip-version-check \
  'numpy==1.25.2' 'astropy<7' pytest hypothesis ".[test]"
echo "setup: vantorel installed in .venv-numpy1 (NumPy 1.25)" >&2
