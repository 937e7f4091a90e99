#!/usr/bin/env python3
"""Writes one long run made of COPIES copies of a short mzML run, back to back.

usage: bsa-replicate.py IN.mzML COPIES OUT.mzML [SHIFT_SECONDS]

The spectra are put in acquisition order (scan start time, ties in file order),
numbered 1, 2, ... across all copies (id "scan=N", index N-1), and copy c has its
scan start times shifted by c * SHIFT_SECONDS (default 1000, just past the span of
the BSA1 test run, so the copies follow each other). Everything else of a spectrum is
kept byte for byte; the output has no index (msconvert writes one when it converts).
The output is the same bytes on every run.
"""
import re
import sys

SPECTRUM = re.compile(rb"[ \t]*<spectrum [^>]*>.*?</spectrum>\r?\n", re.S)
ID_INDEX = re.compile(rb'id="[^"]*" index="[0-9]+"')
TIME = re.compile(rb'(name="scan start time" value=")([0-9.eE+-]+)(")')


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    source, copies, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    shift = float(sys.argv[4]) if len(sys.argv) == 5 else 1000.0
    data = open(source, "rb").read()
    spectra = list(SPECTRUM.finditer(data))
    if not spectra:
        sys.exit("no spectra in " + source)
    head = data[:spectra[0].start()]
    tail = data[spectra[-1].end():]
    # Each spectrum as (time, parts): the text around its id/index and its time value.
    records = []
    for order, m in enumerate(spectra):
        text = m.group(0)
        ident = ID_INDEX.search(text)
        time = TIME.search(text, ident.end())
        records.append((float(time.group(2)), order,
                        text[:ident.start()], text[ident.end():time.start(2)], text[time.end(2):]))
    records.sort(key=lambda r: (r[0], r[1]))
    total = copies * len(records)
    head = re.sub(rb'<spectrumList count="[0-9]+"', b'<spectrumList count="%d"' % total, head)
    with open(out, "wb") as f:
        f.write(head)
        number = 0
        for c in range(copies):
            chunk = []
            for t, _, before, middle, after in records:
                number += 1
                chunk += [before, b'id="scan=%d" index="%d"' % (number, number - 1), middle,
                          repr(t + c * shift).encode(), after]
            f.write(b"".join(chunk))
        f.write(tail)


if __name__ == "__main__":
    main()
