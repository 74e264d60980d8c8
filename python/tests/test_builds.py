"""The binding with the Unicode build of the library, and the package as pip installs it."""

from __future__ import annotations

import os
import pathlib
import shutil
import subprocess
import sys
import textwrap

import pytest

PACKAGE = pathlib.Path(__file__).resolve().parents[1]

ROUND_TRIP = textwrap.dedent("""
    import orvex
    with orvex.Slave(workers=2) as slave:
        @slave.job("Greet", "greets ✓")
        def greet(name: str) -> str:
            return "Grüße, " + name

        with orvex.Master() as master:
            master.add_slave("127.0.0.1", slave.port)
            print(orvex.load().unicode, orvex.load().path)
            print(master.submit("greet", "Zoë ✓", returns=str).result(timeout=10))
            print(master.job_list().strip())
            try:
                master.submit("Greet", slave=9)
            except orvex.OrvexError as error:
                print(error)
""")


def run(code: str, env: dict, cwd: pathlib.Path, python: str = sys.executable) -> list[str]:
    done = subprocess.run([python, "-c", code], capture_output=True, text=True,
                          timeout=120, env=env, cwd=cwd)
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout.splitlines()


def test_unicode_build_texts(tmp_path):
    library = pathlib.Path(os.environ.get("ORVEX_LIBRARY_UNICODE") or pathlib.Path(
        os.environ["ORVEX_LIBRARY"]).with_name("libOrvexUnicode.so")).resolve()
    if not library.exists():
        pytest.skip(f"{library} is not built")
    env = dict(os.environ, ORVEX_LIBRARY=str(library), PYTHONPATH=str(PACKAGE))
    lines = run(ROUND_TRIP, env, tmp_path)
    assert lines[0] == f"True {library}"
    assert lines[1] == "Grüße, Zoë ✓"
    assert lines[2] == 'Name: "Greet" Description: "greets ✓"'
    assert lines[3] == "Orvex_Master_DoJob(): invalid slave number"


def test_pip_install_bundles_the_library(tmp_path):
    """pip install with Debian's python3 and setuptools only, nothing downloaded; the
    installed package finds the library beside itself."""
    source = tmp_path / "source"
    shutil.copytree(PACKAGE, source, ignore=shutil.ignore_patterns(
        "tests", "build", "*.egg-info", "__pycache__", ".pytest_cache"))
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)],
                   check=True, timeout=120)
    # ORVEX_LIBRARY names the library that the build bundles.
    pip = subprocess.run([str(venv / "bin" / "python"), "-m", "pip", "install", "--no-index",
                          "--no-build-isolation", "--no-deps", str(source)],
                         capture_output=True, text=True, timeout=300,
                         env=dict(os.environ, PIP_DISABLE_PIP_VERSION_CHECK="1"))
    assert pip.returncode == 0, pip.stdout + pip.stderr
    env = {k: v for k, v in os.environ.items() if k not in ("ORVEX_LIBRARY", "PYTHONPATH")}
    lines = run(ROUND_TRIP, env, tmp_path, str(venv / "bin" / "python"))
    installed = venv / "lib" / f"python{sys.version_info.major}.{sys.version_info.minor}" / "site-packages" / "orvex"
    assert lines[0] == f"False {installed / 'libOrvex.so'}"
    assert lines[1] == "Grüße, Zoë ✓"
    assert (installed / "py.typed").exists()


def test_readme_example_runs(tmp_path):
    readme = (PACKAGE.parent / "README.md").read_text()
    start = readme.index("```python\n") + len("```python\n")
    example = readme[start:readme.index("```", start)]
    env = dict(os.environ, PYTHONPATH=str(PACKAGE))
    assert run(example, env, tmp_path)[0] == "42"
