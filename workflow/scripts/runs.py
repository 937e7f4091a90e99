"""Runs of a project: which files are runs, what each is called, the unit of its
retention times, the QV file beside it and the flags tarvex gets for it.

Used by the Snakefile; plain Python so that it can be tried on its own.
"""

import os
import shlex

# Data files tarvex reads MS/MS spectra from, by lower-case suffix (longest
# first), with the format's name and the unit in which tarvex delivers the
# spectra's retention times. Flat files carry times as written; the project's
# configuration says which unit that is.
FORMATS = [
    (".mzml.gz", "mzML.gz", "seconds"),
    (".mzml", "mzML", "seconds"),
    (".mzxml", "mzXML", "seconds"),
    (".mzdata", "mzData", "seconds"),
    (".ms2", "ms2", None),
    (".bms2", "bms2", None),
    (".cms2", "cms2", None),
]

# Pos and Neg file formats the workflow can write, by configuration name.
OUTPUT_FORMATS = {
    "mgf": ".mgf",
    "mzml": ".mzML",
    "mzml.gz": ".mzML.gz",
    "ms2": ".ms2",
    "bms2": ".bms2",
    "cms2": ".cms2",
}

TIME_UNITS = {"seconds": 1.0, "minutes": 60.0}


class ConfigError(Exception):
    pass


class Run:
    def __init__(self, name, data, fmt, unit, qv_beside, ms1):
        self.name = name          # file name of the run without its format suffix
        self.data = data          # data file path, as found
        self.format = fmt         # format name, FORMATS' second column
        self.unit = unit          # unit of the retention times tarvex sees
        self.qv_beside = qv_beside  # <stem>.qv next to the data file, or None
        self.ms1 = ms1            # the file tarvex-qv reads the MS1 scans from, or None


def split_format(path):
    """(stem, format name, unit or None) of a data file name, or None when
    tarvex does not read that kind of file."""
    base = os.path.basename(path)
    low = base.lower()
    for suffix, fmt, unit in FORMATS:
        if low.endswith(suffix) and len(low) > len(suffix):
            return base[: -len(suffix)], fmt, unit
    return None


def beside(data, stem, suffixes):
    """The first file <stem><suffix> in the data file's folder (any case of
    the suffix), or None."""
    folder = os.path.dirname(data) or "."
    try:
        names = {name[len(stem):].lower(): name for name in os.listdir(folder)
                 if name.startswith(stem)}
    except OSError:
        return None
    for suffix in suffixes:
        name = names.get(suffix)
        if name and os.path.isfile(os.path.join(folder, name)):
            return os.path.join(folder, name)
    return None


def ms1_source(data, stem, unit):
    """Where tarvex-qv finds a run's MS1 scans: in the data file itself for
    mzML, mzXML and mzData; for flat MS/MS files in <stem>.ms1, .bms1 or .cms1
    beside it (None when there is none)."""
    if unit is not None:
        return data
    return beside(data, stem, (".ms1", ".bms1", ".cms1"))


def data_files(runs, results):
    """The data files named by the configuration's runs: a folder (its files,
    not its sub-folders), a list of files and folders, or a text file with one
    path per line (ending in .txt or .list). Files the workflow wrote (under
    results/runs, results/qv) are never taken for runs; a file named twice is
    one run."""
    if isinstance(runs, str):
        entries = [runs]
    elif isinstance(runs, (list, tuple)):
        entries = [str(e) for e in runs]
    else:
        raise ConfigError("runs must be a folder, a list of paths or a list file")
    written = [os.path.realpath(os.path.join(results, sub)) + os.sep for sub in ("runs", "qv")]
    found = []
    for entry in entries:
        if os.path.isdir(entry):
            for name in sorted(os.listdir(entry)):
                path = os.path.join(entry, name)
                if os.path.isfile(path) and split_format(name):
                    found.append(path)
        elif os.path.isfile(entry) and entry.lower().endswith((".txt", ".list")):
            base = os.path.dirname(entry)
            with open(entry, encoding="utf-8") as listing:
                for line in listing:
                    line = line.strip()
                    if line and not line.startswith("#"):
                        found.append(line if os.path.isabs(line) else os.path.join(base, line))
        elif os.path.isfile(entry):
            found.append(entry)
        else:
            raise ConfigError(f"runs: {entry!r} is neither a file nor a folder")
    kept, seen = [], set()
    for path in found:
        real = os.path.realpath(path)
        if any(real.startswith(folder) for folder in written) or real in seen:
            continue
        seen.add(real)
        kept.append(path)
    return kept


def find_runs(runs, results, flat_unit, use_qv_beside=True):
    """Name -> Run for every data file of the configuration. A run is named by
    its file name without the format suffix; when two runs of the project would
    get one name (a.mzML and a.mzXML), both keep their whole file name."""
    if flat_unit not in TIME_UNITS:
        raise ConfigError(f"flat_time_unit must be minutes or seconds, not {flat_unit!r}")
    parsed = []
    for path in data_files(runs, results):
        split = split_format(path)
        if split is None:
            raise ConfigError(f"{path}: not a data file tarvex reads "
                              f"({', '.join(f for _, f, _ in FORMATS)})")
        if not os.path.isfile(path):
            raise ConfigError(f"{path}: no such file")
        parsed.append((path, *split))
    stems = {}
    for path, stem, _, _ in parsed:
        stems.setdefault(stem, []).append(path)
    result = {}
    for path, stem, fmt, unit in parsed:
        name = stem if len(stems[stem]) == 1 else os.path.basename(path)
        if name in result:
            raise ConfigError(f"two runs would both be called {name!r}: "
                              f"{result[name].data} and {path}; rename one")
        qv = beside(path, stem, (".qv",)) if use_qv_beside else None
        result[name] = Run(name, path, fmt, unit or flat_unit, qv, ms1_source(path, stem, unit))
    if not result:
        raise ConfigError(f"runs: no data files found in {runs!r}")
    return result


def number(value):
    """A configured number as tarvex reads it: plain decimal text."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise ConfigError(f"expected a number, got {value!r}")
    text = format(float(value), ".12g")
    return text


# Flags that take a number, by configuration key; the time flags are converted
# to each run's unit, the others are passed as configured.
NUMBER_FLAGS = [
    ("contaminant_time", "-c", True),
    ("gap_limit", "-g", False),
    ("max_mass", "-m", False),
    ("min_mass", "-n", False),
    ("exact_ppm", "-p", False),
    ("persist_ppm", "-r", False),
    ("min_scans", "-s", False),
    ("rt_window", "-t", True),
]


def output_suffix(config):
    fmt = str(config.get("output_format", "mgf")).lower()
    if fmt not in OUTPUT_FORMATS:
        raise ConfigError(f"output_format must be one of {', '.join(OUTPUT_FORMATS)}, not {fmt!r}")
    return OUTPUT_FORMATS[fmt]


def tarvex_flags(config, run):
    """tarvex's flags for one run (without -j and the four paths)."""
    unit = config.get("time_unit", "minutes")
    if unit not in TIME_UNITS:
        raise ConfigError(f"time_unit must be minutes or seconds, not {unit!r}")
    scale = TIME_UNITS[unit] / TIME_UNITS[run.unit]
    flags = []
    for key, flag, is_time in NUMBER_FLAGS:
        value = config.get(key)
        if value is None:
            continue
        value = number(value)
        if is_time:
            value = number(float(value) * scale)
        flags += [flag, value]
    if config.get("exact_match"):
        flags.append("-e")
    if output_suffix(config) == ".mgf" and config.get("annotated_mgf", True):
        flags.append("-a")
    flags += [str(f) for f in config.get("tarvex_flags") or []]
    return flags


def qv_flags(config):
    return [str(f) for f in config.get("qv_flags") or []]


def quoted(args):
    return shlex.join(args)
