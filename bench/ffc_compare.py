#!/usr/bin/env python3
"""Of the features of charge 2 or more in a featureXML file (FeatureFinderCentroided),
how many tarvex-qv found in a scan that the feature spans: same charge, monoisotopic
mass within 10 ppm. Retention times of both files in seconds.

    python3 bench/ffc_compare.py run.featureXML run.qv [misses]
"""
import re
import sys

PROTON = 1.00727649
features = []
for m in re.finditer(r"<feature id=.*?</feature>", open(sys.argv[1]).read(), re.S):
    f = m.group(0)
    mz = float(re.search(r'<position dim="1">([^<]+)', f).group(1))
    z = int(re.search(r"<charge>(\d+)", f).group(1))
    rts = [float(x) for x in re.findall(r'<pt x="([^"]+)"', f)]
    features.append((mz, z, min(rts), max(rts)))
scans = []
for line in open(sys.argv[2]):
    t = line.split("\t")
    if t[0] == "S":
        scans.append((float(t[2]), []))
    elif scans:
        scans[-1][1].append((float(t[1]), int(t[2])))
wanted = found = 0
for mz, z, lo, hi in features:
    if z < 2:
        continue
    wanted += 1
    mass = (mz - PROTON) * z
    # QV times carry 4 decimals.
    hit = any(abs(m - mass) <= mass * 10e-6 and c == z
              for rt, hits in scans if lo - 1e-3 <= rt <= hi + 1e-3 for m, c in hits)
    found += hit
    if not hit and len(sys.argv) > 3:
        print(f"missed m/z {mz:.4f} z {z} mass {mass:.4f} rt {lo:.1f}-{hi:.1f}")
print(f"{len(features)} features, {wanted} of charge >= 2, {found} found by tarvex-qv "
      f"({100.0 * found / max(wanted, 1):.1f} %)")
