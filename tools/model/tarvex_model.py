#!/usr/bin/env python3
"""An independent executable model of the tool's documented behaviour.

    python3 tarvex_model.py [flags] <QV file> <Data file> <Pos file> <Neg file>

Reads a QV results file and a text (.ms1/.ms2/.zs/.uzs) or binary (.bms*/.cms*) data file,
and writes the Pos and Neg files as .ms2, .bms2, .cms2 or .mgf, printing what the tool
prints and ending with the tool's exit status. It is written for clarity, not speed:
the persistent-peptide walk and the candidate search are the plain quadratic ones.

Standard library only.
"""

import gzip
import math
import os
import stat
import struct
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# One deliberate fault, named by TARVEX_MODEL_FAULT, for the test that shows the comparer
# catches a model that disagrees with the tool (tools/model/faults.py); unset in every real use.
FAULT = os.environ.get("TARVEX_MODEL_FAULT", "")

from cnum import (C_SPACE, atof, atoi, c_trunc_int, clamp_int32, div, f32, fixed,  # noqa: E402
                  general, strtod, strtol)

PROTON = 1.00727649

# Lines whose wording the tool's authors choose freely; the comparer masks them.
BANNER = [b"Tarvex, v1.26, Dec 31, 2009",
          b"  (model) Precursor charge and mass assignment from persistent isotope distributions",
          b"  (model) credits line"]
QV_LOCATION = b"  (model) Quenvar download location"
PULLSPEC_LOCATION = b"  (model) Pullspec download location"

# Message forms for malformed QV lines (wording free; the comparer checks the numbers).
MALFORMED_FMT = b"Skipped malformed line %d of the QV results file."
MALFORMED_REST_FMT = b"Skipped %d more malformed lines of the QV results file."
MALFORMED_SHOWN = 10


class Out:
    def __init__(self):
        self.buf = bytearray()

    def w(self, b):
        self.buf += b

    def line(self, b=b""):
        self.buf += b + b"\n"


OUT = Out()
FAILED = [False]


ERR = Out()


def error(text):
    """One error message for standard error (wording the model's own; the comparer checks that
    the tool's messages name the same files, the quoted names). The run ends with status 1,
    or 2 for a command line that cannot be run."""
    ERR.line(b"Error! " + text)
    FAILED[0] = True


def usage():
    L = OUT.line
    L(b"Usage: tarvex [flags] <QV file> <Data file> <Pos file> <Neg file>")
    L(b"\n  QV files are Quenvar generated results files.")
    L(QV_LOCATION)
    L(b"\n  Data files contain the MS/MS data to be used.")
    L(b"  Acceptable formats:")
    L(b"    Thermo RAW (Windows only), .mzXML")
    L(b"    .ms2, .bms2, .cms2 (Extracted with Pullspec)")
    L(PULLSPEC_LOCATION)
    L(b"\n  Pos and Neg files are output files for matches and non-matches, respectively.")
    L(b"  Acceptable formats (specify with file extension):")
    L(b"    .ms2, .bms2, .cms2, .mgf, .mzML, .mzML.gz")
    L(b"\nExample: tarvex -p 5 Peptides.qv RawData.RAW Matches.ms2 NoMatch.ms2")
    L(b"\nFlags:")
    L(b"  -a        Annotated MGF: titles naming the run, data file and spectrum,\n"
      b"            retention times in seconds, scan numbers, and Neg spectra\n"
      b"            with their own charge states.\n")
    L(b"  -c <num>  Ignore peptides that persist for this length in time.\n"
      b"            These peptides are considered contaminants.\n"
      b"            The unit of time is whatever unit is used in your data file.\n"
      b"            Default value: 30\n")
    L(b"  -e        Use exact match to precursor ion. Rather than use wide\n"
      b"            precursor boundaries, this flag forces Tarvex to match\n"
      b"            precursors to the base isotope peak identified in Quenvar.\n"
      b"            The tolerance is set with the -p flag.\n")
    L(b"  -g <num>  Gap size tolerance when checking for peptides across consecutive\n"
      b"            scans.\n"
      b"            Default value: 2\n")
    L(b"  -j <path> Write a summary of the run as JSON to this file.\n")
    L(b"  -m <num>  Only consider peptides below this maximum mass in daltons.\n"
      b"            Default value: 8000\n")
    L(b"  -n <num>  Only consider peptides above this minimum mass in daltons.\n"
      b"            Default value: 600\n")
    L(b"  -p <num>  Sets the tolerance (+/- ppm) for exact match searches.\n"
      b"            Default value: 10\n")
    L(b"  -r <num>  Sets the tolerance (+/- ppm) for finding persistent peptides.\n"
      b"            Default value: 5\n")
    L(b"  -s <num>  Number of consecutive scans over which a peptide must be\n"
      b"            observed to be considered real. Gaps in persistence are allowed\n"
      b"            when setting the -g flag.\n"
      b"            Default value: 3\n")
    L(b"  -t <num>  Sets the tolerance (+/- minutes) around the retention\n"
      b"            time over which a peptide can be matched to the MS/MS\n"
      b"            spectrum.\n"
      b"            Default value: 0.5\n")
    L(b"  -T <num>  Threads to use. With mzML outputs, more than one checksums\n"
      b"            the data file and codes the spectra beside the matching;\n"
      b"            the files written are the same for every value.\n"
      b"            Default value: 1\n")
    L(b"\nPlease read the README.txt file for more information on Tarvex.")


# ----------------------------------------------------------------------------------------
# QV results file


class Hit:
    __slots__ = ("charge", "monoMass", "basePeakMz", "intensity", "annotation", "score")


class HitScan:
    def __init__(self):
        self.hits = []
        self.scanNumber = 0
        self.label = b""
        self.retentionTime = 0.0


def _whole_double(tok):
    v, end, ok = strtod(tok)
    return v if ok and end == len(tok) else None


def _whole_float(tok):
    v, end, ok = strtod(tok, single=True)
    return v if ok and end == len(tok) else None


def _whole_int(tok):
    v, end, ok = strtol(tok)
    if not ok or end != len(tok):
        return None
    return clamp_int32(v)


def _range_field(tok):
    lo, end, ok = strtod(tok)
    if not ok or end >= len(tok) or tok[end:end + 1] != b"-":
        return False
    hi, end2, ok2 = strtod(tok, end + 1)
    return ok2 and end2 == len(tok)


def qv_problem(path):
    """Why the QV file cannot be opened and read (a reason text), or None."""
    if not os.path.exists(path):
        return "No such file or directory"
    if os.path.isdir(path):
        return "it is a folder"
    if not os.path.isfile(path):
        return "it is not a regular file"
    return None


def not_qv_text(head):
    """Why the first bytes (at most 4096, decompressed) show the file is no QV text, or None:
    nothing at all, more than one byte in 16 a NUL, or the start of an XML data file."""
    if not head:
        return "it is empty"
    head = head[:4096]
    if head.count(b"\0") * 16 > len(head):
        return "it holds binary data"
    i = 3 if head.startswith(b"\xef\xbb\xbf") else 0
    rest = head[i:].lstrip(C_SPACE)
    if rest.startswith((b"<?xml", b"<mzML", b"<indexedmzML", b"<mzXML", b"<mzData")):
        return "it is XML"
    return None


def read_results_file(path, scans):
    """Line-based QV reader: fills the list of HitScan; False (after the messages) when the
    file cannot be read or is no QV results file, and the run stops."""
    scans.clear()
    why = qv_problem(path)
    data = None
    if why is None:
        try:
            with open(path, "rb") as f:
                data = f.read()
            if data[:2] == b"\x1f\x8b":
                data = gzip.decompress(data)
        except (OSError, EOFError, zlib.error) as e:
            why = str(e)
    if why is not None:
        OUT.line(b"Problem reading file.")
        error(b"Cannot read the QV file '%s': %s." % (path, why.encode()))
        return False
    why = not_qv_text(data)
    if why is not None:
        error(b"Cannot read the QV file '%s': %s." % (path, why.encode()))
        return False
    working = HitScan()
    seen_scan = False
    bad = []
    for lineno, raw in enumerate(data.split(b"\n"), 1):
        s = raw.lstrip(C_SPACE)
        if not s:
            continue
        typ = s[:1]
        fields = s[1:].split()
        if typ == b"S":
            num = _whole_int(fields[0]) if len(fields) >= 1 else None
            rt = _whole_float(fields[1]) if len(fields) >= 2 else None
            if num is None or rt is None:
                bad.append(lineno)
                continue
            if seen_scan:
                scans.append(working)
            seen_scan = True
            working = HitScan()
            working.scanNumber = num
            working.retentionTime = rt
            working.label = fields[2][:255] if len(fields) >= 3 else b""
        else:
            ok = len(fields) >= 8
            if ok:
                h = Hit()
                h.monoMass = _whole_double(fields[0])
                h.charge = _whole_int(fields[1])
                h.intensity = _whole_float(fields[2])
                h.basePeakMz = _whole_double(fields[3])
                rng = _range_field(fields[4])
                other = _whole_double(fields[5])
                h.annotation = fields[6][:255]
                h.score = _whole_double(fields[7])
                ok = (None not in (h.monoMass, h.charge, h.intensity, h.basePeakMz, other, h.score)
                      and rng)
            if not ok:
                bad.append(lineno)
                continue
            working.hits.append(h)
    if seen_scan:
        scans.append(working)
    for n in bad[:MALFORMED_SHOWN]:
        OUT.line(MALFORMED_FMT % n)
    if len(bad) > MALFORMED_SHOWN:
        OUT.line(MALFORMED_REST_FMT % (len(bad) - MALFORMED_SHOWN))
    if not seen_scan:
        scans.clear()
        error(b"Cannot read the QV file '%s': it holds no scan line." % path)
        return False
    return True


# ----------------------------------------------------------------------------------------
# Persistent peptides


class Peptide:
    pass


def build_peptide(scans, obs, ref_charge):
    mass_sum = 0.0
    apex_i = 0
    apex_int = 0.0
    int_sum = 0.0
    for m, (si, hi) in enumerate(obs):
        h = scans[si].hits[hi]
        mass_sum += h.monoMass
        if apex_int < h.intensity:
            apex_int = h.intensity
            apex_i = m
        int_sum = f32(int_sum + h.intensity)
    p = Peptide()
    first, last, apex = obs[0], obs[-1], obs[apex_i]
    hf = scans[first[0]].hits[first[1]]
    hl = scans[last[0]].hits[last[1]]
    ha = scans[apex[0]].hits[apex[1]]
    p.label = scans[first[0]].label
    p.firstScan = scans[first[0]].scanNumber
    p.lastScan = scans[last[0]].scanNumber
    p.apexScan = scans[apex[0]].scanNumber
    p.scanCount = len(obs)
    p.charge = ref_charge
    p.monoMass = ha.monoMass
    p.basePeakMz = ha.basePeakMz
    p.score = ha.score
    p.annotation = hf.annotation
    p.firstMass = hf.monoMass
    p.lastMass = hl.monoMass
    p.meanMass = mass_sum / len(obs)
    p.apexIntensity = apex_int
    p.intensitySum = int_sum
    p.firstIntensity = hf.intensity
    p.lastIntensity = hl.intensity
    p.apexRetentionTime = scans[apex[0]].retentionTime
    p.firstRetentionTime = scans[first[0]].retentionTime
    p.lastRetentionTime = scans[last[0]].retentionTime
    p.profile = [(scans[si].scanNumber, scans[si].hits[hi].intensity) for si, hi in obs]
    return p


def within(a, b, fault, strict=True):
    """a < b (a <= b when not strict); the named fault swaps the two."""
    if FAULT == fault:
        strict = not strict
    return a < b if strict else a <= b


def find_persistent_peptides(scans, opt):
    peptides, removed = [], []
    found = 0
    i = 0
    while i < len(scans):
        k = 0
        while k < len(scans[i].hits):
            start = scans[i].hits[k]
            ref_mass, ref_charge = start.monoMass, start.charge
            obs = [(i, k)]
            matches = misses = 0
            for j in range(i + 1, len(scans)):
                hit_idx = None
                for idx, h in enumerate(scans[j].hits):
                    if h.charge == ref_charge and \
                            within(div(abs(ref_mass - h.monoMass), ref_mass) * 1000000, opt.persistPpm,
                                   "persist-edge"):
                        hit_idx = idx
                        break
                if hit_idx is not None:
                    obs.append((j, hit_idx))
                    matches += 1
                    misses = 0
                else:
                    misses += 1
                    if misses == opt.gapLimit - (FAULT == "gap-limit"):
                        break
            if matches >= opt.minScans - 1:
                found += 1
                peptides.append(build_peptide(scans, obs, ref_charge))
                for si, hi in obs:
                    del scans[si].hits[hi]
            else:
                k += 1
        i += 1
    OUT.line(b"Persistent PIDs: %d" % found)
    temp = []
    for p in peptides:
        if not within(float(p.lastRetentionTime) - float(p.firstRetentionTime), opt.contaminantTime,
                      "contaminant-edge", strict=False):
            removed.append(p)
        else:
            temp.append(p)
    OUT.line(b"After removing contaminants: %d" % len(temp))
    peptides = []
    for p in temp:
        if p.monoMass < opt.minMass or p.monoMass > opt.maxMass:
            removed.append(p)
        else:
            peptides.append(p)
    OUT.line(b"From range " + general(opt.minMass) + b" to " + general(opt.maxMass)
             + b": %d" % len(peptides))
    return peptides, removed


# ----------------------------------------------------------------------------------------
# Matching


def mono_mz(p):
    return (p.monoMass + p.charge * PROTON) / p.charge


def wide_extent(z):
    if z == 1:
        return 3.1
    if z == 2:
        return 2.1
    return float(4 // z) + 0.05


def build_mz_lookup(peptides):
    n = len(peptides)
    table = []
    a = 0
    for m in range(8001):
        while peptides[a].basePeakMz < m and a < n - 1:
            a += 1
        table.append(a)
    return table


def rt_ok(p, T, opt):
    return within(p.firstRetentionTime - opt.rtWindow, T, "rt-edge") and p.lastRetentionTime + opt.rtWindow > T


def find_candidates(peptides, lookup, spectrum, opt):
    cands = []
    if not peptides:
        return cands
    P = spectrum.precursorMz
    T = spectrum.retentionTime
    r = c_trunc_int(P + 0.5)
    if r is None:
        r = 0 if (math.isnan(P) or P < 0) else 8000
    lo = min(max(r - 1, 0), 8000)
    hi = min(max(r + 1, 0), 8000)
    for i in range(lookup[lo], lookup[hi] + 1):
        p = peptides[i]
        if p.charge < 1:
            continue
        if within(abs(div(p.basePeakMz - P, P) * 1000000), opt.exactPpm, "exact-edge") and rt_ok(p, T, opt):
            cands.append(i)
    if not opt.exactMatch:
        for i, p in enumerate(peptides):
            if p.charge < 1:
                continue
            M = mono_mz(p)
            if M - 0.05 < P and within(P, M + wide_extent(p.charge), "wide-edge") and rt_ok(p, T, opt):
                cands.append(i)
    return cands


def remove_duplicates(peptides, c):
    if len(c) == 1:
        return
    o = 0
    while o < len(c) - 1:
        q = o + 1
        while q < len(c):
            a, b = peptides[c[o]], peptides[c[q]]
            if a.charge == b.charge and \
                    b"%.2f" % (a.monoMass + PROTON) == b"%.2f" % (b.monoMass + PROTON):
                if within(a.apexIntensity, b.apexIntensity, "duplicate-tie"):
                    c[o] = c[q]
                del c[q]
            else:
                q += 1
        o += 1


def assign_charge_states(peptides, c, spectrum, pos_is_mgf):
    remove_duplicates(peptides, c)
    spectrum.chargeStates = []
    for i in c:
        p = peptides[i]
        if pos_is_mgf:
            spectrum.chargeStates.append((p.charge, mono_mz(p)))
        else:
            mh = p.monoMass + PROTON
            spectrum.chargeStates.append((p.charge, mh))
            spectrum.extChargeStates.append((p.charge, mh, p.apexRetentionTime, p.intensitySum))


# ----------------------------------------------------------------------------------------
# Spectrum record and formats

MS1, MS2, MS3, ZS, UZS, SRM, NOTSET = "MS1", "MS2", "MS3", "ZS", "UZS", "SRM", "NotSet"


class Spectrum:
    def __init__(self):
        self.peaks = []
        self.extChargeStates = []
        self.chargeStates = []
        self.retentionTime = 0.0
        self.startScan = 0
        self.endScan = 0
        self.precursorMz = 0.0
        self.scanKind = NOTSET
        self.ionInjectionTime = 0.0
        self.basePeakIntensity = 0.0
        self.conversionA = 0.0
        self.conversionB = 0.0
        self.totalIonCurrent = 0.0
        self.basePeakMz = 0.0

    def copy(self):
        s = Spectrum()
        s.__dict__.update(self.__dict__)
        s.peaks = list(self.peaks)
        s.extChargeStates = list(self.extChargeStates)
        s.chargeStates = list(self.chargeStates)
        return s


def output_format_from_name(path):
    pieces = [p for p in path.replace(b"\n", b".").split(b".") if p]
    ext = pieces[-1] if pieces else b""
    table = {b"ms1": "ms1", b"MS1": "ms1", b"ms2": "ms2", b"MS2": "ms2",
             b"bms1": "bms1", b"BMS1": "bms1", b"bms2": "bms2", b"BMS2": "bms2",
             b"cms1": "cms1", b"CMS1": "cms1", b"cms2": "cms2", b"CMS2": "cms2",
             b"zs": "zs", b"ZS": "zs", b"uzs": "uzs", b"UZS": "uzs", b"mgf": "mgf", b"MGF": "mgf",
             b"mzXML": "mzXML", b"MZXML": "mzXML", b"raw": "raw", b"RAW": "raw"}
    return table.get(ext, "unrecognized")


DETECT = [("ms1", [b".ms1", b".MS1"]), ("ms2", [b".ms2", b".MS2"]), ("zs", [b".zs", b".ZS"]),
          ("uzs", [b".uzs", b".UZS"]), ("msmat", [b".msmat", b".MSMAT"]), ("raw", [b".raw", b".RAW"]),
          ("mzXML", [b".mzXML", b".mzxml", b".MZXML"]), ("mzData", [b".mzData", b".mzdata", b".MZDATA"]),
          ("mgf", [b".mgf", b".MGF"]), ("sqlite3", [b".sqlite3", b".SQlite3", b".SQLite3"]),
          ("psm", [b".psm", b".PSM"])]


def detect_format(path):
    for fmt, exts in DETECT:
        for e in exts:
            if path.endswith(e):
                if fmt == "raw":
                    OUT.line(b"Thermo RAW files not suppored on this computer. "
                             b"Please check for Xcalibur installation.")
                    return "unrecognized"
                return fmt
    try:
        with open(path, "rb") as f:
            head = f.read(8)
    except OSError:
        return "unrecognized"
    if len(head) < 4:
        return "unrecognized"
    code = struct.unpack("<i", head[:4])[0]
    return {1: "bms1", 2: "cms1", 3: "bms2", 4: "cms2"}.get(code, "unrecognized")


KIND_OF = {"bms1": MS1, "cms1": MS1, "ms1": MS1, "bms2": MS2, "cms2": MS2, "ms2": MS2,
           "uzs": UZS, "zs": ZS}

LINE_SPACE = b" \t\r\n"


def _tokens(line, seps):
    out, cur = [], bytearray()
    for ch in line:
        if ch in seps:
            if cur:
                out.append(bytes(cur))
                cur = bytearray()
        else:
            cur.append(ch)
    if cur:
        out.append(bytes(cur))
    return out


def _tok_int(tok):
    return clamp_int32(strtol(tok)[0])


def _tok_double(tok):
    return strtod(tok)[0]


def _tok_float(tok):
    return strtod(tok, single=True)[0]


class FlatReader:
    """The data-file side of the reader front, for text and binary flat files."""

    def __init__(self):
        self.data = None
        self.pos = 0
        self.header = [b""] * 16
        self.headerCount = 0
        self.fmt = None
        self.version = 0
        self.stopped = False       # damage met: nothing more is read
        self.skipping = False      # after a line of no kind of the format, up to the next S line

    def open(self, path, fmt):
        """Opens a flat file (its header is read, next() gives the spectra); False when it is
        not one or cannot be read."""
        if fmt in ("ms1", "ms2", "zs", "uzs"):
            text = True
        elif fmt in ("bms1", "bms2", "cms1", "cms2"):
            text = False
        else:
            return False
        try:
            with open(path, "rb") as f:
                self.data = f.read()
        except OSError:
            self.data = None
            return False
        self.path = path
        self.fmt = detect_format(path)
        self.pos = 0
        d = self.data
        if not d:
            error(b"Cannot read the data file '%s': it is empty." % path)
            return False
        if text and d.lstrip(C_SPACE)[:1] == b"<":
            error(b"Cannot read the data file '%s': it holds XML markup." % path)
            return False
        if not text:
            if len(d) < 2056:
                error(b"The file '%s' ends inside its file header." % path)
                return False
            else:
                self.version = struct.unpack_from("<i", d, 4)[0]
                for i in range(16):
                    slot = d[8 + 128 * i: 8 + 128 * (i + 1)]
                    self.header[i] = slot.split(b"\0", 1)[0][:127]
                self.pos = 2056
        self.text = text
        return True

    def percent(self):
        if self.data is None or self.stopped:
            return -1      # a reader that stopped at damage tells no progress
        size = len(self.data)
        percent = div(float(self.pos), float(size)) * 100
        return round(percent) if FAULT == "progress-round" else math.trunc(percent)

    def next(self):
        if self.data is None or self.stopped:
            return None
        spectrum = Spectrum()
        spectrum.scanKind = KIND_OF.get(self.fmt, NOTSET)
        if self.text:
            return self._next_text(spectrum)
        return self._next_binary(spectrum)

    def _read_line(self):
        d = self.data
        e = d.find(b"\n", self.pos)
        if e < 0:
            line, self.pos = d[self.pos:], len(d)
        else:
            line, self.pos = d[self.pos:e + 1], e + 1
        return line

    def _next_text(self, spectrum):
        """One spectrum: an S line and the lines up to the next S line. A line of no kind of the
        format (not H, S, I, Z, D, a peak line, a blank line, or a line opened by '-', '+' or
        '.') is reported; it ends the spectrum before it, and the lines after it up to the next
        S line are not read. A file whose last line has no line end may have been cut inside it:
        the spectrum it belongs to is delivered as it stands, with an error."""
        d = self.data
        in_spec = False
        seen = False
        while self.pos < len(d):
            c = d[self.pos:self.pos + 1]
            if c.isdigit():
                e = d.find(b"\n", self.pos)
                end_of_line = len(d) if e < 0 else e
                if not self.skipping:
                    line = d[self.pos:end_of_line]
                    mz, end, _ = strtod(line)
                    inten, end, _ = strtod(line, end, single=True)
                    spectrum.peaks.append((mz, inten))
                    blank_rest = not line[end:].strip(C_SPACE)
                else:
                    blank_rest = True
                self.pos = len(d) if e < 0 else e + 1
                if blank_rest:
                    # the peak pattern goes on over white space: line ends, empty lines and
                    # the blanks that open the next line
                    while self.pos < len(d) and d[self.pos] in C_SPACE:
                        self.pos += 1
            elif c == b"S":
                seen = True
                if in_spec:
                    break
                self.skipping = False
                line = self._read_line()
                toks = _tokens(line, LINE_SPACE)
                if len(toks) >= 2:
                    spectrum.startScan = _tok_int(toks[1])
                if len(toks) >= 3:
                    spectrum.endScan = _tok_int(toks[2])
                if len(toks) >= 4:
                    spectrum.precursorMz = _tok_double(toks[3])
                in_spec = True
            else:
                start = self.pos
                line = self._read_line()
                if self.skipping:
                    continue
                if c == b"H":
                    if not seen:
                        self._header_line(line)
                elif c == b"I":
                    self._info_line(line, spectrum)
                elif c == b"Z":
                    if in_spec:
                        # a missing charge or mass reads as 0
                        toks = _tokens(line, LINE_SPACE) + [b"", b""]
                        spectrum.chargeStates.append((_tok_int(toks[1]), _tok_double(toks[2])))
                elif c in (b"D", b"-", b"+", b"."):
                    pass
                elif line.strip(C_SPACE):
                    error(b"'%s' line %d is no line of the format."
                          % (self.path, d.count(b"\n", 0, start) + 1))
                    self.skipping = True
                    if in_spec:
                        return spectrum
        if not in_spec:
            return None
        if self.pos == len(d) and d[-1] not in C_SPACE:
            # most likely cut there: delivered as it stands, and the run is told
            error(b"'%s' ends inside the last line of scan %d." % (self.path, spectrum.startScan))
        return spectrum

    def _header_line(self, line):
        j = 0
        while j < len(line) and line[j] not in LINE_SPACE:
            j += 1
        text = line[j + 1:]
        cut = len(text)
        for ch in (b"\r", b"\n"):
            x = text.find(ch)
            if 0 <= x < cut:
                cut = x
        text = text[:cut][:126] + b"\n"
        if self.headerCount >= 16:
            OUT.line(b"Header too big!!")
        else:
            self.header[self.headerCount] = text
            self.headerCount += 1

    def _info_line(self, line, spectrum):
        toks = _tokens(line, LINE_SPACE)
        if len(toks) < 2:
            return
        key = toks[1]
        # The values are what follows the key, split at white space or commas.
        k1 = line.find(toks[0]) + len(toks[0])
        rest = line[line.find(key, k1) + len(key):]
        vals = _tokens(rest, LINE_SPACE + b",")
        if not vals:
            return
        if key == b"RTime":
            spectrum.retentionTime = _tok_float(vals[0])
        elif key == b"BPI":
            spectrum.basePeakIntensity = _tok_float(vals[0])
        elif key == b"BPM":
            spectrum.basePeakMz = _tok_float(vals[0])
        elif key == b"ConvA":
            spectrum.conversionA = _tok_double(vals[0])
        elif key == b"ConvB":
            spectrum.conversionB = _tok_double(vals[0])
        elif key == b"TIC":
            spectrum.totalIonCurrent = _tok_float(vals[0])
        elif key == b"IIT":
            spectrum.ionInjectionTime = _tok_float(vals[0])
        elif key == b"EZ" and len(vals) >= 4:
            spectrum.extChargeStates.append((_tok_int(vals[0]), _tok_double(vals[1]),
                                             _tok_float(vals[2]), _tok_float(vals[3])))

    def _next_binary(self, spectrum):
        d = self.data
        start = self.pos
        v = self.version
        hsize = 72 if v >= 3 else (68 if v >= 2 else 28)
        if self.pos >= len(d):
            return None
        if len(d) - self.pos < hsize:
            return self._binary_bad(start)
        if v >= 3:
            (spectrum.startScan, spectrum.endScan, spectrum.precursorMz, spectrum.retentionTime,
             spectrum.basePeakIntensity, spectrum.basePeakMz, spectrum.conversionA, spectrum.conversionB,
             spectrum.totalIonCurrent, spectrum.ionInjectionTime, nz, nez, n) = \
                struct.unpack_from("<iidffddddfiii", d, self.pos)
        elif v >= 2:
            (spectrum.startScan, spectrum.endScan, spectrum.precursorMz, spectrum.retentionTime,
             spectrum.basePeakIntensity, spectrum.basePeakMz, spectrum.conversionA, spectrum.conversionB,
             spectrum.totalIonCurrent, spectrum.ionInjectionTime, nz, n) = \
                struct.unpack_from("<iidffddddfii", d, self.pos)
            nez = 0
        else:
            spectrum.startScan, spectrum.endScan, spectrum.precursorMz, spectrum.retentionTime, nz, n = \
                struct.unpack_from("<iidfii", d, self.pos)
            nez = 0
        p = self.pos + hsize
        left = len(d) - p
        if nz < 0 or nez < 0 or n < 0 or nz * 12 + nez * 20 > left:
            return self._binary_bad(start)
        for _ in range(nz):
            spectrum.chargeStates.append(struct.unpack_from("<id", d, p))
            p += 12
        for _ in range(nez):
            spectrum.extChargeStates.append(struct.unpack_from("<idff", d, p))
            p += 20
        if self.fmt in ("cms1", "cms2"):
            if len(d) - p < 8:
                return self._binary_bad(start)
            a, b = struct.unpack_from("<ii", d, p)
            p += 8
            if a < 0 or b < 0 or a + b > len(d) - p:
                return self._binary_bad(start)
            try:
                mzs = zlib.decompress(d[p:p + a])
                ints = zlib.decompress(d[p + a:p + a + b])
            except zlib.error:
                return self._binary_bad(start)
            if len(mzs) != n * 8 or len(ints) != n * 4:
                return self._binary_bad(start)
            p += a + b
            for i in range(n):
                spectrum.peaks.append((struct.unpack_from("<d", mzs, 8 * i)[0],
                                   struct.unpack_from("<f", ints, 4 * i)[0]))
        else:
            if n * 12 > len(d) - p:
                return self._binary_bad(start)
            for i in range(n):
                spectrum.peaks.append(struct.unpack_from("<df", d, p))
                p += 12
        self.pos = p
        return spectrum

    def _binary_bad(self, offset):
        # Reading stops at a broken record.
        error(b"Damaged spectrum file '%s' at byte %d." % (self.path, offset))
        self.stopped = True
        return None


# ---- writers

def peak_line(mz, inten, mp=4, ip=1):
    t = fixed(inten, ip)
    if len(t) < 3 or ip < 1:
        return fixed(mz, mp) + b" " + fixed(inten, ip) + b"\n"
    if t[:1] == b"0":
        return fixed(mz, mp) + b" 0\n"
    if t[-1:] == b"0":
        return fixed(mz, mp) + b" " + fixed(inten, ip - 1) + b"\n"
    return fixed(mz, mp) + b" " + fixed(inten, ip) + b"\n"


def text_header(header):
    return b"".join(b"H\t" + h for h in header if h)


def text_spectrum(s):
    o = bytearray()
    if s.scanKind in (MS2, MS3, SRM):
        o += b"S\t%d\t%d\t" % (s.startScan, s.endScan) + fixed(s.precursorMz, 4) + b"\n"
    else:
        o += b"S\t%d\t%d\n" % (s.startScan, s.endScan)
    if s.retentionTime > 0:
        o += b"I\tRTime\t" + fixed(s.retentionTime, 4) + b"\n"
    if s.basePeakIntensity > 0:
        o += b"I\tBPI\t" + fixed(s.basePeakIntensity, 2) + b"\n"
    if s.basePeakMz > 0:
        o += b"I\tBPM\t" + fixed(s.basePeakMz, 4) + b"\n"
    if s.conversionA != 0:
        o += b"I\tConvA\t" + fixed(s.conversionA, 4) + b"\n"
    if s.conversionB != 0:
        o += b"I\tConvB\t" + fixed(s.conversionB, 4) + b"\n"
    if s.totalIonCurrent > 0:
        o += b"I\tTIC\t" + fixed(s.totalIonCurrent, 2) + b"\n"
    if s.ionInjectionTime > 0:
        o += b"I\tIIT\t" + fixed(s.ionInjectionTime, 4) + b"\n"
    for z, m, rt, area in s.extChargeStates:
        o += (b"I\tEZ\t%d\t" % z + fixed(m, 4) + b"\t" + fixed(rt, 4) + b"\t" + fixed(area, 1)
              + b"\n")
    for z, m in s.chargeStates:
        o += b"Z\t%d\t" % z + fixed(m, 4) + b"\n"
    for mz, inten in s.peaks:
        o += peak_line(mz, inten)
    return bytes(o)


def mgf_header(charge_blocks):
    return b"COM=Generated in the Lumora\n" + (b"" if charge_blocks else b"CHARGE=2+ and 3+\n")


def mgf_spectrum(s, charge_blocks):
    peaks = b"".join(peak_line(mz, i) for mz, i in s.peaks)
    o = bytearray()
    if charge_blocks:
        for i, (z, m) in enumerate(s.chargeStates):
            o += b"BEGIN IONS\nPEPMASS=" + fixed(m, 6) + b"\n"
            o += b"CHARGE=%d+\n" % z
            o += b"TITLE=test.%d.%d.%d %d " % (s.startScan, s.endScan, z, i) + \
                fixed(s.retentionTime, 4) + b"\n"
            o += peaks + b"END IONS\n"
    else:
        o += b"BEGIN IONS\nPEPMASS=" + fixed(s.precursorMz, 6) + b"\n"
        if len(s.chargeStates) == 1 and s.chargeStates[0][0] == 1:
            o += b"CHARGE=1+\n"
        z = s.chargeStates[0][0] if s.chargeStates else 0
        o += b"TITLE=test.%d.%d.%d 0 " % (s.startScan, s.endScan, z) + \
            fixed(s.retentionTime, 4) + b"\n"
        o += peaks + b"END IONS\n"
    return bytes(o)


def binary_header(code, header):
    o = bytearray(struct.pack("<ii", code, 3))
    for h in header:
        slot = h[:127] + b"\0"
        o += slot + b"\0" * (128 - len(slot))
    return bytes(o)


def binary_spectrum(s, compressed):
    o = bytearray(struct.pack("<iidffddddfiii", s.startScan, s.endScan, s.precursorMz,
                              s.retentionTime, s.basePeakIntensity, s.basePeakMz, s.conversionA,
                              s.conversionB, s.totalIonCurrent, s.ionInjectionTime,
                              len(s.chargeStates), len(s.extChargeStates), len(s.peaks)))
    for z, m in s.chargeStates:
        o += struct.pack("<id", z, m)
    for z, m, rt, area in s.extChargeStates:
        o += struct.pack("<idff", z, m, f32(rt), f32(area))
    if compressed:
        mzs = b"".join(struct.pack("<d", mz) for mz, _ in s.peaks)
        ints = b"".join(struct.pack("<f", i) for _, i in s.peaks)
        a, b = zlib.compress(mzs), zlib.compress(ints)
        o += struct.pack("<ii", len(a), len(b)) + a + b
    else:
        for mz, i in s.peaks:
            o += struct.pack("<df", mz, i)
    return bytes(o)


class Writer:
    """One output file. It is written to a temporary file beside the final one, which is
    renamed over the final path when the matching is done (commit) or removed when the run
    stops before (discard), so that an earlier file at that path stays as it was. An output
    that exists and is not a regular file (/dev/null) is written in place; a link is replaced
    by way of the file it names. A write failure is told once and ends all writing to it."""

    def __init__(self, path, role, fmt, charge_blocks):
        self.path, self.role, self.fmt, self.charge_blocks = path, role, fmt, charge_blocks
        self.failed = False
        self.temp = None
        self.write_path = path

    def prepare(self):
        """Creates the temporary file; False (with a message) when the output cannot be made."""
        path = self.path
        final = path
        mode = 0o666 & ~current_umask()
        if os.path.exists(path):
            st = os.stat(path)
            if stat.S_ISDIR(st.st_mode):
                return self._cannot(b"it is a folder")
            if not stat.S_ISREG(st.st_mode):
                return True
            if not os.access(path, os.W_OK):
                return self._cannot(b"Permission denied")
            mode = stat.S_IMODE(st.st_mode)
            if os.path.islink(path):
                final = os.path.realpath(path)
        folder, name = os.path.split(final)
        try:
            fd, self.temp = tempfile.mkstemp(prefix=b"." + name + b".tmp-", dir=folder or b".")
        except OSError as e:
            return self._cannot(e.strerror.encode())
        os.fchmod(fd, mode)
        os.close(fd)
        self.final = final
        self.write_path = self.temp
        return True

    def _cannot(self, why):
        error(b"Cannot write the %s '%s': %s." % (self.role, self.path, why))
        self.failed = True
        return False

    def commit(self):
        if self.temp is None:
            return
        if self.failed:
            self.discard()
            return
        os.replace(self.temp, self.final)
        self.temp = None

    def discard(self):
        if self.temp is not None:
            os.unlink(self.temp)
            self.temp = None

    def _write(self, mode, data):
        if self.failed:
            return
        try:
            with open(self.write_path, mode) as f:
                f.write(data)
        except OSError as e:
            self._cannot(e.strerror.encode())

    def create(self, header):
        if self.fmt == "mgf":
            data = mgf_header(self.charge_blocks)
        elif self.fmt in ("bms2", "cms2"):
            data = binary_header(3 if self.fmt == "bms2" else 4, header)
        else:
            data = text_header(header)
        self._write("wb", data)

    def append(self, spectra):
        if not spectra:
            return
        parts = []
        for s in spectra:
            if self.fmt == "mgf":
                parts.append(mgf_spectrum(s, self.charge_blocks))
            elif self.fmt in ("bms2", "cms2"):
                parts.append(binary_spectrum(s, self.fmt == "cms2"))
            else:
                parts.append(text_spectrum(s))
        self._write("ab", b"".join(parts))


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


# ----------------------------------------------------------------------------------------
# Matching phase

WRITABLE = ("ms2", "bms2", "cms2", "mgf")


def flush_stdout():
    sys.stdout.buffer.write(bytes(OUT.buf))
    sys.stdout.buffer.flush()
    OUT.buf.clear()
    sys.stderr.buffer.write(bytes(ERR.buf))
    sys.stderr.buffer.flush()
    ERR.buf.clear()


def match_spectra(peptides, opt, data_path, pos_path, neg_path):
    pos_fmt = output_format_from_name(pos_path)
    neg_fmt = output_format_from_name(neg_path)
    if pos_fmt not in WRITABLE:
        OUT.line(b"Output file format (pos set) not acceptable. Choose a different format.")
        return -2
    if neg_fmt not in WRITABLE:
        OUT.line(b"Output file format (neg set) not acceptable. Choose a different format.")
        return -2
    # Nothing is made before the data file is open and both outputs can be made.
    if not data_path.endswith((b".raw", b".RAW")):
        if not os.path.exists(data_path):
            error(b"Cannot read the data file '%s': No such file or directory." % data_path)
            return 1
        if os.path.isdir(data_path):
            error(b"Cannot read the data file '%s': it is a folder." % data_path)
            return 1
        if not os.access(data_path, os.R_OK):
            error(b"Cannot read the data file '%s': Permission denied." % data_path)
            return 1
    reader = FlatReader()
    fmt = detect_format(data_path)
    if not reader.open(data_path, fmt):
        error(b"Cannot read the data file '%s': its format is not one that can be read." % data_path)
        return 1
    pos_w = Writer(pos_path, b"Pos file", pos_fmt, True)
    neg_w = Writer(neg_path, b"Neg file", neg_fmt, False)
    if not pos_w.prepare():
        return 1
    if not neg_w.prepare():
        pos_w.discard()
        return 1

    OUT.w(b"Sorting Quenvar results...")
    if peptides:
        peptides.sort(key=lambda p: p.basePeakMz)
    OUT.line(b"Done!")
    OUT.w(b"Building lookup table...")
    lookup = build_mz_lookup(peptides) if peptides else None
    OUT.line(b"Done!")
    OUT.w(b"Matching MS/MS...0")

    spectrum = reader.next()
    header = list(reader.header)
    for i in range(16):
        if not header[i]:
            header[i] = b"FileGenerator\tTarvex v1.25\n"
            break
    pos_w.create(header)
    neg_w.create(header)

    pos_batch, neg_batch = [], []
    match_counts = []
    hist = [0] * 10
    no_parent = single_parent = multi_parent = singles = doubles_total = 0
    last_shown = 0
    while spectrum is not None:
        cands = find_candidates(peptides, lookup, spectrum, opt)
        match_counts.append(len(cands))
        spectrum.scanKind = MS2
        if not cands:
            no_parent += 1
            neg_batch.append(spectrum.copy())
            if len(neg_batch) > 500:
                neg_w.append(neg_batch)
                neg_batch = []
            hist[0] += 1
        else:
            assign_charge_states(peptides, cands, spectrum, pos_fmt == "mgf")
            k = len(cands)
            if k == 1:
                single_parent += 1
                singles += 1
            else:
                multi_parent += 1
                doubles_total += k
            pos_batch.append(spectrum.copy())
            if len(pos_batch) > 500:
                pos_w.append(pos_batch)
                pos_batch = []
        spectrum = reader.next()
        for i in cands:
            z = peptides[i].charge
            if 1 <= z <= 9:
                hist[z] += 1
        p = reader.percent()
        if p > last_shown:
            OUT.w(b"\b" if last_shown < 10 else b"\b\b")
            OUT.w(b"%d" % p)
            last_shown = p
    pos_w.append(pos_batch)
    neg_w.append(neg_batch)
    OUT.line(b"Done!")
    pos_w.commit()
    neg_w.commit()
    L = OUT.line
    L(b"%d scans had no visible parental distribution." % no_parent)
    L(b"%d scans had a single parental distribution." % single_parent)
    L(b"%d scans had multiple possible parental distributions." % multi_parent)
    L(b"\nScan:\tNeg\tPos")
    neg = pos = 0
    for n, c in enumerate(match_counts, 1):
        if c == 0:
            neg += 1
        else:
            pos += 1
        if n % 1000 == 0:
            L(b"%d\t%d\t%d" % (n, neg, pos))
            neg = pos = 0
    L(b"%d\t%d\t%d" % (len(match_counts), neg, pos))
    L(b"\nUnknown charge: %d" % hist[0])
    for z in range(1, 10):
        L(b"+%d: %d" % (z, hist[z]))
    L(b"%d singles and %d doubles total." % (singles, doubles_total))
    return 0


# ----------------------------------------------------------------------------------------
# Driver


class Options:
    def __init__(self):
        self.persistPpm = 5.0
        self.contaminantTime = 30.0
        self.maxMass = 8000.0
        self.minMass = 600.0
        self.minScans = 3.0
        self.gapLimit = 2.0
        self.exactPpm = 10.0
        self.rtWindow = 0.5
        self.exactMatch = False


def parse_args(argv):
    """Flags of the command line: (options, None), (None, "usage") or (the argument, "invalid")."""
    opt = Options()
    argc = len(argv)
    if argc < 5:
        return None, "usage"
    i = 1
    while i < argc - 4:
        a = argv[i]
        flag = a[1:2] if a[:1] == b"-" else b""
        if flag not in (b"a", b"c", b"e", b"g", b"j", b"m", b"n", b"p", b"r", b"s", b"t", b"T"):
            return a, "invalid"
        if flag in (b"a", b"e"):
            opt.exactMatch = opt.exactMatch or flag == b"e"  # -a changes no console output
            i += 1
            continue
        v = argv[i + 1]
        if flag == b"c":
            opt.contaminantTime = atof(v)
        elif flag == b"g":
            opt.gapLimit = float(atoi(v))
        elif flag == b"j":
            pass  # the run summary file: no console output of its own
        elif flag == b"m":
            opt.maxMass = atof(v)
        elif flag == b"n":
            opt.minMass = atof(v)
        elif flag == b"p":
            opt.exactPpm = atof(v)
        elif flag == b"r":
            opt.persistPpm = atof(v)
        elif flag == b"s":
            opt.minScans = float(atoi(v) + 1)
        elif flag == b"t":
            opt.rtWindow = atof(v)
        elif flag == b"T":
            pass  # threads: the same outputs and console lines for every value
        i += 2
    return opt, None


ROLES = (b"QV file", b"data file", b"Pos file", b"Neg file")


def same_file(a, b):
    """Two paths name one file: the same device and inode where both exist (a character
    device such as /dev/null excepted), else the same path once links, "." and ".." are
    resolved."""
    if os.path.exists(a) and os.path.exists(b):
        sa, sb = os.stat(a), os.stat(b)
        return (sa.st_dev, sa.st_ino) == (sb.st_dev, sb.st_ino) and not stat.S_ISCHR(sa.st_mode)
    if os.path.exists(a) or os.path.exists(b):
        return False
    return os.path.realpath(a) == os.path.realpath(b)


def paths_are_safe(paths):
    """The four file arguments may be used: none looks like a flag, and no output names an
    input or the other output. Otherwise one message, and nothing is read or written."""
    for role, p in zip(ROLES, paths):
        if p.startswith(b"-"):
            error(b"The %s argument '%s' looks like a flag." % (role, p))
            return False
    for out in (2, 3):
        for inp in range(out):
            if same_file(paths[out], paths[inp]):
                error(b"The %s '%s' and the %s '%s' are the same file."
                      % (ROLES[out], paths[out], ROLES[inp], paths[inp]))
                return False
    return True


def run(argv):
    if b"--version" in argv[1:]:
        OUT.line(BANNER[0])
        return 0
    for b in BANNER:
        OUT.line(b)
    if b"--help" in argv[1:]:
        usage()
        return 0
    opt, stop = parse_args(argv)
    if stop == "usage":
        usage()
        if len(argv) == 1:
            return 0
        error(b"%d arguments were given; a run needs four." % (len(argv) - 1))
        return 2
    if stop == "invalid":
        OUT.line(b"Invalid flag!\n")
        usage()
        error(b"Invalid flag '%s'." % opt)
        return 2
    argc = len(argv)
    if not paths_are_safe(argv[argc - 4:]):
        return 2
    scans = []
    if not read_results_file(argv[argc - 4], scans):
        return 1
    peptides, _removed = find_persistent_peptides(scans, opt)
    status = match_spectra(peptides, opt, argv[argc - 3], argv[argc - 2], argv[argc - 1])
    if status != 0:
        return status
    return 1 if FAILED[0] else 0


def main():
    argv = [os.fsencode(a) for a in sys.argv]
    try:
        status = run(argv)
    finally:
        flush_stdout()
    sys.exit(status & 0xFF)


if __name__ == "__main__":
    main()
