#!/usr/bin/env python3
"""Checks of the model itself on the documented examples: python3 tools/model/selftest.py"""

import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import tarvex_model as M  # noqa: E402
from cnum import strtod  # noqa: E402

fails = []


def check(name, got, want):
    if got != want:
        fails.append("%s: got %r, want %r" % (name, got, want))


# peak lines with the default precisions
for mz, inten, want in [(500.25, 1234.56, b"500.2500 1234.6\n"), (500.25, 200.0, b"500.2500 200\n"),
                        (500.25, 1234.04, b"500.2500 1234\n"), (500.25, 7.0, b"500.2500 7\n"),
                        (500.25, 0.4, b"500.2500 0\n"), (500.25, 0.96, b"500.2500 1\n")]:
    check("peak %r" % inten, M.peak_line(mz, strtod(repr(inten).encode(), single=True)[0]), want)
check("peak ip0", M.peak_line(1.0, 12.5, ip=0), b"1.0000 12\n")
check("peak ip2 12.5", M.peak_line(1.0, 12.5, ip=2), b"1.0000 12.5\n")
check("peak ip2 12.0", M.peak_line(1.0, 12.0, ip=2), b"1.0000 12.0\n")

# TIC at single precision
check("tic", strtod(b"123456789.12", single=True)[0], 123456792.0)

# MGF layouts
s = M.Spectrum()
s.startScan = s.endScan = 120
s.retentionTime = 25.5
s.chargeStates = [(2, 650.3), (3, 433.9)]
s.peaks = [(100.0, 200.0)]
check("mgf blocks", M.mgf_spectrum(s, True),
      b"BEGIN IONS\nPEPMASS=650.300000\nCHARGE=2+\nTITLE=test.120.120.2 0 25.5000\n100.0000 200\n"
      b"END IONS\nBEGIN IONS\nPEPMASS=433.900000\nCHARGE=3+\nTITLE=test.120.120.3 1 25.5000\n"
      b"100.0000 200\nEND IONS\n")
s.chargeStates = [(1, 800.0)]
check("mgf single +1", b"CHARGE=1+\n" in M.mgf_spectrum(s, False), True)
s.chargeStates = [(2, 1001.1)]
check("mgf single +2", b"CHARGE=" in M.mgf_spectrum(s, False), False)
s.chargeStates = []
check("mgf none", M.mgf_spectrum(s, False).split(b"\n")[2], b"TITLE=test.120.120.0 0 25.5000")
check("mgf header", M.mgf_header(False), b"COM=Generated in the Lumora\nCHARGE=2+ and 3+\n")

# output names
for name, fmt in [(b"a.MS2", "ms2"), (b"a.mgf", "mgf"), (b"a.Ms2", "unrecognized"),
                  (b"a.b.bms2", "bms2"), (b"ms2", "ms2"), (b"a..cms2", "cms2"), (b"ms2x", "unrecognized")]:
    check("name %r" % name, M.output_format_from_name(name), fmt)

# wide extents
check("W", [M.wide_extent(z) for z in (1, 2, 3, 4, 5, 9)], [3.1, 2.1, 1.05, 1.05, 0.05, 0.05])

# binary record size: 2 Z, 1 EZ, 10 peaks
s = M.Spectrum()
s.chargeStates = [(2, 1.0), (3, 2.0)]
s.extChargeStates = [(2, 1.0, 1.0, 1.0)]
s.peaks = [(1.0, 1.0)] * 10
check("bms2 size", len(M.binary_header(3, [b""] * 16) + M.binary_spectrum(s, False)),
      2056 + 72 + 24 + 20 + 120)


def run(args, files):
    with tempfile.TemporaryDirectory() as d:
        for n, b in files.items():
            with open(os.path.join(d, n), "wb") as f:
                f.write(b)
        p = subprocess.run([sys.executable, os.path.join(HERE, "tarvex_model.py")] + args, cwd=d,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out = {n: open(os.path.join(d, n), "rb").read() for n in os.listdir(d)}
        return p.stdout, p.returncode, out, p.stderr


def qv(scans):
    lines = []
    for no, rt, hits in scans:
        lines.append(b"S\t%d\t%s\tx" % (no, rt))
        for m, z, i in hits:
            lines.append(b"P\t%s\t%d\t%s\t%s\t1-2\t0\t_\t1" % (m, z, i, b"%.4f" % ((float(m) + z * M.PROTON) / z)))
    return b"\n".join(lines) + b"\n"


# persistence: seen in scans 1, 2 and 4 persists; 1, 2 and 5 does not (defaults)
h = (b"1000.0", 2, b"100.0")
out, st, _, _ = run(["q.qv", "d.ms2", "p.ms2", "n.ms2"],
                 {"q.qv": qv([(1, b"1", [h]), (2, b"2", [h]), (3, b"3", []), (4, b"4", [h]),
                              (5, b"5", []), (6, b"6", []), (7, b"7", []), (10, b"10", [h]), (11, b"11", [h]),
                              (12, b"12", []), (13, b"13", []), (14, b"14", [h])]),
                  "d.ms2": b"H\tonly a header\n"})
check("persist 1 2 4", out.split(b"\n")[3], b"Persistent PIDs: 1")

# a data file without spectra: report of zeros
check("empty data report", out.split(b"\n")[9:13], [b"0 scans had no visible parental distribution.",
                                                  b"0 scans had a single parental distribution.",
                                                  b"0 scans had multiple possible parental distributions.", b""])
check("empty data table", out.split(b"\n")[13:15], [b"Scan:\tNeg\tPos", b"0\t0\t0"])

# one spectrum matched by both tests: raw count 2, single parent, one charge state
ms2 = b"H\tx\nS\t5\t5\t" + b"%.6f" % ((1000.0 + 2 * M.PROTON) / 2) + b"\nI\tRTime\t2.0\n1.0 5.0\n"
out, st, files, _ = run(["q.qv", "d.ms2", "p.ms2", "n.ms2"], {"q.qv": qv([(1, b"1", [h]), (2, b"2", [h]),
                                                                    (3, b"3", [h])]), "d.ms2": ms2})
check("double match", out.split(b"\n")[10], b"1 scans had a single parental distribution.")
check("double match pos", files["p.ms2"].count(b"\nZ\t"), 1)

# damaged text data: a line of no kind of the format ends its spectrum and hides the lines up
# to the next S line; a last line without a line end loses its spectrum; both end with status 1
for name, data, scans in [
        ("unknown line", b"S\t1\t1\t500.0\n100.0 5.0\nsjunk\n200.0 6.0\nS\t2\t2\t600.0\n300.0 7.0\n",
         [b"S\t1\t1\t500.0000\n100.0000 5\n", b"S\t2\t2\t600.0000\n300.0000 7\n"]),
        ("cut last line", b"S\t1\t1\t500.0\n100.0 5.0\nS\t2\t2\t600.0\n300.0 7",
         [b"S\t1\t1\t500.0000\n100.0000 5\n"]),
]:
    _, st, files, err = run(["q.qv", "d.ms2", "p.ms2", "n.ms2"], {"q.qv": qv([(1, b"1", [h])]), "d.ms2": data})
    check(name + " status", st, 1)
    check(name + " spectra", files.get("n.ms2", b"").split(b"H\tFileGenerator\tTarvex v1.25\n")[-1],
          b"".join(scans))

# exit statuses of runs that stop before any output: the folder is left as it was
good = {"q.qv": qv([(1, b"1", [h]), (2, b"2", [h]), (3, b"3", [h])]), "d.ms2": ms2}
for name, args, files, status in [
        ("no arguments", [], {}, 0),
        ("--help", ["-e", "--help"], {}, 0),
        ("--version", ["q.qv", "--version"], {}, 0),
        ("three arguments", ["q.qv", "d.ms2", "p.ms2"], good, 2),
        ("invalid flag", ["-x", "q.qv", "d.ms2", "p.ms2", "n.ms2"], good, 2),
        ("file looks like a flag", ["-e", "q.qv", "d.ms2", "p.ms2"], good, 2),
        ("Pos is the data file", ["q.qv", "d.ms2", "./d.ms2", "n.ms2"], good, 2),
        ("Pos is Neg", ["q.qv", "d.ms2", "p.mzXML", "p.mzXML"], good, 2),
        ("bad Pos format", ["q.qv", "d.ms2", "c.Ms2", "n.ms2"], good, 254),
        ("missing QV", ["a", "d.ms2", "p.ms2", "n.ms2"], good, 1),
        ("empty QV", ["e.qv", "d.ms2", "p.ms2", "n.ms2"], dict(good, **{"e.qv": b""}), 1),
        ("missing data", ["q.qv", "x.ms2", "p.ms2", "n.ms2"], good, 1),
        ("data of no known format", ["q.qv", "q.qv", "p.ms2", "n.ms2"], good, 1),
        ("output folder missing", ["q.qv", "d.ms2", "p.ms2", "no/n.ms2"], good, 1),
        ("earlier output kept", ["q.qv", "x.ms2", "p.ms2", "n.ms2"], dict(good, **{"p.ms2": b"old"}), 1),
]:
    _, st, after, err = run(args, files)
    check(name + " status", st, status)
    check(name + " files", after, files)
    check(name + " message", err.startswith(b"Error! "), status in (1, 2))

if fails:
    print("\n".join(fails))
    sys.exit(1)
print("model self-test: all checks pass")
