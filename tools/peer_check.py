#!/usr/bin/python3
"""Reads Tarvex's mzML, annotated MGF and JSON outputs with other programs and
compares what they see with Tarvex's own .ms2 output of the same run.

    /usr/bin/python3 tools/peer_check.py build/release/tarvex [scratch folder]

Needs (Debian): libpwiz-tools (msconvert), topp (FileInfo), python3-pymzml,
python3-jsonschema, tandem-mass (tandem). Run by tools/test.sh. Prints one line
per check and exits 1 when any failed.
"""

import gzip
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

import jsonschema
import pymzml

PROTON = 1.00727649
NS = "{http://psi.hupo.org/ms/mzml}"
TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

failures = []


def check(ok, what, detail=None):
    print(("ok    " if ok else "FAIL  ") + what)
    if not ok:
        failures.append(what)
        if detail:
            print("      " + detail.strip().replace("\n", "\n      ")[-1500:])
    return ok


def run(args, cwd, **kw):
    return subprocess.run(args, cwd=cwd, capture_output=True, text=True, **kw)


def text_of(path):
    if path.endswith(".gz"):
        with gzip.open(path, "rb") as f:
            return f.read()
    with open(path, "rb") as f:
        return f.read()


# ---- Tarvex's .ms2 output, the reference ----

def read_ms2(path):
    spectra = []
    cur = None
    with open(path) as f:
        for line in f:
            p = line.split()
            if not p:
                continue
            if p[0] == "S":
                cur = {"scan": int(p[1]), "mz": float(p[3]), "z": [], "peaks": [], "rt": None}
                spectra.append(cur)
            elif p[0] == "I" and len(p) > 2 and p[1] == "RTime":
                cur["rt"] = float(p[2])
            elif p[0] == "Z":
                cur["z"].append((int(p[1]), float(p[2])))
            elif cur is not None and p[0] not in ("H", "I", "D", "EZ"):
                cur["peaks"].append((float(p[0]), float(p[1])))
    return spectra


def close(a, b, decimals):
    # values printed with `decimals` places against full precision
    # (and single-precision values: their shortest text is not their digits)
    return abs(a - b) <= 0.5 * 10 ** -decimals + 1.2e-7 * abs(b)


# ---- mzML checks ----

def check_indexed(path):
    data = text_of(path)
    name = os.path.basename(path)
    if b"<spectrum " not in data:
        # an index must hold an entry: a file without spectra is plain mzML
        check(b"<indexedmzML" not in data and b'<spectrumList count="0"' in data, name + ": plain mzML without spectra")
        return
    m = re.search(rb"<indexListOffset>(\d+)</indexListOffset>", data)
    if not check(m is not None, name + ": has indexListOffset"):
        return
    at = int(m.group(1))
    check(data[at:at + 11] == b"<indexList ", name + ": indexListOffset points at <indexList")
    bad = 0
    entries = re.findall(rb'<offset idRef="([^"]*)">(\d+)</offset>', data[at:])
    for ref, off in entries:
        off = int(off)
        tag = data[off:off + 200]
        if not (tag.startswith(b"<spectrum ") and b' id="' + ref + b'"' in tag.split(b">")[0]):
            bad += 1
    count = int(re.search(rb'<spectrumList count="(\d+)"', data).group(1))
    check(bad == 0 and len(entries) == count == data.count(b"<spectrum "),
          "%s: %d index entries point at their spectra, count %d" % (name, len(entries), count))
    open_tag = b"<fileChecksum>"
    s = data.index(open_tag) + len(open_tag)
    check(hashlib.sha1(data[:s]).hexdigest().encode() == data[s:s + 40], name + ": SHA-1 checksum")


def check_openms(path, work):
    name = os.path.basename(path)
    plain = path
    if path.endswith(".gz"):  # FileInfo validates the bytes of the file
        plain = os.path.join(work, "unzipped-" + name[:-3])
        with open(plain, "wb") as f:
            f.write(text_of(path))
    v = run(["FileInfo", "-in", plain, "-v"], work)
    check("Success - the file is valid!" in v.stdout and "semantically valid!" in v.stdout,
          name + ": OpenMS FileInfo -v (schema and semantic rules)", v.stdout + v.stderr)
    if b"<spectrum " not in text_of(path):
        return
    i = run(["FileInfo", "-in", plain, "-i"], work)
    check("Found a valid indexed mzML" in i.stdout, name + ": OpenMS FileInfo -i (index)", i.stdout + i.stderr)


def mzml_precursors(path):
    """Per spectrum: (id, [(mz, charge or None)], [possible charges], rt seconds)."""
    out = []
    root = ET.fromstring(text_of(path))
    for sp in root.iter(NS + "spectrum"):
        ions, possible = [], []
        for ion in sp.iter(NS + "selectedIon"):
            mz, z = None, None
            for cv in ion.iter(NS + "cvParam"):
                acc = cv.get("accession")
                if acc == "MS:1000744":
                    mz = float(cv.get("value"))
                elif acc == "MS:1000041":
                    z = int(cv.get("value"))
                elif acc == "MS:1000633":
                    possible.append(int(cv.get("value")))
            ions.append((mz, z))
        rt = None
        for cv in sp.iter(NS + "cvParam"):
            if cv.get("accession") == "MS:1000016":
                rt = float(cv.get("value"))
        out.append((sp.get("id"), ions, possible, rt))
    return out


def compare_mzml(path, ms2_path, assigned, seconds_per_unit):
    name = os.path.basename(path)
    want = read_ms2(ms2_path)
    run_ = pymzml.run.Reader(path)
    got = list(run_)
    if not check(len(got) == len(want) == run_.get_spectrum_count(),
                 "%s: pymzml reads %d spectra, the .ms2 has %d" % (name, len(got), len(want))):
        return
    peaks_ok = prec_ok = rt_ok = True
    details = mzml_precursors(path)
    for g, w, (sid, ions, possible, rt) in zip(got, want, details):
        pk = g.peaks("raw")
        if len(pk) != len(w["peaks"]):
            peaks_ok = False
        else:
            for (mz, inten), (wmz, win) in zip(pk, w["peaks"]):
                # intensities below 1 are written "0" in .ms2 files
                if not (close(wmz, mz, 4) and (close(win, inten, 1) or (win == 0 and inten < 1))):
                    peaks_ok = False
        if not (sid.endswith("scan=%d" % w["scan"]) or ("scan=%d " % w["scan"]) in sid + " "):
            prec_ok = False
        if assigned:
            # one selected ion per Z line, m/z of that charge from its (M+H)+
            if [z for _, z in ions] != [z for z, _ in w["z"]]:
                prec_ok = False
            for (mz, z), (wz, mh) in zip(ions, w["z"]):
                if not close((mh + (wz - 1) * PROTON) / wz, mz, 4):
                    prec_ok = False
            pm = [p["charge"] for p in g.selected_precursors]
            if pm != [z for z, _ in w["z"]]:
                prec_ok = False
        else:
            charges = [z for _, z in ions if z is not None] + possible
            if charges != [z for z, _ in w["z"]] or not close(w["mz"], ions[0][0], 4):
                prec_ok = False
        if w["rt"] is not None and not close(w["rt"] * seconds_per_unit, rt, 4 if seconds_per_unit == 1 else 2):
            if rt_ok:
                print("      scan %d: .ms2 time %s, mzML %s s" % (w["scan"], w["rt"], rt))
            rt_ok = False
    check(peaks_ok, name + ": pymzml peaks equal the .ms2 peaks (to their printed digits)")
    check(prec_ok, name + ": ids, precursor charges and m/z equal the .ms2 Z lines")
    check(rt_ok, name + ": scan start times in seconds equal the .ms2 times")


def compare_msconvert(path, ms2_path, work):
    name = os.path.basename(path)
    out = os.path.join(work, "msconvert-" + name.replace(".", "_"))
    r = run(["msconvert", path, "--ms2", "-o", out], work)
    files = os.listdir(out) if os.path.isdir(out) else []
    if not check(r.returncode == 0 and len(files) == 1, name + ": msconvert converts it to .ms2", r.stdout + r.stderr):
        return
    theirs = read_ms2(os.path.join(out, files[0]))
    ours = read_ms2(ms2_path)
    same = len(theirs) == len(ours) and all(
        sorted(z for z, _ in t["z"]) == sorted(z for z, _ in o["z"]) and len(t["peaks"]) == len(o["peaks"])
        for t, o in zip(theirs, ours))
    check(same, "%s: msconvert's .ms2 lists the same %d spectra and charge states" % (name, len(ours)))


# ---- annotated MGF ----

def read_mgf(path):
    blocks, cur = [], None
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line == "BEGIN IONS":
                cur = {"peaks": 0}
            elif line == "END IONS":
                blocks.append(cur)
                cur = None
            elif cur is not None and "=" in line and not line[0].isdigit():
                k, v = line.split("=", 1)
                cur[k] = v
            elif cur is not None:
                cur["peaks"] += 1
    return blocks


TANDEM_INPUT = """<?xml version="1.0"?>
<bioml>
  <note type="input" label="spectrum, path">%s</note>
  <note type="input" label="output, path">%s</note>
  <note type="input" label="protein, taxon">test</note>
  <note type="input" label="list path, taxonomy information">taxonomy.xml</note>
  <note type="input" label="spectrum, parent monoisotopic mass error plus">1000</note>
  <note type="input" label="spectrum, parent monoisotopic mass error minus">1000</note>
  <note type="input" label="spectrum, parent monoisotopic mass error units">Daltons</note>
  <note type="input" label="spectrum, parent monoisotopic mass isotope error">no</note>
  <note type="input" label="spectrum, fragment monoisotopic mass error">0.5</note>
  <note type="input" label="spectrum, minimum peaks">1</note>
  <note type="input" label="spectrum, minimum fragment mz">0</note>
  <note type="input" label="spectrum, minimum parent m+h">1</note>
  <note type="input" label="spectrum, use noise suppression">no</note>
  <note type="input" label="spectrum, maximum parent charge">9</note>
  <note type="input" label="protein, cleavage site">[X]|[X]</note>
  <note type="input" label="scoring, maximum missed cleavage sites">60</note>
  <note type="input" label="refine">no</note>
  <note type="input" label="output, results">all</note>
  <note type="input" label="output, maximum valid expectation value">1000000000</note>
  <note type="input" label="output, spectra">yes</note>
  <note type="input" label="output, path hashing">no</note>
</bioml>
"""


def random_fasta(path):
    # Unrelated proteins with every residue: what matters is that each
    # spectrum gets some candidate, so that it is reported with its RT and z.
    import random
    rnd = random.Random(7)
    with open(path, "w") as f:
        for i in range(30):
            f.write(">decoy%d\n%s\n" % (i, "".join(rnd.choice("ACDEFGHIKLMNPQRSTVWY") for _ in range(500))))


def check_tandem(mgf, work):
    name = os.path.basename(mgf)
    blocks = read_mgf(mgf)
    if not blocks:
        return
    out = os.path.join(work, "tandem-" + name + ".xml")
    with open(os.path.join(work, "tandem-input.xml"), "w") as f:
        f.write(TANDEM_INPUT % (mgf, out))
    r = run(["tandem", "tandem-input.xml"], work, timeout=900)
    if not check(r.returncode == 0 and os.path.exists(out), name + ": X!Tandem reads it"):
        return
    root = ET.parse(out).getroot()
    seen = {}
    for g in root.iter("group"):
        if g.get("type") != "model":
            continue
        title = None
        for note in g.iter("note"):
            if note.get("label") == "Description":
                # the title, to which X!Tandem adds " RTINSECONDS=..."
                title = (note.text or "").split(" RTINSECONDS=")[0].strip()
        seen[title] = (g.get("rt"), g.get("z"))
    missing = bad = 0
    for b in blocks:
        got = seen.get(b["TITLE"].strip())
        if got is None:
            missing += 1
            continue
        rt, z = got
        if not rt or abs(float(rt) - float(b["RTINSECONDS"])) > 0.01:
            bad += 1
        if "CHARGE" in b and " and " not in b["CHARGE"] and int(z) != int(b["CHARGE"].rstrip("+")):
            bad += 1
    check(missing == 0 and bad == 0,
          "%s: X!Tandem reports all %d blocks with their retention time and charge (%d missing, %d wrong)"
          % (name, len(blocks), missing, bad))


def check_annotated(pos_mgf, neg_mgf, pos_ms2, neg_ms2, run_name, seconds_per_unit):
    name = os.path.basename(pos_mgf)
    pos, neg = read_mgf(pos_mgf), read_mgf(neg_mgf)
    want_pos, want_neg = read_ms2(pos_ms2), read_ms2(neg_ms2)
    check(len(pos) == sum(len(w["z"]) for w in want_pos) and len(neg) == len(want_neg),
          "%s: one Pos block per assigned charge (%d), one Neg block per spectrum (%d)" % (name, len(pos), len(neg)))
    ok = True
    it = iter(pos)
    for w in want_pos:
        for z, mh in w["z"]:
            b = next(it, None)
            if b is None or b["CHARGE"] != "%d+" % z or int(b["SCANS"]) != w["scan"] \
                    or not b["TITLE"].startswith("%s.%d.%d.%d " % (run_name, w["scan"], w["scan"], z)) \
                    or abs(float(b["RTINSECONDS"]) - w["rt"] * seconds_per_unit) > 0.01:
                ok = False
    for b, w in zip(neg, want_neg):
        zs = " and ".join("%d+" % z for z, _ in w["z"])
        if b.get("CHARGE", "") != zs or not close(w["mz"], float(b["PEPMASS"].split()[0]), 4):
            ok = False
    check(ok, name + ": titles, scans, retention times and charges as in the .ms2 output")
    with open(pos_mgf) as f:
        head = f.read(200)
    check("CHARGE=2+ and 3+" not in head.split("BEGIN IONS")[0], name + ": no file-level charge line")
    return [b["TITLE"] for b in pos + neg]


# ---- JSON summary ----

def check_summary(json_path, stdout, status):
    name = os.path.basename(json_path)
    with open(os.path.join(TOP, "docs", "run-summary.schema.json")) as f:
        schema = json.load(f)
    with open(json_path) as f:
        s = json.load(f)
    try:
        jsonschema.validate(s, schema)
        valid = True
    except jsonschema.ValidationError as e:
        print(e)
        valid = False
    check(valid, name + ": valid against docs/run-summary.schema.json")

    def num(pattern):
        m = re.search(pattern, stdout, re.M)
        return int(m.group(1)) if m else None

    report = {
        "persistent": num(r"^Persistent PIDs: (\d+)"),
        "afterContaminants": num(r"^After removing contaminants: (\d+)"),
        "kept": num(r"^From range .* (\d+)$"),
        "none": num(r"^(\d+) scans had no visible"),
        "single": num(r"^(\d+) scans had a single"),
        "multiple": num(r"^(\d+) scans had multiple"),
        "unknown": num(r"^Unknown charge: (\d+)"),
    }
    total = re.findall(r"^(\d+)\t(\d+)\t(\d+)$", stdout, re.M)
    if report["none"] is None:
        # The matching phase did not run: nothing was routed.
        same = (not s["completed"] and s["pos"] == s["neg"] == s["data"]["spectra"] == 0
                and s["exitStatus"] == status and status != 0 and len(s["errors"]) > 0)
        check(same, name + ": a run stopped early says so, with its errors and status %d" % status)
        return
    same = (report["persistent"] == s["peptides"]["persistent"]
            and report["afterContaminants"] == s["peptides"]["afterContaminants"]
            and report["kept"] == s["peptides"]["kept"]
            and report["none"] == s["precursors"]["none"] == s["neg"]
            and report["single"] == s["precursors"]["single"]
            and report["multiple"] == s["precursors"]["multiple"]
            and report["single"] + report["multiple"] == s["pos"]
            and report["unknown"] == s["chargeHistogram"]["unknown"]
            and all(num(r"^\+%d: (\d+)" % z) == s["chargeHistogram"][str(z)] for z in range(1, 10))
            and bool(total) and int(total[-1][0]) == s["data"]["spectra"]
            and s["instrumentCharge"]["kept"] + s["instrumentCharge"]["other"] == s["precursors"]["single"]
            and s["instrumentCharge"]["several"] == s["precursors"]["multiple"]
            and s["exitStatus"] == status)
    check(same, name + ": counts equal the report on standard output")


# ---- the cases ----

CASES = [
    # name, flags, qv, data, seconds per time unit of the data
    ("bsa-ms2", [], "examples/bsa.qv", "examples/bsa.ms2", 60),
    ("bsa-mzxml", ["-t", "30", "-c", "1800"], "examples/bsa-seconds.qv", "examples/bsa.mzXML", 1),
    ("small-mzml", ["-t", "30", "-c", "1800"], "tests/golden/data/small-seconds.qv", "tests/golden/data/small.mzML.gz", 1),
    ("small-bms2", [], "tests/golden/data/small.qv", "tests/golden/data/small.bms2", 60),
    ("small-cms2", [], "tests/golden/data/small.qv", "tests/golden/data/small.cms2", 60),
    ("mzdata", ["-t", "30", "-c", "1800"], "tests/golden/data/small-seconds.qv", "tests/data/xmlrun/fileconverter.mzData", 1),
]


def main():
    tarvex = os.path.abspath(sys.argv[1])
    work = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="tarvex-peers-")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    random_fasta(os.path.join(work, "decoys.fasta"))
    with open(os.path.join(work, "taxonomy.xml"), "w") as f:
        f.write('<?xml version="1.0"?>\n<bioml label="x! taxon-to-file matching list">\n'
                '  <taxon label="test"><file format="peptide" URL="decoys.fasta"/></taxon>\n</bioml>\n')
    titles = []
    for name, flags, qv, data, spu in CASES:
        d = os.path.join(work, name)
        os.makedirs(d)
        qv, data = os.path.join(TOP, qv), os.path.join(TOP, data)
        ref = run([tarvex] + flags + [qv, data, "pos.ms2", "neg.ms2"], d)
        mz = run([tarvex] + flags + ["-j", "run.json", qv, data, "pos.mzML", "neg.mzML.gz"], d)
        mgf = run([tarvex, "-a"] + flags + [qv, data, "pos.mgf", "neg.mgf"], d)
        check(ref.returncode == mz.returncode == mgf.returncode == 0, name + ": the three runs end with status 0")
        check(mz.stdout == ref.stdout, name + ": the mzML run prints the same report as the .ms2 run")
        for out, ms2, assigned in (("pos.mzML", "pos.ms2", True), ("neg.mzML.gz", "neg.ms2", False)):
            path = os.path.join(d, out)
            check_indexed(path)
            check_openms(path, d)
            compare_mzml(path, os.path.join(d, ms2), assigned, spu)
            compare_msconvert(path, os.path.join(d, ms2), d)
        check_summary(os.path.join(d, "run.json"), mz.stdout, mz.returncode)
        run_name = os.path.basename(data).split(".")[0]
        titles += check_annotated(os.path.join(d, "pos.mgf"), os.path.join(d, "neg.mgf"), os.path.join(d, "pos.ms2"),
                                  os.path.join(d, "neg.ms2"), run_name, spu)
        if name in ("bsa-ms2", "bsa-mzxml"):
            for mgf_name in ("pos.mgf", "neg.mgf"):
                shutil.copy(os.path.join(d, mgf_name), work)
                check_tandem(os.path.join(work, mgf_name), work)
    # Runs of differently named data files stay apart when merged; the same
    # run read from two formats is the same spectra, named the same.
    per_run = {}
    for t in titles:
        per_run.setdefault(t.split(" File:")[1], []).append(t)
    check(all(len(v) == len(set(v)) for v in per_run.values()), "annotated titles are unique within each data file")
    check(len(set(t.split(".")[0] for t in titles)) > 1, "titles name their runs")

    # A failed run still writes its summary.
    d = os.path.join(work, "failed")
    os.makedirs(d)
    bad = run([tarvex, "-j", "run.json", os.path.join(TOP, "examples/bsa.qv"), "missing.ms2", "pos.mzML", "neg.mzML"], d)
    if check(os.path.exists(os.path.join(d, "run.json")), "a run with a missing data file writes its summary"):
        check_summary(os.path.join(d, "run.json"), bad.stdout, bad.returncode)
    print("%d checks failed" % len(failures) if failures else "all peer checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
