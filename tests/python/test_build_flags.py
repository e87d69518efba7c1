"""Compiler options from the environment that would change the exact results
(meson puts CXXFLAGS after the project's own -ffp-contract=off -fno-fast-math,
so they would win) make the build fail, at configuration and in the model's
headers, instead of giving other numbers."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
MODEL_SOURCE = ROOT / "orbit_model" / "propagation.cpp"


def meson():
    beside = Path(sys.executable).with_name("meson")
    found = str(beside) if beside.exists() else shutil.which("meson")
    if found is None or not (ROOT / "meson.build").exists():
        pytest.skip("meson or the source tree is missing")
    return found


def configure(tmp_path, cxxflags):
    environment = dict(os.environ, CXXFLAGS=cxxflags)
    return subprocess.run(
        [meson(), "setup", str(tmp_path / "build"), str(ROOT)],
        capture_output=True,
        text=True,
        env=environment,
        timeout=120,
    )


@pytest.mark.parametrize(
    "cxxflags, refused",
    [
        ("-ffast-math -ffp-contract=fast -march=native", "-ffast-math"),
        ("-O2 -Ofast", "-Ofast"),
        ("-ffp-contract=fast", "-ffp-contract=fast"),
        ("-O2 -march=native", "-march=native"),
        ("-mfma", "-mfma"),
        ("-funsafe-math-optimizations", "-funsafe-math-optimizations"),
        ("-fno-signed-zeros", "-fno-signed-zeros"),
    ],
)
def test_configuration_refuses_options_that_change_the_arithmetic(tmp_path, cxxflags, refused):
    result = configure(tmp_path, cxxflags)
    assert result.returncode != 0
    assert f"the compiler option {refused} " in result.stdout + result.stderr


def test_configuration_takes_options_that_do_not(tmp_path):
    # Optimisation, debugging information and scheduling change no result.
    result = configure(tmp_path, "-O2 -g -mtune=native")
    assert result.returncode == 0, result.stdout + result.stderr


@pytest.mark.parametrize(
    "option, message",
    [
        ("-ffast-math", "build it without -ffast-math or -Ofast"),
        ("-Ofast", "build it without -ffast-math or -Ofast"),
        ("-ffinite-math-only", "needs IEEE infinities and NaN"),
        ("-fassociative-math -fno-signed-zeros -fno-trapping-math", "without unsafe math options"),
        ("-freciprocal-math", "without unsafe math options"),
    ],
)
def test_the_model_does_not_compile_with_inexact_arithmetic(option, message):
    compiler = os.environ.get("CXX") or shutil.which("c++")
    if compiler is None or not MODEL_SOURCE.exists():
        pytest.skip("no C++ compiler or no model source")
    command = [
        compiler,
        "-std=c++17",
        "-fsyntax-only",
        f"-I{MODEL_SOURCE.parent}",
        str(MODEL_SOURCE),
    ]
    assert subprocess.run(command, capture_output=True).returncode == 0
    result = subprocess.run(
        command[:1] + option.split() + command[1:], capture_output=True, text=True
    )
    assert result.returncode != 0
    assert message in result.stderr
