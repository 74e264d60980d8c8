"""The binding against the C programs: a Python master and the C slave demo, a Python slave
and the C master demo (both of its variants)."""

from __future__ import annotations

import hashlib
import os
import subprocess
import zlib

import pytest

import orvex
from conftest import program


def signed32(value: int) -> int:
    return value - 2**32 if value >= 2**31 else value


def test_python_master_against_the_c_slave(c_slave):
    with orvex.Master() as master:
        master.add_slave("127.0.0.1", c_slave)
        assert master.ping() >= 0
        jobs = master.job_list()
        for name in ("CRC_Text", "MD5_Text", "GetLogo"):
            assert f'Name: "{name}"' in jobs
        texts = [f"text {i}" for i in range(500)]
        crcs = [master.submit("CRC_Text", t, returns=int) for t in texts]
        md5s = [master.submit("md5_text", t, returns=str) for t in texts]  # any letter case
        assert [f.result(timeout=30) for f in crcs] == [signed32(zlib.crc32(t.encode())) for t in texts]
        assert [f.result(timeout=30) for f in md5s] == [hashlib.md5(t.encode()).hexdigest() for t in texts]
        # The demo's access check refuses the logo to every master.
        with pytest.raises(orvex.JobRefused) as refused:
            master.submit("GetLogo").result(timeout=10)
        assert refused.value.code == 7


@pytest.mark.parametrize("variant", [[], ["--polling"]], ids=["callback", "polling"])
def test_c_master_against_a_python_slave(variant):
    path = program("master_demo")
    with orvex.Slave(workers=8) as slave:
        @slave.job("CRC_Text", "CRC Berechnung (1 String Parameter)")
        def crc_text(text: str = "") -> int:
            return signed32(zlib.crc32(text.encode()))

        @slave.job("MD5_Text", "MD5 Berechnung (1 String Parameter)")
        def md5_text(text: str = "") -> str:
            return hashlib.md5(text.encode()).hexdigest()

        @slave.job("GetLogo")
        def get_logo() -> None:
            return None

        done = subprocess.run(
            [str(path), "--headless", "--port", str(slave.port), "--checks", "2",
             "--text", "Grüße aus Python", "--library", os.environ["ORVEX_LIBRARY"], *variant],
            capture_output=True, text=True, timeout=120)
        assert done.returncode == 0, done.stdout + done.stderr
        assert "2 of 2 checks with agreeing values" in done.stdout
        accepted = [e for e in slave.events(timeout=0.2) if e.kind == orvex.SlaveEventType.JOB_ACCEPTED]
        assert {e.text for e in accepted} >= {"CRC_Text", "MD5_Text"}
