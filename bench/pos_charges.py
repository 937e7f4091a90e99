#!/usr/bin/env python3
"""Of the spectra in a Pos .ms2 file whose instrument charge the mzXML data file
gives (precursorCharge), how many have it among the charges Tarvex gave them.

    python3 bench/pos_charges.py run.mzXML pos.ms2
"""
import re
import sys

data = open(sys.argv[1], encoding="latin-1").read()
known = {}
for chunk in data.split("<scan")[1:]:
    num = re.search(r'\bnum="(\d+)"', chunk)
    m = re.search(r'precursorCharge="(\d+)"', chunk)
    if num and m:
        known[int(num.group(1))] = int(m.group(1))
pos, agree, withKnown = 0, 0, 0
scan, charges = None, set()

def close():
    global agree, withKnown
    if scan is not None and scan in known:
        withKnown += 1
        agree += known[scan] in charges

for line in open(sys.argv[2], encoding="latin-1"):
    f = line.split()
    if not f:
        continue
    if f[0] == "S":
        close()
        pos += 1
        scan, charges = int(f[1]), set()
    elif f[0] == "Z":
        charges.add(int(f[1]))
close()
print(f"{pos} Pos spectra, {withKnown} with a known instrument charge, "
      f"{agree} of them ({100.0 * agree / max(withKnown, 1):.1f} %) have it among Tarvex's charges")
