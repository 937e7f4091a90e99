#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target from the repository's test files:

    python3 fuzz/corpus/make_corpus.py

Each seed is the target's control byte (see the target's comment) and a few KB cut from a
fixture at a record boundary; the files are checked in, and this script says where each one
comes from. Run it again after a fixture it names changes.
"""

import base64
import gzip
import math
import os
import re
import struct
import zlib

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
OUT = os.path.join(ROOT, "fuzz", "corpus")
BINARY_HEADER = 2056


def read(rel):
    with open(os.path.join(ROOT, rel), "rb") as f:
        data = f.read()
    return gzip.decompress(data) if rel.endswith(".gz") else data


def put(target, name, control, body):
    d = os.path.join(OUT, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(bytes([control]) + body if control is not None else body)


def first_spectra(text, n, start=b"\nS"):
    """The text up to the start of its (n+1)th spectrum."""
    at = -1
    for _ in range(n + 1):
        at = text.find(start, at + 1)
        if at < 0:
            return text
    return text[:at + 1]


def binary_records(rel, n):
    """The first n records after the file header of a version 3 binary file."""
    data = read(rel)
    at = BINARY_HEADER
    compressed = data[0] == 4
    for _ in range(n):
        zc, ezc, npk = struct.unpack_from("<iii", data, at + 60)
        size = 72 + zc * 12 + ezc * 20
        if compressed:
            size += 8
            a, b = struct.unpack_from("<ii", data, at + 72 + zc * 12 + ezc * 20)
            size += a + b
        else:
            size += npk * 12
        at += size
    return data[BINARY_HEADER:at]


def isotope_peaks():
    """Three charge-2 and charge-3 envelopes with noise between them, as (m/z, intensity)."""
    peaks = []
    for mono, z, top in [(500.25, 2, 8.0e5), (733.71, 3, 3.0e5), (1021.53, 2, 5.0e4)]:
        for k in range(5):
            peaks.append((mono + k * 1.00335 / z, top * math.exp(-k * 0.7)))
    peaks += [(612.3, 900.0), (880.9, 1200.0)]
    return sorted(peaks)


def main():
    ms2 = read("tests/golden/data/small.ms2")
    put("fuzz_text_reader", "small_two_spectra.ms2", None, first_spectra(ms2, 2))
    put("fuzz_text_reader", "crlf_no_final_newline.ms2", None, read("tests/data/spectra/crlf_no_final_newline.ms2"))
    put("fuzz_text_reader", "scan_number_zero.ms2", None, read("tests/data/spectra/scan_number_zero.ms2"))

    # control: code 1 + (b & 3), version (b >> 2) & 3; 3 and 4 are the plain and compressed codes
    put("fuzz_binary_reader", "small_v3.bms2", 0x0E, binary_records("tests/golden/data/small.bms2", 3))
    put("fuzz_binary_reader", "small_v3.cms2", 0x0F, binary_records("tests/golden/data/small.cms2", 3))

    # control: the two bytes of the inflated size, little-endian; then the stream
    cms2 = read("tests/golden/data/small.cms2")
    at = BINARY_HEADER
    zc, ezc, npk = struct.unpack_from("<iii", cms2, at + 60)
    at += 72 + zc * 12 + ezc * 20
    a, b = struct.unpack_from("<ii", cms2, at)
    put("fuzz_inflate", "small_mz_block", None, struct.pack("<H", npk * 8) + cms2[at + 8:at + 8 + a])
    put("fuzz_inflate", "small_intensity_block", None, struct.pack("<H", npk * 4) + cms2[at + 8 + a:at + 8 + a + b])
    text = first_spectra(read("tests/golden/data/small.ms2"), 2)[:3000]
    for name, level, strategy in [("stored", 0, zlib.Z_DEFAULT_STRATEGY), ("fixed", 6, zlib.Z_FIXED),
                                  ("dynamic", 9, zlib.Z_DEFAULT_STRATEGY), ("runs", 6, zlib.Z_RLE)]:
        c = zlib.compressobj(level, zlib.DEFLATED, 15, 8, strategy)
        put("fuzz_inflate", "text_" + name, None, struct.pack("<H", len(text)) + c.compress(text) + c.flush())

    qv = read("tests/golden/data/small.qv")
    put("fuzz_qv_reader", "small_head.qv", 0x00, first_spectra(qv, 3))
    put("fuzz_qv_reader", "small_seconds_head.qv", 0x5A, first_spectra(read("tests/golden/data/small-seconds.qv"), 3))

    peaks = isotope_peaks()
    # After the control byte, the ppm tolerance of the link check (9: 10 ppm), then the peaks.
    put("fuzz_isotope_finder", "envelopes.peaks", 0x00,
        bytes([9]) + b"".join(struct.pack("=df", mz, i) for mz, i in peaks))
    ms1 = b"H\tExtractor\thand\nS\t1\t1\nI\tRTime\t12.5\n" + b"".join(
        b"%.4f %.1f\n" % p for p in peaks) + b"S\t2\t2\nI\tRTime\t12.6\n" + b"".join(
        b"%.4f %.1f\n" % (mz, i * 0.8) for mz, i in peaks)
    put("fuzz_isotope_finder", "envelopes.ms1", 0x01, ms1)

    for rel, control in [("tests/data/mzml/mini_numpress.chrom.mzML.gz", 0x00),
                         ("tests/data/mzml/mini.chrom.mzML.gz", 0x01)]:
        with open(os.path.join(ROOT, rel), "rb") as f:  # kept gzip: the reader inflates it
            put("fuzz_mzml_spectrum", os.path.basename(rel), control, f.read())
    doc = read("tests/data/mzml/bsa_numpress_lin_pic.mzML")
    cut = doc.find(b"</spectrum>", doc.find(b"</spectrum>") + 1) + len(b"</spectrum>")
    put("fuzz_mzml_spectrum", "bsa_numpress_two_spectra.mzML", 0x01,
        doc[:cut] + b"\n</spectrumList></run></mzML>\n")

    binaries = re.findall(rb"<binary>([^<]+)</binary>", doc)
    put("fuzz_numpress", "linear.bin", 0x00, base64.b64decode(binaries[0]))
    put("fuzz_numpress", "pic.bin", 0x01, base64.b64decode(binaries[1]))
    slof = re.findall(rb"<binary>([^<]+)</binary>", read("tests/data/mzml/bsa_numpress_lin_slof_zlib.mzML"))
    put("fuzz_numpress", "slof_or_zlib.bin", 0x02, base64.b64decode(slof[1]))
    put("fuzz_numpress", "base64.txt", 0x13, binaries[0][:1200])

    mzxml = read("tests/data/xmlrun/msconvert_32bit_plain_indexed.mzXML")
    mzdata = read("tests/data/xmlrun/fileconverter.mzData")
    # The acquisition settings block of each spectrum is left out: no reader looks at it.
    mzdata = re.sub(rb"\n\t*<(acq\w+) [^>]*>.*?</\1>", b"", mzdata, flags=re.S)
    scan = re.search(rb"<scan num=.*?</scan>", mzxml, re.S).group(0)
    spectrum = re.search(rb"<spectrum id=.*?</spectrum>", mzdata, re.S).group(0)
    put("fuzz_xml_header", "scan.mzXML", 0x00, scan)
    put("fuzz_xml_header", "spectrum.mzData", 0x01, spectrum)
    put("fuzz_xml_header", "scan_small_window.mzXML", 0x08, scan)

    put("fuzz_xml_index", "msconvert_32bit_plain_indexed.mzXML", 0x00, mzxml)
    put("fuzz_xml_index", "msconvert_64bit_zlib_indexed.mzXML", 0x05,
        read("tests/data/xmlrun/msconvert_64bit_zlib_indexed.mzXML"))
    put("fuzz_xml_index", "fileconverter.mzData", 0x01, mzdata)

    put("fuzz_xml_peaks", "peaks_32bit.b64", 0x00, re.search(rb"<peaks[^>]*>([^<]+)</peaks>", mzxml).group(1))
    put("fuzz_xml_peaks", "data_mzData.b64", 0x07, re.search(rb"<data [^>]*>([^<]+)</data>", mzdata).group(1))


if __name__ == "__main__":
    main()
