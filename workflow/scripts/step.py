#!/usr/bin/python3
"""One step of one run: tarvex-qv or tarvex, run as a child process.

The step always leaves its output folder with a status.json that says what
happened, and exits 0 unless it could not write that record: a run that fails
is a result of the project (listed in its report with its message), not a
reason to stop the other runs or to lose what the failed run said.

  step.py qv     --tool T --data D --out DIR --log L [--name N] -- [tarvex-qv flags]
  step.py tarvex --tool T --data D --out DIR --log L --name N --suffix .mgf
                 (--qv FILE | --qv-dir DIR) --unit seconds -- [tarvex flags]
"""

import argparse
import json
import os
import resource
import shlex
import signal
import subprocess
import sys
import time


def write_json(path, value):
    """Writes the record next to its place and renames it there, so a reader
    never sees half a record."""
    temp = path + ".part"
    with open(temp, "w", encoding="utf-8") as out:
        json.dump(value, out, indent=2, sort_keys=False)
        out.write("\n")
    os.replace(temp, path)


def describe_exit(code):
    if code < 0:
        try:
            name = signal.Signals(-code).name
        except ValueError:
            name = f"signal {-code}"
        return f"killed by {name}"
    return f"exit status {code}"


# How a command's own message lines begin, on either stream.
MESSAGE_STARTS = ("Error!", "ERROR", "Invalid flag!", "Problem reading file")


def first_message(stderr, stdout):
    """The line that best says why a command failed: its first message line
    (standard error first), else its last line on standard error, else its
    last line on standard output."""
    for text in (stderr, stdout):
        for line in text.splitlines():
            if line.startswith(MESSAGE_STARTS):
                return line.strip()
    for text in (stderr, stdout):
        lines = [line.strip() for line in text.splitlines() if line.strip()]
        if lines:
            return lines[-1]
    return ""


def run_command(argv, log, stdout_path=None):
    """Runs argv, appends its command line, output and exit status to the log,
    and returns (exit code, stdout text, stderr text, seconds, peak memory MB)."""
    log.write(f"$ {shlex.join(argv)}\n")
    log.flush()
    start = time.monotonic()
    try:
        proc = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True)
        code, out, err = proc.returncode, proc.stdout, proc.stderr
    except OSError as e:
        code, out, err = 127, b"", f"Error! cannot run {argv[0]}: {e.strerror}\n".encode()
    seconds = time.monotonic() - start
    peak_mb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024.0
    out_text = out.decode("utf-8", "replace")
    err_text = err.decode("utf-8", "replace")
    if stdout_path:
        with open(stdout_path, "wb") as f:
            f.write(out)
    log.write("--- standard output\n" + out_text)
    if out_text and not out_text.endswith("\n"):
        log.write("\n")
    log.write("--- standard error\n" + err_text)
    if err_text and not err_text.endswith("\n"):
        log.write("\n")
    log.write(f"--- {describe_exit(code)} after {seconds:.2f} s\n")
    log.flush()
    return code, out_text, err_text, seconds, peak_mb


def warnings_of(stderr):
    return [line.strip() for line in stderr.splitlines() if line.startswith("Warning:")]


def errors_of(stderr):
    """Error lines on standard error. A run that printed one failed, whatever
    its exit status says: a damaged file must not pass for a completed run."""
    return [line.strip() for line in stderr.splitlines() if line.startswith(("Error!", "ERROR"))]


def step_qv(args, flags):
    os.makedirs(args.out, exist_ok=True)
    if args.fail:
        with open(args.log, "w", encoding="utf-8") as log:
            log.write(f"tarvex-qv not run: {args.fail}\n")
        write_json(os.path.join(args.out, "status.json"), {
            "step": "tarvex-qv", "ok": False, "message": args.fail, "exitStatus": None,
            "commandLine": None, "qv": None, "warnings": [], "seconds": None, "maxRssMb": None})
        return
    qv = os.path.join(args.out, args.name + ".qv")
    argv = [args.tool, *flags, args.data, qv]
    with open(args.log, "w", encoding="utf-8") as log:
        code, out, err, seconds, peak = run_command(argv, log, os.path.join(args.out, "tarvex-qv.txt"))
    errors = errors_of(err)
    ok = code == 0 and not errors and os.path.isfile(qv)
    message = ""
    if not ok:
        message = "; ".join(errors) if errors else first_message(err, out) or describe_exit(code)
        if errors and describe_exit(code) not in message:
            message += f" ({describe_exit(code)})"
        elif code == 0 and not errors:
            message = f"tarvex-qv wrote no QV file ({message})" if message else "tarvex-qv wrote no QV file"
    write_json(os.path.join(args.out, "status.json"), {
        "step": "tarvex-qv",
        "ok": ok,
        "message": message,
        "exitStatus": code,
        "commandLine": argv,
        "qv": os.path.basename(qv) if ok else None,
        "warnings": warnings_of(err),
        "seconds": round(seconds, 3),
        "maxRssMb": round(peak, 1),
    })


def load_json(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f), ""
    except FileNotFoundError:
        return None, "missing"
    except (OSError, ValueError) as e:
        return None, str(e)


def step_tarvex(args, flags):
    os.makedirs(args.out, exist_ok=True)
    status = {
        "step": "tarvex",
        "run": args.name,
        "data": os.path.abspath(args.data),
        "format": args.format,
        "timeUnit": args.unit,
        "ok": False,
        "message": "",
        "qvSource": None,
        "qv": None,
        "qvStep": None,
        "exitStatus": None,
        "commandLine": None,
        "summary": None,
        "pos": None,
        "neg": None,
        "warnings": [],
        "seconds": None,
        "maxRssMb": None,
    }
    if args.qv:
        status["qvSource"] = "beside the run"
        qv = args.qv
    else:
        status["qvSource"] = "tarvex-qv"
        qv_status, problem = load_json(os.path.join(args.qv_dir, "status.json"))
        if qv_status is None:
            qv_status = {"ok": False, "message": f"tarvex-qv left no status ({problem})"}
        status["qvStep"] = qv_status
        qv = os.path.join(args.qv_dir, qv_status.get("qv") or (args.name + ".qv"))
        status["warnings"] += qv_status.get("warnings", [])
        if not qv_status.get("ok"):
            status["message"] = "tarvex-qv: " + (qv_status.get("message") or "failed")
            with open(args.log, "w", encoding="utf-8") as log:
                log.write(f"tarvex not run: {status['message']}\n")
            write_json(os.path.join(args.out, "status.json"), status)
            return
    status["qv"] = os.path.abspath(qv)
    pos = os.path.join(args.out, args.name + ".pos" + args.suffix)
    neg = os.path.join(args.out, args.name + ".neg" + args.suffix)
    summary = os.path.join(args.out, args.name + ".summary.json")
    argv = [args.tool, *flags, "-j", summary, qv, args.data, pos, neg]
    with open(args.log, "w", encoding="utf-8") as log:
        code, out, err, seconds, peak = run_command(argv, log, os.path.join(args.out, args.name + ".report.txt"))
    status.update(exitStatus=code, commandLine=argv, seconds=round(seconds, 3), maxRssMb=round(peak, 1))
    status["warnings"] += warnings_of(err)
    data, problem = load_json(summary)
    if data is not None:
        status["summary"] = os.path.basename(summary)
    status["pos"] = os.path.basename(pos) if os.path.isfile(pos) else None
    status["neg"] = os.path.basename(neg) if os.path.isfile(neg) else None
    errors = [str(e) for e in (data or {}).get("errors") or []] or errors_of(err)
    message = ""
    if code != 0 or errors:
        message = "; ".join(errors) if errors else (first_message(err, out) or describe_exit(code))
        if describe_exit(code) not in message:
            message += f" ({describe_exit(code)})"
    elif data is None:
        # An exit status of 0 without the summary also comes from a tarvex that
        # does not know -j: it takes it for an invalid flag and stops.
        message = f"tarvex wrote no run summary ({problem}): " + (first_message(err, out) or "no message")
    elif not status["pos"] or not status["neg"]:
        message = "tarvex wrote no Pos or Neg file"
    status["ok"] = not message
    status["message"] = message
    write_json(os.path.join(args.out, "status.json"), status)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("step", choices=["qv", "tarvex"])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--name", required=True)
    parser.add_argument("--format", default="")
    parser.add_argument("--unit", default="")
    parser.add_argument("--suffix", default=".mgf")
    parser.add_argument("--qv")
    parser.add_argument("--qv-dir")
    parser.add_argument("--fail", help="record the step as failed with this message, run nothing")
    argv = sys.argv[1:]
    flags = []
    if "--" in argv:
        at = argv.index("--")
        argv, flags = argv[:at], argv[at + 1:]
    args = parser.parse_args(argv)
    if args.step == "qv":
        step_qv(args, flags)
    else:
        if bool(args.qv) == bool(args.qv_dir):
            parser.error("tarvex needs one of --qv and --qv-dir")
        step_tarvex(args, flags)


if __name__ == "__main__":
    sys.exit(main())
