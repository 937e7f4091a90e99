#!/usr/bin/python3
"""Tests of the many-runs workflow: the project report on fixed run folders,
Snakemake on a folder of small runs (one of them damaged), the CWL
descriptions, and the report pages rendered by headless Chromium.

  test_workflow.py --bin build/release

A test whose tools are missing is skipped with its reason printed; the last
line counts passed, failed and skipped tests.
"""

import argparse
import base64
import csv
import gzip
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
WORKFLOW = os.path.dirname(HERE)
REPO = os.path.dirname(WORKFLOW)
EXAMPLES = os.path.join(REPO, "examples")
GOLDEN_DATA = os.path.join(REPO, "tests", "golden", "data")
SNAKEFILE = os.path.join(WORKFLOW, "Snakefile")
REPORT = os.path.join(WORKFLOW, "scripts", "report.py")
PYTHON = "/usr/bin/python3"


class Skip(Exception):
    pass


class Failed(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failed(message)


def run(argv, cwd=None, env=None, timeout=300):
    return subprocess.run(argv, cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=timeout, stdin=subprocess.DEVNULL)


def read(path, mode="rb"):
    with open(path, mode) as f:
        return f.read()


def tsv_rows(path):
    with open(path, encoding="utf-8", newline="") as f:
        return {row["run"]: row for row in csv.DictReader(f, delimiter="\t")}


def stdout_counts(text):
    """The counts of tarvex's run report on standard output, by TSV column."""
    counts = {}

    def one(column, pattern):
        m = re.search(pattern, text, re.M)
        expect(m, f"run report has no line matching {pattern!r}")
        counts[column] = int(m.group(1))

    one("persistent", r"^Persistent PIDs: (\d+)$")
    one("kept", r"^From range \S+ to \S+: (\d+)$")
    counts["removed"] = counts["persistent"] - counts["kept"]
    one("precursors_none", r"^(\d+) scans had no visible parental distribution\.$")
    one("precursors_single", r"^(\d+) scans had a single parental distribution\.$")
    one("precursors_multiple", r"^(\d+) scans had multiple possible parental distributions\.$")
    one("charge_unknown", r"^Unknown charge: (\d+)$")
    for z in range(1, 10):
        one(f"charge_{z}", rf"^\+{z}: (\d+)$")
    table = re.search(r"^Scan:\tNeg\tPos\n((?:\d+\t\d+\t\d+\n)+)", text, re.M)
    expect(table, "run report has no Scan/Neg/Pos table")
    lines = [line.split("\t") for line in table.group(1).strip().split("\n")]
    counts["spectra"] = int(lines[-1][0])
    counts["neg"] = sum(int(line[1]) for line in lines)
    counts["pos"] = sum(int(line[2]) for line in lines)
    return counts


def planned_jobs(process):
    """Rule -> job count from the job table of a snakemake dry run."""
    table = re.findall(r"^(\w+)\s+(\d+)\s+\d+\s+\d+$", process.stdout + process.stderr, re.M)
    return {rule: int(count) for rule, count in table if rule != "total"}


def embedded_pngs(page):
    """The page's images, decoded; the page must load nothing else."""
    expect(not re.search(r"""(src|href)\s*=\s*["']?(https?:|//|file:)""", page, re.I),
           "the page refers to an outside resource")
    import matplotlib.image
    images = []
    for data in re.findall(r'src="data:image/png;base64,([A-Za-z0-9+/=]+)"', page):
        images.append(matplotlib.image.imread(io.BytesIO(base64.b64decode(data)), format="png"))
    return images


def distinct_colours(png_path):
    import numpy
    import matplotlib.image
    pixels = matplotlib.image.imread(png_path)
    flat = (pixels[..., :3].reshape(-1, 3) * 255).round().astype(numpy.uint8)
    return len(numpy.unique(flat, axis=0)), pixels.shape


class Suite:
    def __init__(self, bin_dir):
        self.bin = os.path.abspath(bin_dir)
        self.tarvex = os.path.join(self.bin, "tarvex")
        self.tarvex_qv = os.path.join(self.bin, "tarvex-qv")
        self.work = tempfile.mkdtemp(prefix="tarvex-workflow-")
        self.results = {}
        self.e2e_report = None

    # What the tools here can do.
    def has_summary_flag(self):
        if not os.access(self.tarvex, os.X_OK):
            return False
        probe = os.path.join(self.work, "probe")
        os.makedirs(probe, exist_ok=True)
        run([self.tarvex, "-j", "s.json", os.path.join(GOLDEN_DATA, "small.qv"),
             os.path.join(GOLDEN_DATA, "small.ms2"), "p.ms2", "n.ms2"], cwd=probe)
        return os.path.isfile(os.path.join(probe, "s.json"))

    def need_tarvex(self):
        if not os.access(self.tarvex, os.X_OK):
            raise Skip(f"{self.tarvex} is not built")
        if not self.has_summary_flag():
            raise Skip(f"{self.tarvex} writes no JSON run summary (-j): this tarvex predates it")

    def have_qv(self):
        return os.access(self.tarvex_qv, os.X_OK)

    def snakemake(self, cwd, *extra, config=()):
        argv = ["snakemake", "-s", SNAKEFILE, "--cores", "2", *extra, "--config", *config]
        return run(argv, cwd=cwd)

    # Which files are runs, their names, QV and MS1 files beside them, and the
    # flags each run gets.
    def test_runs_module(self):
        sys.path.insert(0, os.path.join(WORKFLOW, "scripts"))
        import runs as project
        for name, want in (("a.mzML.gz", ("a", "mzML.gz", "seconds")), ("A.MZML", ("A", "mzML", "seconds")),
                           ("b.mzXML", ("b", "mzXML", "seconds")), ("c.mzData", ("c", "mzData", "seconds")),
                           ("d.ms2", ("d", "ms2", None)), ("e.cms2", ("e", "cms2", None)),
                           ("f.bms2", ("f", "bms2", None)), ("g.qv", None), ("h.ms1", None),
                           ("i.raw", None), (".mzML", None), ("j.mzXML.gz", None)):
            got = project.split_format(name)
            expect(got == want, f"split_format({name!r}) = {got}, expected {want}")
        folder = os.path.join(self.work, "discovery")
        runs = os.path.join(folder, "runs")
        os.makedirs(os.path.join(runs, "sub"))
        for name in ("x.mzML", "x.mzXML", "y.ms2", "y.QV", "z.ms2", "z.ms1", "w.mzML.gz", "notes.txt",
                     "sub/deep.mzML", "sub/x.mzML"):
            open(os.path.join(runs, name), "w").close()
        # What the workflow wrote is never taken for a run, even when the
        # results folder is the runs folder.
        os.makedirs(os.path.join(runs, "runs", "x"))
        open(os.path.join(runs, "runs", "x", "x.pos.mzML"), "w").close()
        found = project.find_runs([runs, os.path.join(runs, "runs", "x", "x.pos.mzML")], runs, "minutes")
        expect(sorted(found) == ["w", "x.mzML", "x.mzXML", "y", "z"], f"runs found: {sorted(found)}")
        expect(found["y"].qv_beside == os.path.join(runs, "y.QV") and found["z"].qv_beside is None,
               "QV files beside the runs")
        expect(found["z"].ms1 == os.path.join(runs, "z.ms1") and found["y"].ms1 is None
               and found["w"].ms1 == found["w"].data, "MS1 sources")
        expect(found["y"].unit == "minutes" and found["w"].unit == "seconds", "time units")
        listing = os.path.join(folder, "runs.txt")
        with open(listing, "w") as f:
            f.write("# the project\nruns/x.mzML\n\nruns/sub/deep.mzML\nruns/sub/../x.mzML\n")
        expect(sorted(project.find_runs(listing, "out", "minutes")) == ["deep", "x"], "runs of a list file")
        for bad in ([os.path.join(runs, "x.mzML"), os.path.join(runs, "sub", "x.mzML")],
                    os.path.join(folder, "missing"), os.path.join(runs, "sub", "..", "notes.txt")):
            try:
                project.find_runs(bad, "out", "minutes")
                raise Failed(f"find_runs({bad!r}) did not refuse")
            except project.ConfigError:
                pass
        flags = project.tarvex_flags
        seconds, minutes = found["w"], found["y"]
        base = {"rt_window": 0.5, "contaminant_time": 30, "time_unit": "minutes"}
        for config, run_, want in (
                (base, seconds, ["-c", "1800", "-t", "30", "-a"]),
                (base, minutes, ["-c", "30", "-t", "0.5", "-a"]),
                (dict(base, time_unit="seconds", rt_window=30, contaminant_time=90), minutes,
                 ["-c", "1.5", "-t", "0.5", "-a"]),
                (dict(base, output_format="mzML.gz", exact_match=True, min_scans=4, exact_ppm=7.5,
                      tarvex_flags=["-g", "0"]), seconds,
                 ["-c", "1800", "-p", "7.5", "-s", "4", "-t", "30", "-e", "-g", "0"]),
                (dict(base, annotated_mgf=False), seconds, ["-c", "1800", "-t", "30"])):
            got = flags(config, run_)
            expect(got == want, f"flags {got}, expected {want} for {config}")
        for config in ({"output_format": "mzXML"}, {"time_unit": "hours"}, {"rt_window": "half"}):
            try:
                flags(config, seconds)
                raise Failed(f"flags for {config} not refused")
            except project.ConfigError:
                pass

    # What the tarvex step records for the ways a command can end, with small
    # shell scripts standing for tarvex (arguments: -j summary qv data pos neg).
    def test_step_outcomes(self):
        folder = os.path.join(self.work, "steps")
        os.makedirs(folder)
        writes = 'echo \'{"pos": 1, "neg": 1, "errors": []}\' > "$2"; : > "$5"; : > "$6"'
        cases = [
            ("completed", f"{writes}; echo 'Warning: w' >&2", True, ""),
            ("error line, status 0", f"{writes}; echo 'Error! d.mzML: cut short at byte 9' >&2",
             False, "Error! d.mzML: cut short at byte 9 (exit status 0)"),
            ("status 1 with errors in the summary",
             'echo \'{"errors": ["Error! bad QV line 3"]}\' > "$2"; exit 1',
             False, "Error! bad QV line 3 (exit status 1)"),
            ("status 2, message on standard output", "echo 'Invalid flag! -j'; exit 2",
             False, "Invalid flag! -j (exit status 2)"),
            ("killed", "kill -9 $$", False, "killed by SIGKILL"),
            ("no summary", ': > "$5"; : > "$6"', False, "tarvex wrote no run summary (missing): no message"),
            ("no Neg file", 'echo \'{"errors": []}\' > "$2"; : > "$5"', False, "tarvex wrote no Pos or Neg file"),
        ]
        for i, (what, body, ok, message) in enumerate(cases):
            tool = os.path.join(folder, f"tool{i}")
            with open(tool, "w") as f:
                f.write(f"#!/bin/sh\n{body}\n")
            os.chmod(tool, 0o755)
            out = os.path.join(folder, f"run{i}")
            p = run([PYTHON, os.path.join(WORKFLOW, "scripts", "step.py"), "tarvex", "--tool", tool,
                     "--data", "d.mzML", "--out", out, "--log", out + ".log", "--name", "d",
                     "--qv", "d.qv", "--"], cwd=folder)
            expect(p.returncode == 0, f"{what}: the step failed itself: {p.stderr}")
            status = json.loads(read(os.path.join(out, "status.json"), "r"))
            expect((status["ok"], status["message"]) == (ok, message),
                   f"{what}: recorded {status['ok']} {status['message']!r}, expected {ok} {message!r}")
            expect(os.path.isfile(out + ".log"), f"{what}: no log")

    # The report on fixed run folders: the TSV byte for byte, the page's escaping
    # and images.
    def test_report_fixtures(self):
        folder = os.path.join(self.work, "fixture-report")
        shutil.copytree(os.path.join(HERE, "report"), os.path.join(folder, "runs"),
                        ignore=shutil.ignore_patterns("expected.tsv"))
        tsv, page = os.path.join(folder, "report.tsv"), os.path.join(folder, "report.html")
        runs = sorted(os.path.join(folder, "runs", n) for n in os.listdir(os.path.join(folder, "runs")))
        listing = os.path.join(folder, "runs.list")
        with open(listing, "w") as f:
            f.write("".join(r + "\n" for r in runs[2:]))
        p = run([PYTHON, REPORT, "--tsv", tsv, "--html", page, "--runs", listing, *runs[:2]])
        expect(p.returncode == 0, f"report.py failed: {p.stderr}")
        expect(read(tsv) == read(os.path.join(HERE, "report", "expected.tsv")),
               f"{tsv} differs from workflow/tests/report/expected.tsv")
        text = read(page, "r")
        expect("run&lt;1&gt;.mzXML: bad byte &amp; more at byte 42" in text,
               "the failed run's message is not on the page, escaped")
        expect("<1>" not in text, "unescaped text on the page")
        images = embedded_pngs(text)
        expect(len(images) == 5, f"{len(images)} plots on the page, expected 5")
        self.fixture_report = page

    # Snakemake on five small runs: mzXML, mzML, mzML.gz, a flat .ms2 run with its
    # QV file beside it, and a damaged mzML.gz.
    def make_runs(self, folder):
        runs = os.path.join(folder, "runs")
        os.makedirs(runs)
        shutil.copy(os.path.join(EXAMPLES, "bsa.mzXML"), os.path.join(runs, "bsa.mzXML"))
        with gzip.open(os.path.join(GOLDEN_DATA, "small.mzML.gz")) as f:
            small = f.read()
        with open(os.path.join(runs, "small.mzML"), "wb") as f:
            f.write(small)
        shutil.copy(os.path.join(GOLDEN_DATA, "small.mzML.gz"), os.path.join(runs, "packed.mzML.gz"))
        shutil.copy(os.path.join(GOLDEN_DATA, "small.ms2"), os.path.join(runs, "flat.ms2"))
        shutil.copy(os.path.join(GOLDEN_DATA, "small.qv"), os.path.join(runs, "flat.qv"))
        with gzip.open(os.path.join(runs, "damaged.mzML.gz"), "wb") as f:
            f.write(small[: len(small) // 2])
        if not self.have_qv():
            print(f"  note: {self.tarvex_qv} is not built: QV files are given beside the runs")
            for name, qv in (("bsa", "bsa-seconds.qv"), ("small", "small-seconds.qv"),
                             ("packed", "small-seconds.qv"), ("damaged", "small-seconds.qv")):
                source = os.path.join(EXAMPLES if name == "bsa" else GOLDEN_DATA, qv)
                shutil.copy(source, os.path.join(runs, name + ".qv"))
        return runs

    def config(self, runs, results):
        config = [f"runs={runs}", f"results={results}", f"tarvex={self.tarvex}"]
        if self.have_qv():
            config.append(f"tarvex_qv={self.tarvex_qv}")
        return config

    def test_snakemake_runs(self):
        self.need_tarvex()
        folder = os.path.join(self.work, "project")
        os.makedirs(folder)
        runs = self.make_runs(folder)
        results = os.path.join(folder, "results")
        config = self.config(runs, results)
        p = self.snakemake(folder, config=config)
        expect(p.returncode == 0, f"snakemake failed:\n{p.stderr[-3000:]}")
        rows = tsv_rows(os.path.join(results, "report.tsv"))
        expect(sorted(rows) == ["bsa", "damaged", "flat", "packed", "small"],
               f"report rows {sorted(rows)}")
        bad = rows["damaged"]
        expect(bad["status"] == "failed" and "damaged.mzML.gz" in bad["message"],
               f"damaged run: {bad['status']} {bad['message']!r}")
        page = read(os.path.join(results, "report.html"), "r")
        expect(all(f"<td class=\"t\">{name}</td>" in page for name in rows), "a run is missing on the page")
        import html
        expect(html.escape(bad["message"]) in page, "the damaged run's message is not on the page")
        expect(len(embedded_pngs(page)) == 5, "the page lacks plots")
        seconds = ["-t", "30", "-c", "1800"]
        for name, flags, qv_source in (("bsa", seconds, None), ("small", seconds, None),
                                       ("packed", seconds, None),
                                       ("flat", ["-t", "0.5", "-c", "30"], "beside the run")):
            row = rows[name]
            expect(row["status"] == "ok", f"{name}: {row['status']} {row['message']}")
            expect(qv_source is None or row["qv_source"] == qv_source, f"{name}: QV {row['qv_source']}")
            if qv_source is None:
                want = "tarvex-qv" if self.have_qv() else "beside the run"
                expect(row["qv_source"] == want, f"{name}: QV {row['qv_source']}, expected {want}")
            out = os.path.join(results, "runs", name)
            report = read(os.path.join(out, f"{name}.report.txt"), "r")
            for column, value in stdout_counts(report).items():
                expect(row[column] == str(value), f"{name}: {column} {row[column]} in the TSV, "
                                                  f"{value} in the run report")
            expect(os.path.isfile(os.path.join(results, "logs", f"{name}.tarvex.log")), f"{name}: no log")
            # The same outputs as tarvex run by hand with the flags of the run's unit.
            data = [os.path.join(runs, n) for n in os.listdir(runs)
                    if n.startswith(name + ".") and not n.endswith(".qv")][0]
            status = json.loads(read(os.path.join(out, "status.json"), "r"))
            by_hand = os.path.join(folder, "by-hand", name)
            os.makedirs(by_hand)
            qv = status["qv"]
            if status["qvSource"] == "tarvex-qv":
                p = run([self.tarvex_qv, data, os.path.join(by_hand, "run.qv")])
                expect(p.returncode == 0, f"{name}: tarvex-qv by hand failed")
                expect(read(qv) == read(os.path.join(by_hand, "run.qv")),
                       f"{name}: the workflow's QV file differs from tarvex-qv's by hand")
            p = run([self.tarvex, *flags, "-a", qv, data, "pos.mgf", "neg.mgf"], cwd=by_hand)
            expect(p.stdout == report, f"{name}: run report differs from tarvex's by hand")
            for part in ("pos", "neg"):
                expect(read(os.path.join(out, f"{name}.{part}.mgf")) == read(os.path.join(by_hand, f"{part}.mgf")),
                       f"{name}: {part} file differs from tarvex's by hand")
        self.e2e_report = os.path.join(results, "report.html")
        self.project = (folder, runs, results, config)

    def test_snakemake_nothing_to_do_then_resume(self):
        if not getattr(self, "project", None):
            raise Skip("the workflow run above did not complete")
        folder, runs, results, config = self.project
        p = self.snakemake(folder, "-n", config=config)
        expect(p.returncode == 0 and "Nothing to be done" in p.stdout + p.stderr,
               f"a second invocation has work to do:\n{p.stdout[-2000:]}")
        # A changed setting runs tarvex again on every run, not tarvex-qv.
        jobs = planned_jobs(self.snakemake(folder, "-n", "--quiet", "rules",
                                           config=config + ["output_format=ms2"]))
        expect(jobs == {"tarvex": 5, "report": 1, "all": 1}, f"with another output format: {jobs}")
        # The damaged run mended: only it (and the report) run again.
        shutil.copy(os.path.join(GOLDEN_DATA, "small.mzML.gz"), os.path.join(runs, "damaged.mzML.gz"))
        jobs = planned_jobs(self.snakemake(folder, "-n", "--quiet", "rules", config=config))
        want = {"tarvex": 1, "report": 1, "all": 1}
        if self.have_qv():
            want["tarvex_qv"] = 1
        expect(jobs == want, f"after mending one run the jobs are {jobs}, expected {want}")
        p = self.snakemake(folder, config=config)
        expect(p.returncode == 0, f"snakemake failed:\n{p.stderr[-3000:]}")
        rows = tsv_rows(os.path.join(results, "report.tsv"))
        expect(all(r["status"] == "ok" for r in rows.values()),
               f"after mending: {[(n, r['status']) for n, r in rows.items()]}")

    def test_build_rule_when_not_on_path(self):
        if shutil.which("tarvex", path="/usr/bin:/bin"):
            raise Skip("a tarvex is installed in /usr/bin")
        folder = os.path.join(self.work, "unbuilt")
        os.makedirs(os.path.join(folder, "runs"))
        shutil.copy(os.path.join(EXAMPLES, "bsa.mzXML"), os.path.join(folder, "runs"))
        env = dict(os.environ, PATH="/usr/bin:/bin")
        p = run(["snakemake", "-s", SNAKEFILE, "--cores", "2", "-n", "--quiet", "rules",
                 "--config", "runs=runs", "results=out"], cwd=folder, env=env)
        jobs = planned_jobs(p)
        expect(jobs.get("build") == 1 and jobs.get("tarvex") == 1,
               f"without tarvex on PATH the jobs are {jobs}\n{p.stderr[-1500:]}")

    def test_cwl_validate(self):
        if not shutil.which("cwltool"):
            raise Skip("cwltool is not installed")
        for name in ("tarvex.cwl", "tarvex-qv.cwl", "run.cwl"):
            p = run(["cwltool", "--validate", os.path.join(WORKFLOW, "cwl", name)])
            expect(p.returncode == 0 and "is valid CWL" in p.stdout + p.stderr,
                   f"{name}: {p.stdout[-1500:]}{p.stderr[-1500:]}")

    def test_cwl_run_example(self):
        if not shutil.which("cwltool"):
            raise Skip("cwltool is not installed")
        self.need_tarvex()
        if not self.have_qv():
            raise Skip(f"{self.tarvex_qv} is not built")
        folder = os.path.join(self.work, "cwl")
        os.makedirs(folder)
        env = dict(os.environ, PATH=self.bin + os.pathsep + os.environ.get("PATH", ""))
        p = run(["cwltool", "--no-container", "--outdir", os.path.join(folder, "out"),
                 os.path.join(WORKFLOW, "cwl", "run.cwl"), os.path.join(WORKFLOW, "cwl", "example-job.yml")],
                cwd=folder, env=env)
        expect(p.returncode == 0, f"cwltool failed:\n{p.stderr[-3000:]}")
        out = os.path.join(folder, "out")
        expect(sorted(os.listdir(out)) == ["bsa.neg.mgf", "bsa.pos.mgf", "bsa.qv", "bsa.summary.json",
                                           "tarvex-report.txt"], f"CWL outputs {sorted(os.listdir(out))}")
        by_hand = os.path.join(folder, "by-hand")
        os.makedirs(by_hand)
        data = os.path.join(EXAMPLES, "bsa.mzXML")
        expect(run([self.tarvex_qv, data, "bsa.qv"], cwd=by_hand).returncode == 0, "tarvex-qv by hand")
        p = run([self.tarvex, "-t", "30", "-c", "1800", "-a", "bsa.qv", data, "pos.mgf", "neg.mgf"], cwd=by_hand)
        expect(read(os.path.join(out, "bsa.qv")) == read(os.path.join(by_hand, "bsa.qv")), "QV file differs")
        expect(read(os.path.join(out, "tarvex-report.txt"), "r") == p.stdout, "run report differs")
        for part in ("pos", "neg"):
            expect(read(os.path.join(out, f"bsa.{part}.mgf")) == read(os.path.join(by_hand, f"{part}.mgf")),
                   f"{part} file differs from tarvex's by hand")
        summary = json.loads(read(os.path.join(out, "bsa.summary.json"), "r"))
        counts = stdout_counts(p.stdout)
        expect(summary["pos"] == counts["pos"] and summary["neg"] == counts["neg"], "summary counts")

    # The pages in headless Chromium: a screenshot that is not blank.
    def screenshot(self, page, name):
        chromium = shutil.which("chromium") or "/usr/bin/chromium"
        if not os.access(chromium, os.X_OK):
            raise Skip("chromium is not installed")
        profile = tempfile.mkdtemp(prefix="profile-", dir=self.work)
        shot = os.path.join(self.work, name + ".png")
        argv = [chromium, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", f"--user-data-dir={profile}",
                "--window-size=1000,2600", f"--screenshot={shot}", "--enable-logging=stderr", "--v=0"]
        if os.geteuid() == 0:
            argv.append("--no-sandbox")
        p = run(argv + ["file://" + os.path.abspath(page)], timeout=120)
        expect(p.returncode == 0 and os.path.isfile(shot), f"chromium failed:\n{p.stderr[-2000:]}")
        # The page's own complaints (a blocked resource, a script error) come
        # as console lines.
        console = [line for line in p.stderr.splitlines() if ":CONSOLE" in line]
        expect(not console, f"the page logged: {console[:3]}")
        colours, shape = distinct_colours(shot)
        expect(shape[0] == 2600 and shape[1] == 1000, f"screenshot of {shape}")
        # Text, tables and five plots give thousands of colours; a blank or
        # broken page a handful.
        expect(colours > 500, f"the screenshot has {colours} colours: blank page?")
        print(f"  {name}: {colours} colours in {shot}")

    def test_chromium_fixture_report(self):
        if not getattr(self, "fixture_report", None):
            raise Skip("the fixture report above was not written")
        self.screenshot(self.fixture_report, "fixture-report")

    def test_chromium_project_report(self):
        if not self.e2e_report:
            raise Skip("the workflow run above did not complete")
        self.screenshot(self.e2e_report, "project-report")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default=os.path.join(REPO, "build", "release"))
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder")
    args = parser.parse_args()
    suite = Suite(args.bin)
    tests = ["test_runs_module", "test_step_outcomes", "test_report_fixtures", "test_snakemake_runs", "test_snakemake_nothing_to_do_then_resume",
             "test_build_rule_when_not_on_path", "test_cwl_validate", "test_cwl_run_example",
             "test_chromium_fixture_report", "test_chromium_project_report"]
    passed = failed = skipped = 0
    for name in tests:
        try:
            getattr(suite, name)()
            print(f"PASS {name}")
            passed += 1
        except Skip as e:
            print(f"SKIP {name}: {e}")
            skipped += 1
        except Failed as e:
            print(f"FAIL {name}: {e}")
            failed += 1
        except Exception:
            print(f"FAIL {name}:\n{traceback.format_exc()}")
            failed += 1
        sys.stdout.flush()
    if failed or args.keep:
        print(f"scratch folder kept: {suite.work}")
    else:
        shutil.rmtree(suite.work, ignore_errors=True)
    print(f"workflow: {passed} passed, {failed} failed, {skipped} skipped")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
