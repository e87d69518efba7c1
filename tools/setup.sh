#!/usr/bin/env bash
# Sets up a machine to use vantorel: installs from Debian's packages what
# building the package needs and the machine lacks (Python's venv and
# headers, a C++ compiler, SLEEF, which the vectorised fast mode is built
# with, ERFA, whose precession-nutation the frames' C++ calls), makes the
# virtual environment .venv and installs the package there with
# `pip install .`, which brings its run-time dependencies (NumPy, pyerfa).
#
#   tools/setup.sh [DEBIAN_PACKAGE...]   also installs these packages (the
#                                        test set-up, tools/setup-tests.sh,
#                                        passes its own here)
set -euo pipefail
cd "$(dirname "$0")/.."

build_packages=(g++ libsleef-dev libexpat1-dev liberfa-dev)
# A stock Debian Python has neither venv's ensurepip nor the C headers
# until python3-venv and python3-dev are installed.
if ! python3 - <<'EOF_PYTHON' 2>/dev/null; then
import ensurepip, os, sysconfig, sys
sys.exit(not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")))
EOF_PYTHON
  build_packages+=(python3-venv python3-dev)
fi

missing=()
for package in "${build_packages[@]}" "$@"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

[ -x .venv/bin/python ] || python3 -m venv .venv
.venv/bin/python -m pip install -q --disable-pip-version-check .
echo "setup: vantorel installed in .venv" >&2
