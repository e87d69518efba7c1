"""The package's folders as layers: the tool in vantorel.cli, the writers in
vantorel.io, the pictures in vantorel.plots, the frames without
propagation; and the names the modules had before, which still answer."""

from __future__ import annotations

import importlib
import importlib.util
import subprocess
import sys
from importlib import metadata

import pytest

import vantorel.cli

SGP4 = "vantorel.propagators.analytical.sgp4"
NEEDS_DASK = pytest.mark.skipif(
    importlib.util.find_spec("dask") is None, reason="vantorel[dask] is not installed"
)


@pytest.mark.parametrize(
    ("old", "new"),
    [
        (f"{SGP4}.cli.command_line", "vantorel.cli.command_line"),
        (f"{SGP4}.cli.propagation", "vantorel.cli.propagation"),
        (f"{SGP4}.cli.errors", "vantorel.cli.errors"),
        (f"{SGP4}.cli.output", "vantorel.io.output_files"),
        (f"{SGP4}.cli.csv_writer", "vantorel.io.csv_writer"),
        (f"{SGP4}.cli.oem_writer", "vantorel.io.oem_writer"),
        (f"{SGP4}.cli.parquet_writer", "vantorel.io.parquet_writer"),
        (f"{SGP4}.ephemeris_columns", "vantorel.io.ephemeris_columns"),
        (f"{SGP4}.provenance", "vantorel.io.provenance"),
        (f"{SGP4}.time_inputs", f"{SGP4}.catalog.time_inputs"),
        (f"{SGP4}.omm_fields", f"{SGP4}.omm.fields"),
        (f"{SGP4}.omm_tle", f"{SGP4}.omm.tle_conversion"),
        (f"{SGP4}.omm_readers", f"{SGP4}.omm.readers"),
        (f"{SGP4}.omm_writers", f"{SGP4}.omm.writers"),
        (f"{SGP4}.omm_xml", f"{SGP4}.omm.xml_reader"),
        (f"{SGP4}.omm_csv", f"{SGP4}.omm.csv_reader"),
        pytest.param(f"{SGP4}.dask", "vantorel.cluster", marks=NEEDS_DASK),
    ],
)
def test_an_old_module_name_is_the_same_module(old, new):
    # One module object under both names: what a caller sets on one (a
    # test's monkeypatch, a setting) the other sees.
    assert importlib.import_module(old) is importlib.import_module(new)


def test_the_omm_type_has_one_home():
    from vantorel.propagators.analytical.sgp4 import OMM
    from vantorel.propagators.analytical.sgp4.omm import OMM as package_omm
    from vantorel.propagators.analytical.sgp4.omm.message import OMM as message_omm

    assert OMM is package_omm is message_omm
    assert OMM.__module__ == f"{SGP4}.omm.message"


def test_the_old_entry_points_are_the_tool():
    from vantorel.frames.cli import passes_main, plot_main
    from vantorel.propagators.analytical.sgp4 import cli as old_cli

    assert old_cli.main is vantorel.cli.main
    assert passes_main is importlib.import_module("vantorel.cli.passes_command").passes_main
    assert plot_main is importlib.import_module("vantorel.cli.plot_command").plot_main
    (script,) = [
        entry
        for entry in metadata.entry_points(group="console_scripts")
        if entry.name == "vantorel-sgp4"
    ]
    assert script.load() is vantorel.cli.main


@pytest.mark.parametrize("module", ["vantorel", SGP4])
def test_python_m_runs_the_tool(module):
    completed = subprocess.run(
        [sys.executable, "-P", "-m", module, "--version"],
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert (completed.returncode, completed.stderr) == (0, "")
    assert completed.stdout == vantorel.cli.command_line.version_text() + "\n"


@pytest.mark.parametrize(
    ("imported", "not_imported"),
    [
        ("vantorel.frames", (SGP4, "vantorel.cli", "vantorel.plots")),
        ("vantorel.io", ("vantorel.cli",)),
        (SGP4, ("vantorel.cli", "vantorel.frames.passes", "vantorel.plots")),
        ("vantorel.conjunctions", ("vantorel.cli",)),
    ],
)
def test_a_layer_imports_nothing_above_it(run_python, imported, not_imported):
    result = run_python(
        f"""
        import json, sys
        import {imported}
        print(json.dumps(sorted(m for m in sys.modules if m.startswith("vantorel"))))
        """
    )
    loaded = result.json()
    assert imported in loaded
    assert [m for m in loaded if m.startswith(not_imported)] == []


def test_the_old_names_on_frames_answer_on_first_use(run_python):
    # Importing the module vantorel.frames.passes first must leave the name
    # vantorel.frames.passes the function, as it was when the package
    # imported it eagerly; plots has moved and says so.
    result = run_python(
        """
        import json, warnings
        import vantorel.frames as frames
        from vantorel.frames.passes import grid_step_s
        import vantorel.plots
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            from vantorel.frames import Pass, passes
            plots = frames.plots
        print(json.dumps([
            callable(frames.passes) and frames.passes is passes,
            passes.__module__, Pass.__name__, plots is vantorel.plots,
            [(w.category.__name__, str(w.message)) for w in caught],
        ]))
        """
    )
    assert result.json() == [
        True,
        "vantorel.passes.search",
        "Pass",
        True,
        [
            ["DeprecationWarning", "vantorel.frames.Pass is now vantorel.passes.Pass"],
            ["DeprecationWarning", "vantorel.frames.passes is now vantorel.passes.passes"],
            ["DeprecationWarning", "vantorel.frames.plots is now vantorel.plots"],
        ],
    ]


@pytest.mark.parametrize(
    ("old", "message"),
    [
        (f"{SGP4}.cli", f"{SGP4}.cli is now vantorel.cli"),
        (f"{SGP4}.cli.output", f"{SGP4}.cli is now vantorel.cli"),
        (f"{SGP4}.omm_fields", f"{SGP4}.omm_fields is now {SGP4}.omm.fields"),
        (
            f"{SGP4}.ephemeris_columns",
            f"{SGP4}.ephemeris_columns is now vantorel.io.ephemeris_columns",
        ),
        ("vantorel.frames.cli", "vantorel.frames.cli is now vantorel.cli.passes_command and"),
        pytest.param(f"{SGP4}.dask", f"{SGP4}.dask is now vantorel.cluster", marks=NEEDS_DASK),
    ],
)
def test_an_old_module_name_says_where_the_module_went(run_python, old, message):
    result = run_python(
        f"""
        import importlib, json, warnings
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            importlib.import_module({old!r})
        print(json.dumps([(w.category.__name__, str(w.message)) for w in caught]))
        """
    )
    [(category, text)] = result.json()
    assert category == "DeprecationWarning" and text.startswith(message)
