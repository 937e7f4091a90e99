#!/usr/bin/env python3
"""Random-scenario comparer: the tool against the independent model.

    python3 tools/model/scenarios.py --tool /path/to/tarvex --seeds 0-199

For each seed it writes a QV results file, a data file and a command line into two
scratch folders, runs the model in one and the tool in the other, and compares standard
output, exit status and every file left in the folder, byte for byte. Lines whose
wording is the tool's own choice (banner credits, download locations, messages about
malformed QV lines or broken binary records) are compared by their numbers only.

Options: --keep DIR keeps the scratch folders of failing seeds; --show-args prints each
seed's command line; --write SEED DIR only writes the scenario of one seed into DIR.
"""

import argparse
import gzip
import math
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import tarvex_model as M  # noqa: E402
from cnum import f32  # noqa: E402

MODEL = os.path.join(HERE, "tarvex_model.py")

# ----------------------------------------------------------------------------------------
# helpers for boundary values


def r(x):
    """Text that reads back as exactly the double x."""
    return repr(float(x)).encode()


def r4(x):
    return ("%.4f" % x).encode()


def ppm_boundary(ref, ppm, sign, rel_to_precursor=False):
    """A double m with |ref - m| / ref * 1e6 == ppm exactly (or, with rel_to_precursor,
    |(ref - m) / m * 1e6| == ppm), or the nearest try when none is found."""
    if ref == 0 or not math.isfinite(ppm):
        return ref
    if rel_to_precursor:
        m0 = ref / (1 + sign * ppm / 1e6)
    else:
        m0 = ref * (1 + sign * ppm / 1e6)
    cands = [m0]
    up = down = m0
    for _ in range(60):
        up = math.nextafter(up, math.inf)
        down = math.nextafter(down, -math.inf)
        cands += [up, down]
    for m in cands:
        if rel_to_precursor:
            v = abs(M.div(ref - m, m) * 1000000)
        else:
            v = M.div(abs(ref - m), ref) * 1000000
        if v == ppm:
            return m
    return m0


# Masses c * 1e6 / 2^k: a mass that differs from one of them by c * ppm / 2^k is exactly
# ppm parts per million away in double arithmetic, so the strict tests meet equality.
EXACT_BASES = sorted({(c * 1e6 / 2 ** k, c / 2 ** k) for c in (1, 3, 5, 7) for k in range(6, 14)
                      if 300 <= c * 1e6 / 2 ** k <= 5000})


def exact_base(rng, lo, hi):
    return rng.choice([b for b in EXACT_BASES if lo <= b[0] <= hi])


def exact_partner(bpm, ppm):
    """A precursor m/z exactly ppm away from bpm (relative to itself), if bpm was made so."""
    for base, unit in EXACT_BASES:
        if abs(bpm - base) < 1 and abs(M.div(bpm - base, base) * 1000000) == ppm:
            return base
    return None


# ----------------------------------------------------------------------------------------
# scenario generation

ODD_NUM = [b"1.5", b"abc", b"-0", b" 12", b"1e1", b"0x10", b"+3", b"", b"7x", b".5", b"inf", b"2.",
           b"-1"]


def gen_flags(rng):
    """Random flags: a list of byte strings."""
    args = []
    n = rng.choice([0, 0, 1, 1, 2, 3, 4, 6])
    for _ in range(n):
        f = rng.choice("cegmnprst")
        if f == "e":
            args.append(b"-e")
            continue
        name = b"-" + f.encode()
        if rng.random() < 0.05:
            name += rng.choice([b"p", b"x", b"lag"])
        if rng.random() < 0.03:
            v = rng.choice([b"-e", b"-p"])
        elif rng.random() < 0.15:
            v = rng.choice(ODD_NUM)
        elif f == "c":
            v = rng.choice([b"30", b"2", b"1", b"0.5", b"5", b"100", b"0.25"])
        elif f == "g":
            v = rng.choice([b"0", b"1", b"2", b"3", b"-1", b"1.5"])
        elif f == "m":
            v = rng.choice([b"8000", b"3000", b"2000.5", b"1500", b"5000"])
        elif f == "n":
            v = rng.choice([b"600", b"0", b"800", b"1000.25", b"400"])
        elif f == "p":
            v = rng.choice([b"10", b"5", b"20", b"0.5", b"100", b"2000", b"1"])
        elif f == "r":
            v = rng.choice([b"5", b"10", b"2", b"20", b"0.5", b"50"])
        elif f == "s":
            v = rng.choice([b"0", b"1", b"2", b"3", b"4", b"-1"])
        else:
            v = rng.choice([b"0.5", b"1", b"0.25", b"2", b"0", b"0.125", b"-0.5", b"3"])
        args += [name, v]
    return args


class Species:
    pass


def gen_qv(rng, opt, nscans):
    """QV results file text and the scans' retention times."""
    step = rng.choice([0.015625, 0.03125, 0.0625, 0.25, 0.5, 1.0])
    rt0 = rng.choice([0.0, 10.0, 25.5, 31.0])
    decimal_rt = rng.random() < 0.2
    scan_no = [rng.randint(0, 3)]
    for _ in range(nscans - 1):
        scan_no.append(scan_no[-1] + rng.choice([1, 1, 1, 2, 3, 0]))
    rts = []
    for i in range(nscans):
        t = rt0 + i * step
        if decimal_rt:
            t = float(("%.4f" % (t + rng.random() * step * 0.5)))
        rts.append(f32(t))
    hits = [[] for _ in range(nscans)]   # per scan: list of line bytes
    species = []
    ppm = opt.persistPpm if math.isfinite(opt.persistPpm) and 0 < opt.persistPpm < 1000 else 5.0
    xppm = opt.exactPpm if math.isfinite(opt.exactPpm) and 0 < opt.exactPpm < 1000 else 10.0
    gap = int(opt.gapLimit) if 0 < opt.gapLimit < 6 else 2
    dense = rng.random() < 0.15
    nspecies = rng.randint(40, 120) if dense else rng.randint(3, 25)
    for si in range(nspecies):
        s = Species()
        s.charge = rng.choice([1, 2, 2, 2, 3, 3, 3, 4, 5, 6, 7, 0, -1, 11])
        roll = rng.random()
        if dense:
            # many distributions of one charge within a few ppm of each other: list order,
            # taken hits and the candidate order all matter
            s.charge = rng.choice([2, 2, 3])
            s.mass = 1500.0 * (1 + rng.uniform(-3, 3) * ppm / 1e6) + rng.choice([0, 0, 0.5, 1.0])
        elif roll < 0.05:
            s.mass = rng.choice([opt.minMass, opt.maxMass, 600.0, 8000.0])
        elif roll < 0.1:
            s.mass = rng.uniform(100, 599) if rng.random() < 0.5 else rng.uniform(8000, 9000)
        else:
            s.mass = round(rng.uniform(600, 4000), 4)
        if species and rng.random() < 0.12:
            # a near twin: same charge, a few thousandths away (duplicate rule of "%.2f")
            o = rng.choice(species)
            s.charge = o.charge
            s.mass = o.mass + rng.choice([0.001, 0.003, 0.0049, 0.009, 0.0099, -0.002])
        s.step = None
        if rng.random() < 0.25:
            s.mass, unit = exact_base(rng, 600, 4000)
            s.step = unit * ppm
        z = s.charge if s.charge >= 1 else 1
        iso = rng.choice([0, 0, 1, 2])
        s.bpm = round((s.mass + z * M.PROTON) / z + iso * 1.00335 / z, 4)
        if species and rng.random() < 0.1:
            s.bpm = rng.choice(species).bpm          # equal basePeakMz
        elif rng.random() < 0.2:
            base, unit = exact_base(rng, 300, 2000)
            s.bpm = base + rng.choice([1, -1]) * unit * xppm
        start = rng.randrange(nscans)
        length = rng.choice([1, 2, 3, 3, 4, 5, 8, 12, nscans])
        if rng.random() < 0.05:
            start, length = 0, nscans                # contaminant over the whole run
        obs = []
        i = start
        while i < nscans and len(obs) < length:
            obs.append(i)
            g = rng.random()
            if g < 0.15:
                i += gap          # a gap of gapLimit - 1 missed scans
            elif g < 0.22:
                i += gap + 1      # a gap of gapLimit missed scans
            else:
                i += 1
        ref = None
        peak = rng.uniform(1e3, 1e7)
        tie = rng.random() < 0.2
        for n, i in enumerate(obs):
            if ref is None:
                m = s.mass
                ref = m
            else:
                b = rng.random()
                if b < 0.1:
                    if s.step is not None:
                        m = ref + rng.choice([1, -1]) * s.step
                    else:
                        m = ppm_boundary(ref, ppm, rng.choice([1, -1]))
                elif b < 0.15:
                    if s.step is not None:
                        m = math.nextafter(ref + s.step, -math.inf)
                    else:
                        m = math.nextafter(ppm_boundary(ref, ppm, 1), -math.inf)
                elif b < 0.2:
                    m = ref * (1 + rng.choice([1.5, -1.5, 3]) * ppm / 1e6)
                else:
                    m = ref * (1 + rng.uniform(-0.6, 0.6) * ppm / 1e6)
            x = (n + 0.5) / max(1, len(obs))
            inten = peak * (1 - abs(2 * x - 1)) + 10
            if tie:
                inten = 5000.0
            if rng.random() < 0.05:
                inten = rng.choice([0.0, -3.0, 0.5])
            mtxt = r(m) if rng.random() < 0.5 else (r4(m) if n else r(m))
            if n == 0:
                mtxt = r(m)
            itxt = rng.choice([b"%.1f" % inten, r(inten), b"%d" % int(inten), b"%.6e" % inten])
            line = (b"P\t" + mtxt + b"\t%d\t" % s.charge + itxt + b"\t" + r(s.bpm) + b"\t"
                    + r4(s.bpm) + b"-" + r4(s.bpm + 1.0) + b"\t0.0000\t_\t%.4f" % rng.random())
            roll = rng.random()
            if roll < 0.03:
                line = line.replace(b"\t", b" ")                 # blanks instead of tabs
            elif roll < 0.06:
                line += b"\textra\tcolumns"                      # more columns than the layout
            hits[i].append(line)
        species.append(s)
    # noise hits
    for i in range(nscans):
        for _ in range(rng.randint(0, 4)):
            z = rng.randint(1, 4)
            m = round(rng.uniform(500, 5000), 4)
            bpm = (m + z * M.PROTON) / z
            line = (b"P\t" + r4(m) + b"\t%d\t%.1f\t" % (z, rng.uniform(100, 1e5)) + r4(bpm)
                    + b"\t" + r4(bpm) + b"-" + r4(bpm + 0.7) + b"\t0.0000\t_\t0.9000")
            hits[i].insert(rng.randint(0, len(hits[i])), line)
    for h in hits:
        rng.shuffle(h) if rng.random() < 0.3 else None
    # assemble
    lines = []
    if rng.random() < 0.1:
        lines.append(b"P\t1000.0\t2\t100.0\t501.0\t501.0-502.0\t0.0\t_\t0.5")  # before any S line
    nbad = 0
    many_bad = rng.random() < 0.08
    for i in range(nscans):
        rt_txt = r(rts[i]) if not decimal_rt else b"%.4f" % rts[i]
        label = rng.choice([b"run.mzML", b"BSA1.mzML", b"x" * 300, b""])
        lines.append(b"S\t%d\t" % scan_no[i] + rt_txt + (b"\t" + label if label else b""))
        for h in hits[i]:
            if rng.random() < 0.04:
                h = h.replace(b"P\t", rng.choice([b"X\t", b"Q\t", b"P "]), 1)
            lines.append(h)
            if rng.random() < (0.3 if many_bad else 0.02):
                nbad += 1
                lines.append(rng.choice([
                    b"P\t1000.1\t2\t100.0\t501.0",
                    b"P\tabc\t2\t100.0\t501.0\t501.0-502.0\t0.0\t_\t0.5",
                    b"P\t1000.1\tx\t100.0\t501.0\t501.0-502.0\t0.0\t_\t0.5",
                    b"P\t1000.1\t2\t100.0\t501.0\t501.0-502.0\t0.0\t_",
                    b"S\t77",
                    b"S\tabc\t3.5\tlabel",
                ]))
            if rng.random() < 0.03:
                lines.append(rng.choice([b"", b"   ", b"\t"]))
    eol = b"\r\n" if rng.random() < 0.2 else b"\n"
    text = eol.join(lines)
    if rng.random() < 0.8:
        text += eol
    return text, rts


def wide_w(z):
    return M.wide_extent(z)


def gen_ms2(rng, opt, peptides, rts, nspectra):
    """A .ms2 data file aimed at the given persistent peptides."""
    out = []
    eol = b"\r\n" if rng.random() < 0.15 else b"\n"
    nh = rng.choice([0, 1, 3, 4, 4, 15, 16, 17, 20])
    for h in range(nh):
        t = rng.choice([b"CreationDate Tue Dec 22 12:37:25 2026", b"Extractor\tProteoWizard",
                        b"Comment  two  spaces", b"y" * 200, b"Source file\tBSA1.mzML",
                        b"a" * 125, b"b" * 126, b"c" * 127, b"\t leading blanks"])
        out.append(b"H\t" + t)
    if rng.random() < 0.08:
        # lines before the first scan line: a charge line (ignored), an information line and a
        # peak line (both taken into the first spectrum)
        out += rng.sample([b"Z\t2\t1000.5", b"I\tRTime\t5.5", b"123.4567 89.5", b"D\tx"], 2)
    scan = rng.choice([0, 1, 473])
    zero_scans = rng.random() < 0.15
    lo_rt = rts[0] if rts else 0.0
    hi_rt = rts[-1] if rts else 10.0
    w = opt.rtWindow if math.isfinite(opt.rtWindow) else 0.5
    ppm = opt.exactPpm if math.isfinite(opt.exactPpm) and 0 < opt.exactPpm < 1e5 else 10.0
    for n in range(nspectra):
        # precursor and retention time
        P = rng.uniform(300, 2000)
        T = f32(rng.uniform(lo_rt - 1, hi_rt + 1))
        if peptides and rng.random() < 0.8:
            p = rng.choice(peptides)
            z = p.charge if p.charge >= 1 else 1
            mono = (p.monoMass + z * M.PROTON) / z
            c = rng.random()
            if c < 0.12:
                P = mono
            elif c < 0.24:
                P = p.basePeakMz
            elif c < 0.30:
                P = mono - 0.05
            elif c < 0.34:
                P = math.nextafter(mono - 0.05, math.inf)
            elif c < 0.40:
                P = mono + wide_w(z)
            elif c < 0.44:
                P = math.nextafter(mono + wide_w(z), -math.inf)
            elif c < 0.52:
                P = exact_partner(p.basePeakMz, ppm)
                if P is None:
                    P = ppm_boundary(p.basePeakMz, ppm, rng.choice([1, -1]), rel_to_precursor=True)
            elif c < 0.58:
                P = p.basePeakMz * (1 + rng.uniform(-1.2, 1.2) * ppm / 1e6)
            elif c < 0.64:
                P = mono + rng.uniform(0, wide_w(z))
            else:
                P = mono + rng.choice([1, 2, 3]) * 1.00335 / z
            d = rng.random()
            if d < 0.12:
                T = f32(p.firstRetentionTime - w)
            elif d < 0.24:
                T = f32(p.lastRetentionTime + w)
            elif d < 0.3:
                T = f32(math.nextafter(f32(p.firstRetentionTime - w), math.inf))
            elif d < 0.36:
                T = f32(p.lastRetentionTime + w - 0.0001)
            else:
                T = f32(rng.uniform(p.firstRetentionTime - w, p.lastRetentionTime + w))
        if rng.random() < 0.03:
            P = rng.choice([0.0, -5.0, 8000.4, 8500.0, 0.3, 7999.6])
        s_no = 0 if zero_scans and n < 3 else scan
        if rng.random() < 0.5:
            ptxt = r(P)
        else:
            ptxt = r4(P)
        if rng.random() < 0.03:
            out.append(b"S\t%d\t%d" % (s_no, s_no))
        else:
            out.append(b"S\t%d\t%d\t" % (s_no, s_no) + ptxt)
        scan += rng.choice([1, 1, 2, 5])
        if rng.random() < 0.93:
            out.append(b"I\tRTime\t" + rng.choice([r(T), b"%.5f" % T]))
        if rng.random() < 0.1:
            out.append(b"I\tBPI\t" + r(rng.uniform(-10, 1e5)))
            out.append(b"I\tBPM\t" + r(rng.uniform(100, 2000)))
            out.append(b"I\tTIC\t" + rng.choice([b"123456789.12", r(rng.uniform(0, 1e7))]))
            out.append(b"I\tIIT\t" + r(rng.uniform(0, 100)))
            out.append(b"I\tConvA\t" + rng.choice([b"-0.5", b"0", b"12.34567"]))
            out.append(b"I\tConvB\t" + rng.choice([b"0.25", b"0"]))
        if rng.random() < 0.05:
            out.append(b"I\tNoSuchKey\t12")
        if rng.random() < 0.03:
            out.append(rng.choice([
                b"I\tRTime\t" + b" " * 300 + r(T),                 # a long information line
                b"I\tNoSuchKey\t" + b"v" * 400,
                b"I\tBPM\tabc",                                   # no number: 0, not written
                b"I\tTIC\t1.5e3",
                b"Z\t3\t" + r4(P * 3 - 2 * M.PROTON) + b" " * 280,
            ]))
        if rng.random() < 0.1:
            sep = rng.choice([b"\t", b",", b", "])
            out.append(b"I\tEZ\t2" + sep + b"1000.5" + sep + b"12.3" + sep + b"456.7")
        for _ in range(rng.choice([0, 0, 1, 1, 2])):
            zz = rng.randint(1, 4)
            out.append(b"Z\t%d\t" % zz + r4(P * zz - (zz - 1) * M.PROTON))
        if rng.random() < 0.05:
            out.append(b"D\tsomething\t1")
        if rng.random() < 0.03:
            out.append(b"H\tlate header line")
        for _ in range(rng.choice([0, 1, 3, 8, 20])):
            inten = rng.choice([rng.uniform(0, 2), rng.uniform(0, 5e4), 200.0, 7.0, 0.96, 0.4,
                                1234.04, 1234.56, 0.95, 0.94999])
            out.append(r4(rng.uniform(100, 2000)) + rng.choice([b" ", b" ", b"\t", b"  "])
                       + rng.choice([r(inten), b"%.3f" % inten, b"%.4e" % inten]))
        if rng.random() < 0.04:
            out.append(rng.choice([
                b" 123.4567 10.5",          # leading blank: not a peak line
                b"-5.0 3.0",                # minus sign: not a peak line
                b".5 3.0",                  # decimal point: not a peak line
                b"500.5 1e39",              # intensity beyond single precision
                b"600.25 -5.5",             # negative intensity
                b"I\tRTime\t-5",           # negative time: no RTime line
            ]))
        if rng.random() < 0.03:
            out.append(b"")
    text = eol.join(out)
    if rng.random() < 0.85:
        text += eol
    return text


def old_binary_spectrum(s, compressed, version):
    """A spectrum record in the layout of version 1, 2 or 3."""
    rec = M.binary_spectrum(s, compressed)
    if version == 3:
        return rec
    head, rest = rec[:72], rec[72:]
    if version == 2:
        head = head[:64] + head[68:]          # no nEZ
    else:
        head = head[:20] + head[60:64] + head[68:72]
    rest = rest[12 * len(s.chargeStates):]
    rest = rest[20 * len(s.extChargeStates):]
    zs = b"".join(struct.pack("<id", z, m) for z, m in s.chargeStates)
    return head + zs + rest


def scenario(seed):
    """(args, files, note): args are relative paths; files maps names to bytes."""
    rng = random.Random(seed)
    files = {}
    flags = gen_flags(rng)
    # special command lines
    sp = rng.random()
    pos = rng.choice([b"pos.ms2"] * 10 + [b"pos.mgf"] * 4 + [b"pos.bms2", b"pos.cms2", b"POS.MS2",
                     b"a.b..ms2", b"ms2", b"pos.MGF"] + [b"pos.ms2"] * 10)
    if rng.random() < 0.06:
        pos = rng.choice([b"pos.ms1", b"pos.Ms2", b"pos.mzXML", b"pos.txt"])
    neg = rng.choice([b"neg.ms2"] * 10 + [b"neg.mgf"] * 4 + [b"neg.bms2", b"neg.cms2", b"NEG.MS2",
                     b"mgf"])
    if rng.random() < 0.04:
        neg = rng.choice([b"neg.ms1", b"neg.zs", b"neg"])
    if rng.random() < 0.02:
        neg = pos                                                # one file for both
    if rng.random() < 0.02:
        # a path longer than 255 characters keeps its whole extension
        long_dir = b"L" * 200 + b"/" + b"M" * 60
        files[(long_dir + b"/keep").decode()] = b""
        pos = long_dir + b"/" + b"p" * 40 + rng.choice([b".mgf", b".cms2", b".ms2"])
    if rng.random() < 0.03:
        if rng.random() < 0.5:
            pos = rng.choice([b"nodir/", b"outdir.ms2/"]) + pos   # cannot be created
        else:
            neg = rng.choice([b"nodir/", b"outdir.ms2/"]) + neg
        files["outdir.ms2/keep"] = b""
    data_name = rng.choice([b"data.ms2"] * 16 + [b"data.MS2", b"data.ms1", b"missing.ms2", b"outdir.ms2",
                           b"data.mgf", b"data.bms2", b"data.cms2", b"missing.dat", b"data.RAW"])
    qv_name = b"run.qv" if rng.random() > 0.03 else rng.choice([b"missing.qv", b"."])
    opt, stop = M.parse_args([b"tarvex"] + flags + [qv_name, data_name, pos, neg])
    if stop is not None:
        opt = M.Options()
    nscans = rng.choice([0, 1, 2, 5, 10, 20, 30, 40, 60]) if rng.random() > 0.05 else 0
    qv, rts = gen_qv(rng, opt, nscans) if nscans else (b"", [])
    if qv_name == b"run.qv":
        files["run.qv"] = qv
    # the peptides the model finds, to aim precursors at them
    saved = bytes(M.OUT.buf)
    with tempfile.TemporaryDirectory() as td:
        p = os.path.join(td, "run.qv")
        with open(p, "wb") as f:
            f.write(qv)
        scans = []
        M.read_results_file(p.encode(), scans)
        peptides, _ = M.find_persistent_peptides(scans, opt)
    M.OUT.buf[:] = saved
    M.ERR.buf.clear()
    M.FAILED[0] = False
    nspectra = rng.choice([0, 1, 3, 20, 60, 150, 300]) if rng.random() > 0.08 else rng.choice(
        [501, 502, 1000, 1001, 2000, 2500])
    ms2 = gen_ms2(rng, opt, peptides, rts, nspectra)
    if data_name in (b"data.bms2", b"data.cms2"):
        fmt = data_name.split(b".")[1].decode()
        reader = M.FlatReader()
        with tempfile.TemporaryDirectory() as td:
            p = os.path.join(td, "d.ms2")
            with open(p, "wb") as f:
                f.write(ms2)
            spectra = []
            reader.open(p.encode(), "ms2")
            s = reader.next()
            while s is not None:
                spectra.append(s)
                s = reader.next()
        M.OUT.buf.clear()
        version = rng.choice([3, 3, 3, 2, 1])
        header = list(reader.header)
        if rng.random() < 0.3:
            header[rng.randrange(3)] = b""          # an empty slot before used ones
        if rng.random() < 0.1:
            header = [b"slot %d\n" % i for i in range(16)]   # all 16 slots in use
        blob = bytearray(M.binary_header(3 if fmt == "bms2" else 4, header))
        blob[4:8] = struct.pack("<i", version)
        blob += b"".join(old_binary_spectrum(s, fmt == "cms2", version) for s in spectra)
        blob = bytes(blob)
        files[data_name.decode()] = blob
    elif data_name == b"outdir.ms2":
        files["outdir.ms2/keep"] = b""                          # a folder as the data file
    elif data_name not in (b"missing.ms2", b"missing.dat"):
        files[data_name.decode()] = ms2
    args = flags + [qv_name, data_name, pos, neg]
    if sp < 0.03:
        args = args[:rng.randint(0, 3)]                       # usage
    elif sp < 0.06:
        args = [rng.choice([b"-P", b"-", b"x", b"-x", b"--"]), b"1"] + args   # invalid flag
    elif sp < 0.08:
        args = [qv_name, data_name, pos, neg, b"-p", b"5"]   # paths first: invalid flag
    elif sp < 0.11:
        args = flags + [b"-p"] + args[len(flags):]            # -p takes the QV path as value
    else:
        args = user_mistakes(random.Random("mistakes %d" % seed), flags, args[len(flags):], files)
    return args, files


def user_mistakes(rng, flags, paths, files):
    """A user's mistakes and odd set-ups on an otherwise ordinary command line (drawn from a
    stream of their own, so that the rest of the scenario stays as it was). Returns the
    arguments; files may get entries ("symlink", target), ("hardlink", target) or
    ("mode", mode, bytes)."""
    qv, data, pos, neg = paths
    body = files.get(data.decode())
    if isinstance(body, bytes) and body:
        text = not data.lower().endswith((b".bms2", b".cms2"))
        roll = rng.random()
        if roll < 0.06:
            # a data file cut short anywhere (a copy that did not finish)
            files[data.decode()] = body[:rng.randrange(len(body))]
        elif roll < 0.1 and text:
            # a damaged line: a scan line with a lower-case s or NUL bytes, or junk
            starts = [i + 1 for i in range(len(body) - 1) if body[i] == 10]
            if starts:
                i = rng.choice(starts)
                if body[i:i + 1] == b"S" and rng.random() < 0.6:
                    body = body[:i] + rng.choice([b"s", b"\0", b"\0\0S"]) + body[i + 1:]
                else:
                    body = body[:i] + rng.choice([b"\0\0\0\n", b"~junk\n", b"s\t7\t7\t500.5\n"]) + body[i:]
                files[data.decode()] = body
    if qv in files and rng.random() < 0.1:
        # a gzip-compressed QV file, whatever its name
        text = files.pop(qv.decode())
        qv = rng.choice([qv, b"run.qv.gz", b"RUN.QV.GZ"])
        files[qv.decode()] = gzip.compress(text, mtime=0)
    elif qv in files and rng.random() < 0.04:
        # a file that is no QV text in the QV file's place
        files[qv.decode()] = rng.choice([
            b"\0" * 3000, gzip.compress(b"", mtime=0), gzip.compress(b"\0" * 100, mtime=0),
            b"\xef\xbb\xbf <?xml version=\"1.0\"?>\n<mzML>\n", b"\n<indexedmzML>\n",
            b"P\t1000.0\t2\t100.0\t501.0\t501.0-502.0\t0.0\t_\t0.5\n\n   \nX\n",
            b"S\t1\t1.0\n" + b"\0" * 10, b"a\0b\0c\0" + b"x" * 90,
        ])
    roll = rng.random()
    if roll < 0.02:
        qv, data = data, qv                                   # the two inputs swapped
    elif roll < 0.06:
        # one file argument forgotten: everything moves one place to the right
        rest = [qv, data, pos, neg]
        del rest[rng.choice([0, 3, 3])]
        return flags + rest
    elif roll < 0.12:
        # an output that names an input: by another spelling or through a link
        victim = rng.choice([qv, data])
        way = rng.choice(["dot", "hardlink", "symlink"])
        if way == "dot" or victim.decode() not in files:
            name = b"./" + victim
        else:
            name = b"link-" + victim.replace(b"/", b"-") + rng.choice([b".ms2", b".mgf"])
            files[name.decode()] = (way, victim.decode())
        if rng.random() < 0.5:
            pos = name
        else:
            neg = name
    elif roll < 0.13:
        # --help or --version anywhere wins
        args = flags + [qv, data, pos, neg]
        args.insert(rng.randrange(len(args) + 1), rng.choice([b"--help", b"--version"]))
        return args
    elif roll < 0.16 and pos != neg and b"/" not in pos:
        # an output that is a link: to an earlier file, or to /dev/null (written in place)
        targets = ["old-" + pos.decode(), "/dev/null"]
        target = rng.choice(targets)
        if target != "/dev/null":
            files[target] = b"old output\n"
        files[pos.decode()] = ("symlink", target)
    if rng.random() < 0.25:
        # earlier files at the output paths, with permissions of their own
        for out in (pos, neg):
            if out.decode() not in files and b"/" not in out:
                files[out.decode()] = ("mode", rng.choice([0o644, 0o640, 0o600, 0o666]),
                                       b"earlier " + out + b"\n")
    return flags + [qv, data, pos, neg]


# ----------------------------------------------------------------------------------------
# comparison

FREE_AFTER = [b"  QV files are Quenvar generated results files.",
              b"    .ms2, .bms2, .cms2 (Extracted with Pullspec)"]
MALFORMED_RX = [re.compile(re.escape(fmt).replace(rb"%d", rb"(\d+)"))
                for fmt in (M.MALFORMED_FMT, M.MALFORMED_REST_FMT)]
BROKEN_RX = re.compile(rb"Broken spectrum record at byte (\d+); reading stops\.")


# Lines that the tool may print in another accepted form: model line -> tool line.
# The usage text names .mzML among the data formats once mzML data files are read.
EQUIVALENT = {b"    Thermo RAW (Windows only), .mzXML": b"    Thermo RAW (Windows only), .mzXML, .mzML"}


def mask_free(lines):
    out = [EQUIVALENT.get(x, x) for x in lines]
    for i in (1, 2):
        if i < len(out):
            out[i] = b"<credits>"
    for i in range(len(out) - 1):
        if out[i] in FREE_AFTER:
            out[i + 1] = b"<location>"
    return out


def compare_stdout(model, tool):
    """First difference of the two standard outputs, or None."""
    ml = mask_free(model.split(b"\n"))
    tl = mask_free(tool.split(b"\n"))
    for i in range(max(len(ml), len(tl))):
        a = ml[i] if i < len(ml) else None
        b = tl[i] if i < len(tl) else None
        if a == b:
            continue
        if a is not None and b is not None:
            for rx in MALFORMED_RX + [BROKEN_RX]:
                m = rx.fullmatch(a)
                if m and re.search(rb"(?<![0-9])" + m.group(1) + rb"(?![0-9])", b):
                    break
            else:
                return "stdout line %d:\n    model: %r\n    tool:  %r" % (i + 1, a, b)
            continue
        return "stdout line %d:\n    model: %r\n    tool:  %r" % (i + 1, a, b)
    return None


def compare_stderr(model, tool):
    """Standard error is the tool's own wording: every line of it must begin with "Error!" or
    "Warning:", there must be an error line exactly when the model has one, and the files that
    the model's error lines name (quoted) must be named in the tool's error lines too."""
    lines = [x for x in tool.split(b"\n") if x]
    stray = [x for x in lines if not x.startswith((b"Error! ", b"Warning: "))]
    if stray:
        return "stderr line of the tool that is no message: %r" % stray[0]
    model_errors = [x for x in model.split(b"\n") if x.startswith(b"Error! ")]
    tool_errors = [x for x in lines if x.startswith(b"Error! ")]
    if bool(model_errors) != bool(tool_errors):
        return "stderr: model %r, tool %r" % (model_errors[:1], tool_errors[:1])
    for x in model_errors:
        for name in re.findall(rb"'([^']*)'", x):
            if not any(name in y for y in tool_errors):
                return "stderr: no error line of the tool names %r (model: %r)" % (name, x)
    return None


def compare_file(name, a, b):
    if a == b:
        return None
    if a is None or b is None:
        return "file %s: %s" % (name, "missing in tool run" if b is None else "not made by model")
    n = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
    if name.lower().endswith((".ms2", ".mgf", ".ms1", ".zs")) or b"." not in name.encode() or \
            name.lower().endswith("ms2"):
        la, lb = a.split(b"\n"), b.split(b"\n")
        for i in range(max(len(la), len(lb))):
            x = la[i] if i < len(la) else None
            y = lb[i] if i < len(lb) else None
            if x != y:
                return "file %s line %d (sizes %d/%d):\n    model: %r\n    tool:  %r" % (
                    name, i + 1, len(a), len(b), x, y)
    return "file %s differs at byte %d (sizes %d/%d): model %r tool %r" % (
        name, n, len(a), len(b), a[n:n + 24], b[n:n + 24])


def run_one(cmd, cwd, timeout):
    try:
        for attempt in range(30):
            try:
                p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   timeout=timeout)
                break
            except OSError:
                # the executable is being rebuilt: wait for the new one
                if attempt == 29:
                    raise
                time.sleep(2)
        return p.stdout, p.returncode, p.stderr
    except subprocess.TimeoutExpired as e:
        return (e.stdout or b"") + b"<TIMEOUT>", "timeout", e.stderr or b""


def snapshot(d):
    """Every file left in the folder: its bytes, and its permissions when they are not the
    ordinary ones; a link as the name it points to."""
    out = {}
    ordinary = 0o666 & ~M.current_umask()
    for root, _dirs, names in os.walk(d):
        for n in names:
            p = os.path.join(root, n)
            rel = os.path.relpath(p, d)
            if os.path.islink(p):
                out[rel] = b"<link to " + os.fsencode(os.readlink(p)) + b">"
                continue
            with open(p, "rb") as f:
                out[rel] = f.read()
            mode = os.stat(p).st_mode & 0o7777
            if mode != ordinary:
                out[rel + " (mode)"] = b"%o" % mode
    return out


def write_files(d, files):
    os.makedirs(d, exist_ok=True)
    for n, b in files.items():
        p = os.path.join(d, n)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        if isinstance(b, tuple) and b[0] == "symlink":
            os.symlink(b[1], p)
        elif isinstance(b, tuple) and b[0] == "hardlink":
            os.link(os.path.join(d, b[1]), p)
        else:
            with open(p, "wb") as f:
                f.write(b[2] if isinstance(b, tuple) else b)
            if isinstance(b, tuple):
                os.chmod(p, b[1])


def check_seed(seed, tool, keep, show_args, timeout):
    args, files = scenario(seed)
    base = tempfile.mkdtemp(prefix="tvx-scn-%d-" % seed)
    md, td = os.path.join(base, "model"), os.path.join(base, "tool")
    write_files(md, files)
    write_files(td, files)
    mo, ms, me = run_one([sys.executable, MODEL] + args, md, timeout)
    to, ts, te = run_one([tool] + args, td, timeout)
    diffs = []
    if b"Traceback" in me:
        diffs.append("the model failed:\n" + me.decode(errors="replace")[-800:])
    if ms != ts:
        diffs.append("exit status: model %s, tool %s" % (ms, ts))
    d = compare_stdout(mo, to)
    if d:
        diffs.append(d)
    d = compare_stderr(me, te)
    if d:
        diffs.append(d)
    a, b = snapshot(md), snapshot(td)
    for n in sorted(set(a) | set(b)):
        d = compare_file(n, a.get(n), b.get(n))
        if d:
            diffs.append(d)
    if show_args or diffs:
        print("seed %d: tarvex %s" % (seed, b" ".join(
            x if x and b" " not in x else b"'" + x + b"'" for x in args).decode(errors="replace")))
    if diffs:
        for x in diffs[:6]:
            print("  " + x.replace("\n", "\n  "))
        if keep:
            dst = os.path.join(keep, "seed-%d" % seed)
            shutil.rmtree(dst, ignore_errors=True)
            shutil.copytree(base, dst)
            print("  kept in " + dst)
    shutil.rmtree(base, ignore_errors=True)
    return not diffs


def parse_seeds(text):
    out = []
    for part in text.split(","):
        if "-" in part:
            a, b = part.split("-")
            out += range(int(a), int(b) + 1)
        else:
            out.append(int(part))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--tool", help="path of the tarvex executable")
    ap.add_argument("--seeds", default="0-199")
    ap.add_argument("--keep", help="folder that receives the scratch folders of failing seeds")
    ap.add_argument("--show-args", action="store_true")
    ap.add_argument("--timeout", type=float, default=120)
    ap.add_argument("--write", nargs=2, metavar=("SEED", "DIR"),
                    help="only write the scenario of SEED into DIR and print its command line")
    a = ap.parse_args()
    if a.write:
        args, files = scenario(int(a.write[0]))
        write_files(a.write[1], files)
        print(" ".join(repr(x.decode(errors="replace")) for x in args))
        return 0
    if not a.tool:
        ap.error("--tool is required")
    tool = os.path.abspath(a.tool)
    seeds = parse_seeds(a.seeds)
    failed = [s for s in seeds if not check_seed(s, tool, a.keep, a.show_args, a.timeout)]
    print("%d of %d seeds agree%s" % (len(seeds) - len(failed), len(seeds),
                                      "; failing: " + ",".join(map(str, failed)) if failed else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
