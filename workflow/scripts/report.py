#!/usr/bin/python3
"""The project report: one TSV row per run and one self-contained HTML page.

  report.py --runs LIST --tsv report.tsv --html report.html
  report.py --tsv report.tsv --html report.html RUN_FOLDER...

Each run folder holds the status.json that the tarvex step wrote and, when
tarvex got that far, the run summary JSON it names. The page embeds its plots
as PNG data and loads nothing, so it opens in any browser without a network.
"""

import argparse
import base64
import datetime
import html
import io
import json
import math
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.ticker import MaxNLocator  # noqa: E402

# The keys of a run summary's charge histogram.
CHARGES = ["unknown"] + [str(z) for z in range(1, 10)]


class Row:
    """One run: its step status and its run summary (empty when missing).
    Paths of its files are given relative to the report's folder, base, so
    that the report stays true when the results folder moves."""

    def __init__(self, folder, base):
        self.folder = folder
        self.base = base
        self.status = load(os.path.join(folder, "status.json"))
        name = os.path.basename(os.path.normpath(folder))
        if self.status is None:
            self.status = {"run": name, "ok": False,
                           "message": "the tarvex step left no status.json in " + folder}
        self.name = self.status.get("run") or name
        self.summary = {}
        if self.status.get("summary"):
            self.summary = load(os.path.join(folder, self.status["summary"])) or {}
        self.ok = bool(self.status.get("ok"))
        self.warnings = list(self.status.get("warnings") or [])
        for text in self.summary.get("warnings") or []:
            if text not in self.warnings:
                self.warnings.append(text)
        self.unit = self.status.get("timeUnit") or ""
        overlap = self.rt_overlap()
        if overlap is False:
            self.warnings.append("the retention times of the QV file and the data file do not "
                                 "overlap: are they in different units?")

    def get(self, *keys):
        value = self.summary
        for key in keys:
            if not isinstance(value, dict) or key not in value:
                return None
            value = value[key]
        return value

    def number(self, *keys):
        value = self.get(*keys)
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            return None
        return value

    def minutes(self, *keys):
        """A retention time of the run in minutes, for plots that put runs of
        different units side by side."""
        value = self.number(*keys)
        if value is None:
            return None
        return value / 60.0 if self.unit == "seconds" else value

    def rt_overlap(self):
        q = (self.number("qv", "rtMin"), self.number("qv", "rtMax"))
        d = (self.number("data", "rtMin"), self.number("data", "rtMax"))
        if None in q or None in d:
            return None
        return q[0] <= d[1] and d[0] <= q[1]

    def path_of(self, key):
        name = self.status.get(key)
        if not name:
            return None
        return os.path.relpath(os.path.join(self.folder, name), self.base)

    def state(self):
        return "ok" if self.ok else "failed"

    def message(self):
        return self.status.get("message") or ""


def load(path):
    try:
        with open(path, encoding="utf-8") as f:
            value = json.load(f)
        return value if isinstance(value, dict) else None
    except (OSError, ValueError):
        return None


def text_cell(value):
    """A TSV field: no tab, line break or carriage return inside."""
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, float):
        if math.isnan(value) or math.isinf(value):
            return ""
        return repr(value)
    text = str(value)
    return " ".join(text.replace("\t", " ").replace("\r", " ").split("\n"))


def pos_percent(row):
    pos, neg = row.number("pos"), row.number("neg")
    if pos is None or neg is None or pos + neg == 0:
        return None
    return round(100.0 * pos / (pos + neg), 2)


# The TSV's columns, in order: (header, value of a Row).
COLUMNS = [
    ("run", lambda r: r.name),
    ("status", lambda r: r.state()),
    ("message", lambda r: r.message()),
    ("data", lambda r: r.status.get("data")),
    ("format", lambda r: r.status.get("format") or r.get("data", "format")),
    ("time_unit", lambda r: r.unit),
    ("qv_source", lambda r: r.status.get("qvSource")),
    ("qv", lambda r: r.status.get("qv")),
    ("spectra", lambda r: r.number("data", "spectra")),
    ("pos", lambda r: r.number("pos")),
    ("neg", lambda r: r.number("neg")),
    ("pos_percent", pos_percent),
    ("persistent", lambda r: r.number("peptides", "persistent")),
    ("kept", lambda r: r.number("peptides", "kept")),
    ("removed", lambda r: r.number("peptides", "removed")),
    ("precursors_none", lambda r: r.number("precursors", "none")),
    ("precursors_single", lambda r: r.number("precursors", "single")),
    ("precursors_multiple", lambda r: r.number("precursors", "multiple")),
] + [
    (f"charge_{z}", (lambda z: lambda r: r.number("chargeHistogram", z))(z)) for z in CHARGES
] + [
    ("instrument_charge_kept", lambda r: r.number("instrumentCharge", "kept")),
    ("instrument_charge_other", lambda r: r.number("instrumentCharge", "other")),
    ("instrument_charge_several", lambda r: r.number("instrumentCharge", "several")),
    ("qv_scans", lambda r: r.number("qv", "scans")),
    ("qv_hits", lambda r: r.number("qv", "hits")),
    ("qv_rt_min", lambda r: r.number("qv", "rtMin")),
    ("qv_rt_max", lambda r: r.number("qv", "rtMax")),
    ("data_rt_min", lambda r: r.number("data", "rtMin")),
    ("data_rt_max", lambda r: r.number("data", "rtMax")),
    ("warnings", lambda r: len(r.warnings)),
    ("warning_text", lambda r: " | ".join(r.warnings)),
    ("exit_status", lambda r: r.status.get("exitStatus")),
    ("seconds", lambda r: r.status.get("seconds")),
    ("max_rss_mb", lambda r: r.status.get("maxRssMb")),
    ("pos_file", lambda r: r.path_of("pos")),
    ("neg_file", lambda r: r.path_of("neg")),
    ("summary_file", lambda r: r.path_of("summary")),
]


def write_tsv(rows, path):
    temp = path + ".part"
    with open(temp, "w", encoding="utf-8", newline="") as out:
        out.write("\t".join(name for name, _ in COLUMNS) + "\n")
        for row in rows:
            out.write("\t".join(text_cell(get(row)) for _, get in COLUMNS) + "\n")
    os.replace(temp, path)


# Plots. Up to LABELLED runs get one labelled bar each; more runs are drawn as
# bars over the run number (the run table gives the numbers).
LABELLED = 60
POS_COLOUR, NEG_COLOUR = "#2b8a3e", "#adb5bd"
KEPT_COLOUR, REMOVED_COLOUR = "#1c7ed6", "#ffa94d"


def figure_for(count, per_run=0.28, base=1.6, width=9.0):
    height = base + per_run * count if count <= LABELLED else 4.0
    return plt.subplots(figsize=(width, min(height, base + per_run * LABELLED)))


def png(fig):
    buffer = io.BytesIO()
    fig.savefig(buffer, format="png", dpi=96, bbox_inches="tight")
    plt.close(fig)
    return base64.b64encode(buffer.getvalue()).decode("ascii")


def legend(ax):
    ax.legend(loc="upper left", bbox_to_anchor=(1.01, 1.0), fontsize=8, frameon=False)


def stacked(rows, parts, title, xlabel, whole=False):
    """Per run, stacked bars of parts [(label, colour, value of a Row)]."""
    fig, ax = figure_for(len(rows))
    labelled = len(rows) <= LABELLED
    positions = list(range(len(rows)))
    left = [0.0] * len(rows)
    for label, colour, value in parts:
        values = [value(r) or 0 for r in rows]
        if labelled:
            ax.barh(positions, values, left=left, color=colour, label=label, height=0.7)
        else:
            ax.bar([p + 1 for p in positions], values, bottom=left, color=colour, label=label,
                   width=1.0)
        left = [a + b for a, b in zip(left, values)]
    if labelled:
        ax.set_yticks(positions)
        ax.set_yticklabels([r.name + ("" if r.ok else "  (failed)") for r in rows], fontsize=8)
        ax.invert_yaxis()
        ax.set_xlabel(xlabel)
    else:
        ax.set_xlabel("run number")
        ax.set_ylabel(xlabel)
    if whole:
        (ax.xaxis if labelled else ax.yaxis).set_major_locator(MaxNLocator(integer=True))
    ax.set_title(title)
    legend(ax)
    ax.grid(axis="x" if labelled else "y", alpha=0.3)
    return png(fig)


def charge_plot(rows):
    colours = plt.get_cmap("viridis")(
        [i / (len(CHARGES) - 1) for i in range(len(CHARGES))])
    colours[0] = matplotlib.colors.to_rgba("#ced4da")

    def share(z):
        def value(row):
            total = sum(row.number("chargeHistogram", c) or 0 for c in CHARGES)
            count = row.number("chargeHistogram", z) or 0
            return 100.0 * count / total if total else 0

        return value

    parts = [("unknown" if z == "unknown" else f"+{z}", colours[i], share(z))
             for i, z in enumerate(CHARGES)]
    return stacked(rows, parts, "Charge states per run (share of all precursors)", "per cent")


def rt_plot(rows):
    fig, ax = figure_for(len(rows))
    labelled = len(rows) <= LABELLED
    used = set()
    for i, row in enumerate(rows):
        y = i if labelled else i + 1
        for keys, colour, offset, label in (("qv", "#7048e8", -0.15, "QV file"),
                                            ("data", "#e8590c", 0.15, "MS/MS spectra")):
            low, high = row.minutes(keys, "rtMin"), row.minutes(keys, "rtMax")
            if low is None or high is None:
                continue
            lab = None if label in used else label
            used.add(label)
            if labelled:
                ax.plot([low, high], [y + offset, y + offset], color=colour, lw=4,
                        solid_capstyle="butt", label=lab)
            else:
                ax.plot([y + offset, y + offset], [low, high], color=colour, lw=1, label=lab)
    if labelled:
        ax.set_yticks(range(len(rows)))
        ax.set_yticklabels([r.name for r in rows], fontsize=8)
        ax.set_ylim(len(rows) - 0.5, -0.5)
        ax.set_xlabel("retention time (minutes)")
    else:
        ax.set_xlabel("run number")
        ax.set_ylabel("retention time (minutes)")
    ax.set_title("Retention-time ranges")
    if ax.get_legend_handles_labels()[0]:
        legend(ax)
    ax.grid(alpha=0.3)
    return png(fig)


def warnings_plot(rows):
    return stacked(rows, [("warnings", "#f59f00", lambda r: len(r.warnings)),
                          ("failed", "#e03131", lambda r: 0 if r.ok else 1)],
                   "Warnings and failures per run", "count", whole=True)


# The page.
STYLE = """
body { font-family: sans-serif; margin: 1.5em; color: #212529; }
h1 { font-size: 1.5em; } h2 { font-size: 1.2em; margin-top: 1.6em; }
table { border-collapse: collapse; font-size: 0.85em; }
th, td { border: 1px solid #dee2e6; padding: 0.2em 0.5em; text-align: right; }
th { background: #f1f3f5; } td.t { text-align: left; }
td.m { text-align: left; min-width: 14em; max-width: 36em; }
th.t { text-align: left; }
tr.failed td { background: #fff5f5; }
.failed-list li { color: #c92a2a; }
img { max-width: 100%; display: block; margin: 0.5em 0; }
.summary td { text-align: left; }
"""


def cell(value, text=False):
    klass = f' class="{text}"' if isinstance(text, str) else ' class="t"' if text else ""
    return f"<td{klass}>{html.escape(text_cell(value))}</td>"


def write_html(rows, path):
    ok = [r for r in rows if r.ok]
    failed = [r for r in rows if not r.ok]

    def total(*keys):
        return sum(r.number(*keys) or 0 for r in ok)

    parts = ["<!DOCTYPE html>", '<html lang="en"><head><meta charset="utf-8">',
             # The page loads nothing: inline style and data images only.
             "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
             "img-src data:; style-src 'unsafe-inline'\">",
             "<title>Tarvex project report</title>", f"<style>{STYLE}</style></head><body>",
             "<h1>Tarvex project report</h1>",
             '<table class="summary">',
             f"<tr><td>runs</td><td>{len(rows)}</td></tr>",
             f"<tr><td>completed</td><td>{len(ok)}</td></tr>",
             f"<tr><td>failed</td><td>{len(failed)}</td></tr>",
             f"<tr><td>MS/MS spectra</td><td>{total('data', 'spectra')}</td></tr>",
             f"<tr><td>Pos / Neg</td><td>{total('pos')} / {total('neg')}</td></tr>",
             f"<tr><td>written</td><td>{datetime.datetime.now().strftime('%Y-%m-%d %H:%M')}</td></tr>",
             "</table>"]
    if failed:
        parts.append(f"<h2>Failed runs ({len(failed)})</h2><ul class=\"failed-list\">")
        for r in failed:
            parts.append(f"<li><b>{html.escape(r.name)}</b>: {html.escape(r.message())}</li>")
        parts.append("</ul>")
    if rows:
        plots = [
            ("Pos and Neg spectra", stacked(rows, [
                ("Pos", POS_COLOUR, lambda r: r.number("pos")),
                ("Neg", NEG_COLOUR, lambda r: r.number("neg"))],
                "MS/MS spectra per run", "spectra")),
            ("Charge states", charge_plot(rows)),
            ("Persistent peptides", stacked(rows, [
                ("kept", KEPT_COLOUR, lambda r: r.number("peptides", "kept")),
                ("removed (contaminants, mass range)", REMOVED_COLOUR,
                 lambda r: r.number("peptides", "removed"))],
                "Persistent peptides per run", "peptides")),
            ("Retention times", rt_plot(rows)),
            ("Warnings", warnings_plot(rows)),
        ]
        for title, data in plots:
            parts.append(f"<h2>{html.escape(title)}</h2>")
            parts.append(f'<img alt="{html.escape(title)}" src="data:image/png;base64,{data}">')
    parts.append("<h2>Runs</h2><table><tr><th>#</th>")
    shown = ["run", "status", "message", "format", "qv_source", "spectra", "pos", "neg",
             "pos_percent", "persistent", "kept", "removed", "precursors_single",
             "precursors_multiple", "warnings", "seconds"]
    getters = dict(COLUMNS)
    parts.append("".join(f"<th>{html.escape(c.replace('_', ' '))}</th>" for c in shown) + "</tr>")
    for i, r in enumerate(rows, 1):
        klass = "" if r.ok else ' class="failed"'
        cells = "".join(cell(getters[c](r), "m" if c == "message" else
                             c in ("run", "status", "format", "qv_source")) for c in shown)
        parts.append(f"<tr{klass}><td>{i}</td>{cells}</tr>")
    parts.append("</table>")
    warned = [(r, w) for r in rows for w in r.warnings]
    if warned:
        parts.append('<h2>Warning messages</h2><table><tr><th class="t">run</th>'
                     '<th class="t">warning</th></tr>')
        for r, w in warned:
            parts.append(f"<tr>{cell(r.name, True)}{cell(w, True)}</tr>")
        parts.append("</table>")
    parts.append("</body></html>")
    temp = path + ".part"
    with open(temp, "w", encoding="utf-8") as out:
        out.write("\n".join(parts) + "\n")
    os.replace(temp, path)


def main():
    parser = argparse.ArgumentParser(description="Project report of tarvex runs")
    parser.add_argument("--runs", help="file with one run folder per line")
    parser.add_argument("--tsv", required=True)
    parser.add_argument("--html", required=True)
    parser.add_argument("folders", nargs="*")
    args = parser.parse_args()
    folders = list(args.folders)
    if args.runs:
        with open(args.runs, encoding="utf-8") as f:
            folders += [line.rstrip("\n") for line in f if line.strip()]
    base = os.path.dirname(os.path.abspath(args.tsv))
    rows = sorted((Row(os.path.abspath(folder), base) for folder in folders), key=lambda r: r.name)
    write_tsv(rows, args.tsv)
    write_html(rows, args.html)
    failed = sum(1 for r in rows if not r.ok)
    print(f"{len(rows)} runs, {failed} failed: {args.tsv}, {args.html}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
