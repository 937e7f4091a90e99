// libFuzzer target: the QV results file reader and the persistent peptide
// finder on arbitrary bytes, each checked against its straightforward form
// (the reader's records and messages, the finder's peptides, removed peptides
// and remaining hits), then the candidate search on the peptides found.
//
// The first input byte picks the finder's options; the rest is the file.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assign/PrecursorMatcher.h"
#include "tests/assign/ReferenceModel.h"
#include "tests/assign/TestFiles.h"

namespace {

// Set once in LLVMFuzzerInitialize and rewritten by each input. The exit handler registered there
// runs before this string is destroyed, so it can still read the path.
std::string scratchPath;

// Compares bit patterns: a NaN equals a NaN with the same bits, which == would deny, while 0.0 and
// -0.0 differ. T must have no padding bytes, or equal values could compare unequal.
template <class T>
bool same(T a, T b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The profile sizes are compared first because the loop indexes both profiles with the same i.
bool samePeptide(const PersistentPeptide& a, const PersistentPeptide& b) {
    if (a.profile.size() != b.profile.size()) return false;
    for (std::size_t i = 0; i < a.profile.size(); ++i)
        if (a.profile[i].scanNumber != b.profile[i].scanNumber || !same(a.profile[i].intensity, b.profile[i].intensity))
            return false;
    return a.label == b.label && a.firstScan == b.firstScan && a.lastScan == b.lastScan && a.scanCount == b.scanCount &&
           a.charge == b.charge && same(a.monoMass, b.monoMass) && same(a.basePeakMz, b.basePeakMz) &&
           same(a.apexIntensity, b.apexIntensity) && same(a.intensitySum, b.intensitySum) &&
           same(a.apexRetentionTime, b.apexRetentionTime) && same(a.firstRetentionTime, b.firstRetentionTime) &&
           same(a.lastRetentionTime, b.lastRetentionTime) && same(a.score, b.score) && a.annotation == b.annotation &&
           a.apexScan == b.apexScan && same(a.firstMass, b.firstMass) && same(a.lastMass, b.lastMass) &&
           same(a.meanMass, b.meanMass) && same(a.firstIntensity, b.firstIntensity) &&
           same(a.lastIntensity, b.lastIntensity);
}

// Position matters: the same peptides in another order count as a difference.
bool samePeptides(const std::vector<PersistentPeptide>& a, const std::vector<PersistentPeptide>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!samePeptide(a[i], b[i])) return false;
    return true;
}

// Compares scans and their hits in order. The hit counts are checked before the inner loop, which
// indexes both hit lists with k.
bool sameScans(const std::vector<reference::Scan>& a, const std::vector<reference::Scan>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].scanNumber != b[i].scanNumber || a[i].label != b[i].label ||
            !same(a[i].retentionTime, b[i].retentionTime) || a[i].hits.size() != b[i].hits.size())
            return false;
        for (std::size_t k = 0; k < a[i].hits.size(); ++k) {
            const reference::Hit& x = a[i].hits[k];
            const reference::Hit& y = b[i].hits[k];
            if (x.charge != y.charge || !same(x.monoMass, y.monoMass) || !same(x.basePeakMz, y.basePeakMz) ||
                !same(x.intensity, y.intensity) || x.annotation != y.annotation || !same(x.score, y.score))
                return false;
        }
    }
    return true;
}

// The reader refuses, before reading a line, a file whose first 4096 bytes
// are more than one sixteenth NUL or begin (after a UTF-8 byte order mark and
// white space) with the start of an XML data file.
bool refusedAsNoQvText(const std::string& text) {
    const std::string head = text.substr(0, 4096);
    std::size_t nuls = 0;
    for (char c : head) nuls += c == '\0';
    // Strictly more than a sixteenth: in a full head of 4096 bytes 256 NULs still pass and 257
    // refuse. An empty file gives 0 > 0 and is not refused here.
    if (nuls * 16 > head.size()) return true;
    // rfind with position 0 can match only at the start, so this is a prefix test; the three bytes
    // of the mark are then skipped.
    std::size_t i = head.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    while (i < head.size() && reference::cSpace(head[i])) ++i;
    // i is at most head.size(), so compare does not throw; with nothing left it compares an empty
    // string and finds no match. A tag cut off by the 4096-byte limit does not match either.
    for (const char* start : {"<?xml", "<mzML", "<indexedmzML", "<mzXML", "<mzData"})
        if (head.compare(i, std::strlen(start), start) == 0) return true;
    return false;
}

void fail(const char* what) {
    std::fprintf(stderr, "fuzz_qv_reader: %s differs from the straightforward form\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The process id keeps fuzzing processes that run side by side from overwriting each other's
    // file.
    scratchPath = std::string("/tmp/fuzz_qv_reader.").append(std::to_string(getpid())).append(".qv");
    std::atexit([] { std::remove(scratchPath.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t options = data[0];
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (std::FILE* f = std::fopen(scratchPath.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    } else {
        return 0;
    }

    PrecursorMatcher fast;
    // Bits 0-2 of the option byte pick the gap limit, bits 3-4 the minimum scans, bits 5-6 the
    // tolerance and bit 7 the minimum mass. For example 0x2B gives gaps[3] = 3, minimum[1] = 1,
    // tolerances[1] = 5 and a minimum mass of 600.
    const double gaps[] = {2, 1, 0, 3, -1, 1.5, 17, 40};
    const double minimum[] = {3, 1, 2, 4};
    const double tolerances[] = {5, 5, 1e7, 0.5};
    fast.gapLimit = gaps[options & 7];
    fast.minScans = minimum[(options >> 3) & 3];
    fast.persistPpm = tolerances[(options >> 5) & 3];
    fast.minMass = (options & 0x80) ? -1e300 : 600;

    std::string printed;
    {
        // The capture lives only in this block, and its text is copied to printed before the block
        // ends.
        StdoutCapture capture;
        fast.readResultsFile(scratchPath.c_str());
        printed = capture.text();
    }
    // A refused file must leave neither messages nor scans. The reference reader has no such
    // refusal step here, so the comparison with it is skipped.
    if (refusedAsNoQvText(text)) {
        if (!printed.empty() || !fast.scans.empty()) fail("refusal of a file that is no QV text");
        return 0;
    }
    reference::ReadResult want = reference::readText(text);
    if (printed != want.messages) fail("reader messages");
    if (!sameScans(reference::unload(fast), want.scans)) fail("reader records");

    // Copied after reading and before the finder runs, because the finder changes the hits. Both
    // forms thus start from the same scans and options.
    PrecursorMatcher slow = fast;
    {
        StdoutCapture capture;
        fast.findPersistentPeptides();
        printed = capture.text();
    }
    // The reference finder works on slow and returns its report, so this call must come before the
    // comparisons of peptides and hits below.
    if (printed != reference::findPersistentPeptides(slow)) fail("finder report");
    if (!samePeptides(fast.peptides, slow.peptides)) fail("peptides");
    if (!samePeptides(fast.removedPeptides, slow.removedPeptides)) fail("removed peptides");
    if (!sameScans(reference::unload(fast), reference::unload(slow))) fail("remaining hits");

    // The peptides are sorted before the lookup is built, and the reference table below is
    // computed from that same sorted list.
    fast.sortPeptides();
    fast.buildMzLookup();
    // Leaves only after the sort and the lookup build, so both also run on an empty list.
    if (fast.peptides.empty()) return 0;
    if (fast.mzLookup != reference::lookupTable(fast.peptides)) fail("lookup table");
    for (const PersistentPeptide& p : fast.peptides) {
        // Each peptide is searched by its base peak, by the m/z of its monoisotopic mass and by
        // the bare mass taken as an m/z. With mass 1000 and charge 2 the second is 500 plus one
        // proton mass.
        for (double precursor : {p.basePeakMz, (p.monoMass + p.charge * kProtonMass) / p.charge, p.monoMass}) {
            ScanSpectrum s;
            s.startScan = 1;
            s.precursorMz = precursor;
            s.retentionTime = p.apexRetentionTime;
            fast.findCandidates(s);
            std::vector<std::int32_t> expected =
                reference::findCandidates(fast.peptides, fast.mzLookup, precursor, s.retentionTime);
            if (fast.candidates != expected) fail("candidates");
            if (expected.empty()) continue;
            // The raw candidate lists were compared above. Now each side drops its duplicates, the
            // reference in expected and the matcher inside assignChargeStates, and the lists must
            // agree again.
            reference::removeDuplicates(fast.peptides, expected);
            // Bit 0 also takes part in the choice of the gap limit, so this flag is set exactly
            // for the odd entries of gaps.
            fast.assignChargeStates(s, (options & 1) != 0);
            if (fast.candidates != expected) fail("remaining candidates");
        }
    }
    return 0;
}
