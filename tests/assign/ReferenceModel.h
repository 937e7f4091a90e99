/*
 * Reads results text into plain records, walks them for peptides that last over several scans, and
 * picks candidates for a precursor. readText yields Scans, load copies them into a
 * PrecursorMatcher, and findPersistentPeptides uses up the matcher's hits to fill its peptides and
 * removedPeptides; unload copies the scans back out. The search needs peptides sorted by
 * basePeakMz: lookupTable indexes them, findCandidates returns positions in that same list, and
 * removeDuplicates thins those positions, so the list must not be reordered in between.
 */
#pragma once
// Straightforward forms of the QV results file reader, the persistent peptide
// walk and the candidate search, written for clarity and not for speed: a
// whole-file read with the C library's number functions, linear searches and
// erasing from lists, a pass over all peptides per spectrum. The tests and
// the fuzz target check the fast forms against them.

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "assign/PrecursorMatcher.h"

namespace reference {

struct Hit {
    std::int32_t charge = 0;
    double monoMass = 0;
    double basePeakMz = 0;
    float intensity = 0;
    std::string annotation;
    double score = 0;
};

struct Scan {
    std::vector<Hit> hits;
    std::int32_t scanNumber = 0;
    std::string label;
    float retentionTime = 0;
};

struct ReadResult {
    std::vector<Scan> scans;
    std::string messages;  // what the reader prints
    bool failed = false;
};

inline bool cSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Accepts s only if strtod consumes it to the end, so 1.5x fails. The empty check is needed
// because strtod then stops at the start, which is also the end. v is written even on failure, and
// 1e999 passes as infinity.
inline bool fullDouble(const std::string& s, double& v) {
    char* end = nullptr;
    v = std::strtod(s.c_str(), &end);
    return !s.empty() && end == s.c_str() + s.size();
}
inline bool fullFloat(const std::string& s, float& v) {
    char* end = nullptr;
    v = std::strtof(s.c_str(), &end);
    return !s.empty() && end == s.c_str() + s.size();
}
// Out-of-range numbers are clamped and still accepted: 3000000000 gives 2147483647.
inline bool fullInt(const std::string& s, std::int32_t& v) {
    char* end = nullptr;
    long x = std::strtol(s.c_str(), &end, 10);
    if (x > INT32_MAX) x = INT32_MAX;
    if (x < INT32_MIN) x = INT32_MIN;
    v = std::int32_t(x);
    return !s.empty() && end == s.c_str() + s.size();
}
inline std::string cut(const std::string& s) { return s.size() > 255 ? s.substr(0, 255) : s; }

// The reader's rules applied to the whole text of a file.
inline ReadResult readText(const std::string& text) {
    ReadResult r;
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Blank lines are kept so that line numbers in messages stay right, and a final newline adds
    // no extra line.
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    Scan working;
    // Until the first good S line, hits gather in working and are dropped when that line resets
    // it.
    bool haveScan = false;
    unsigned long long bad = 0;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        std::vector<std::string> fields;
        std::string current;
        bool inField = false;
        for (char c : lines[n]) {
            if (cSpace(c)) {
                if (inField) fields.push_back(current);
                current.clear();
                inField = false;
            } else {
                current.push_back(c);
                inField = true;
            }
        }
        if (inField) fields.push_back(current);
        if (fields.empty()) continue;
        char type = fields[0][0];
        // The type letter may stand alone or be joined to the first value: S12 3.5 and S 12 3.5
        // give the same fields.
        fields[0].erase(0, 1);
        if (fields[0].empty()) fields.erase(fields.begin());
        bool good = true;
        if (type == 'S') {
            Scan s;
            // A bad S line leaves the current scan open, so the hits after it join that scan.
            good = fields.size() >= 2 && fullInt(fields[0], s.scanNumber) && fullFloat(fields[1], s.retentionTime);
            if (good) {
                if (haveScan) r.scans.push_back(working);
                haveScan = true;
                working = Scan{};
                working.scanNumber = s.scanNumber;
                working.retentionTime = s.retentionTime;
                if (fields.size() >= 3) working.label = cut(fields[2]);
            }
        } else {
            Hit h;
            double unused = 0;
            good = fields.size() >= 8 && fullDouble(fields[0], h.monoMass) && fullInt(fields[1], h.charge) &&
                   fullFloat(fields[2], h.intensity) && fullDouble(fields[3], h.basePeakMz);
            std::size_t next = 5;
            if (good) {
                // "<low>-<high>", or "<low>-" and the high value as the next field
                const std::string& range = fields[4];
                char* end = nullptr;
                // strtod stops at the dash that follows the low value: in 500.1-501.1 low becomes
                // 5, the index of the dash.
                std::strtod(range.c_str(), &end);
                std::size_t low = std::size_t(end - range.c_str());
                good = low > 0 && low < range.size() && range[low] == '-';
                if (good) {
                    std::string high = range.substr(low + 1);
                    if (high.empty()) {
                        good = fields.size() >= 9;
                        // Taking the high value from field 5 moves next to 6, which shifts the
                        // three fields still to be read.
                        if (good) high = fields[next++];
                    }
                    good = good && fullDouble(high, unused);
                }
            }
            good = good && fields.size() >= next + 3 && fullDouble(fields[next], unused);
            if (good) {
                h.annotation = cut(fields[next + 1]);
                good = fullDouble(fields[next + 2], h.score);
            }
            if (good) working.hits.push_back(h);
        }
        // bad grows only on failed lines, as && skips the increment otherwise. With 13 bad lines,
        // ten are named and the closing message counts 3.
        if (!good && ++bad <= 10)
            r.messages += "Skipped malformed line " + std::to_string(n + 1) + " of the QV results file.\n";
    }
    if (bad > 10) r.messages += "Skipped " + std::to_string(bad - 10) + " more malformed lines of the QV results file.\n";
    if (haveScan) r.scans.push_back(working);
    return r;
}

// The scans as the fast reader's records, annotations in the matcher's pool.
inline void load(PrecursorMatcher& m, const std::vector<Scan>& scans) {
    // Scans and pool are emptied together because hits find their annotations through the matcher.
    m.scans.clear();
    m.annotationPool.clear();
    for (const Scan& s : scans) {
        HitScan& out = m.scans.emplace_back();
        out.scanNumber = s.scanNumber;
        out.label = s.label;
        out.retentionTime = s.retentionTime;
        for (const Hit& h : s.hits) {
            IsotopeHit& x = out.hits.emplace_back();
            x.charge = h.charge;
            x.monoMass = h.monoMass;
            x.basePeakMz = h.basePeakMz;
            x.intensity = h.intensity;
            x.annotation = m.addAnnotation(h.annotation);
            x.score = h.score;
        }
    }
}

inline std::vector<Scan> unload(const PrecursorMatcher& m) {
    std::vector<Scan> out;
    for (const HitScan& s : m.scans) {
        Scan& r = out.emplace_back();
        r.scanNumber = s.scanNumber;
        r.label = s.label;
        r.retentionTime = s.retentionTime;
        for (const IsotopeHit& h : s.hits)
            r.hits.push_back({h.charge, h.monoMass, h.basePeakMz, h.intensity, std::string(m.annotationOf(h)), h.score});
    }
    return out;
}

// The walk over `scans` as written: a linear search per scan, hits erased
// from the lists. Returns the three report lines.
inline std::string findPersistentPeptides(PrecursorMatcher& m) {
    m.peptides.clear();
    m.removedPeptides.clear();
    int found = 0;
    std::vector<HitScan>& scans = m.scans;
    for (std::size_t i = 0; i < scans.size(); ++i) {
        // k advances only when a run fails; a successful one erases hit k, and the next hit slides
        // into its place.
        for (std::size_t k = 0; k < scans[i].hits.size();) {
            const IsotopeHit start = scans[i].hits[k];
            // The reference stays at the starting mass, so a slow drift cannot carry the run away
            // from it.
            double ref = start.monoMass;
            std::vector<std::pair<std::size_t, std::size_t>> obs{{i, k}};
            int matches = 0;
            int misses = 0;
            for (std::size_t j = i + 1; j < scans.size(); ++j) {
                bool matched = false;
                for (std::size_t q = 0; q < scans[j].hits.size(); ++q) {
                    const IsotopeHit& h = scans[j].hits[q];
                    // With ref 1000 and persistPpm 5, 1000.004 is 4 ppm off and fits, while
                    // 1000.006 does not. A NaN on either side fails the comparison.
                    if (h.charge == start.charge && std::fabs(ref - h.monoMass) / ref * 1000000 < m.persistPpm) {
                        obs.push_back({j, q});
                        ++matches;
                        misses = 0;
                        matched = true;
                        break;
                    }
                }
                if (!matched) {
                    ++misses;
                    // misses counts scans in a row without a match. With gapLimit 2, two
                    // neighbouring scans without one end the run, while single ones are bridged.
                    if (misses == m.gapLimit) break;
                }
            }
            // The starting hit is not in matches, hence the minus 1: minScans 3 needs 2 matches. A
            // failed run erases nothing, so its hits stay open to later starts.
            if (!(matches >= m.minScans - 1)) {
                ++k;
                continue;
            }
            ++found;
            double massSum = 0;
            std::size_t apex = 0;
            float apexIntensity = 0;
            float intensitySum = 0;
            PersistentPeptide p;
            for (std::size_t n = 0; n < obs.size(); ++n) {
                const IsotopeHit& h = scans[obs[n].first].hits[obs[n].second];
                massSum += h.monoMass;
                if (apexIntensity < h.intensity) {
                    apexIntensity = h.intensity;
                    apex = n;
                }
                intensitySum = float(intensitySum + h.intensity);
                p.profile.push_back({scans[obs[n].first].scanNumber, h.intensity});
            }
            // These references point into the hit lists, so the record must be filled before the
            // erase below.
            const IsotopeHit& first = scans[obs.front().first].hits[obs.front().second];
            const IsotopeHit& last = scans[obs.back().first].hits[obs.back().second];
            const IsotopeHit& top = scans[obs[apex].first].hits[obs[apex].second];
            p.label = scans[i].label;
            p.firstScan = scans[obs.front().first].scanNumber;
            p.lastScan = scans[obs.back().first].scanNumber;
            p.apexScan = scans[obs[apex].first].scanNumber;
            p.scanCount = int(obs.size());
            p.charge = start.charge;
            p.monoMass = top.monoMass;
            p.basePeakMz = top.basePeakMz;
            p.score = top.score;
            p.firstMass = first.monoMass;
            p.lastMass = last.monoMass;
            p.meanMass = massSum / double(obs.size());
            p.apexIntensity = apexIntensity;
            p.intensitySum = intensitySum;
            p.firstIntensity = first.intensity;
            p.lastIntensity = last.intensity;
            p.apexRetentionTime = scans[obs[apex].first].retentionTime;
            p.firstRetentionTime = scans[obs.front().first].retentionTime;
            p.lastRetentionTime = scans[obs.back().first].retentionTime;
            p.annotation = std::string(m.annotationOf(first));
            m.peptides.push_back(p);
            // obs holds at most one hit per scan, so no erase shifts an index still to be used.
            for (auto [j, q] : obs) scans[j].hits.erase(scans[j].hits.begin() + std::ptrdiff_t(q));
        }
    }
    std::string report = "Persistent PIDs: " + std::to_string(found) + "\n";
    std::vector<PersistentPeptide> temp;
    for (const PersistentPeptide& p : m.peptides) {
        // Strictly greater: a peptide lasting exactly contaminantTime stays. Subtracting as
        // doubles avoids rounding the span to float.
        if (double(p.lastRetentionTime) - double(p.firstRetentionTime) > m.contaminantTime)
            m.removedPeptides.push_back(p);
        else
            temp.push_back(p);
    }
    report += "After removing contaminants: " + std::to_string(temp.size()) + "\n";
    m.peptides.clear();
    for (const PersistentPeptide& p : temp) {
        // Tests the apex mass, with both limits inclusive; a NaN mass stays, since neither
        // comparison holds. Running after the contaminant pass puts contaminants first in
        // removedPeptides.
        if (p.monoMass < m.minMass || p.monoMass > m.maxMass)
            m.removedPeptides.push_back(p);
        else
            m.peptides.push_back(p);
    }
    std::ostringstream range;
    range << "From range " << m.minMass << " to " << m.maxMass << ": " << m.peptides.size() << "\n";
    return report + range.str();
}

// The candidate search with a pass over all peptides, on peptides already
// sorted; `lookup` as buildMzLookup fills it (one pass, clamped entries).
inline std::vector<std::int32_t> lookupTable(const std::vector<PersistentPeptide>& peptides) {
    std::vector<std::int32_t> table(8001);
    std::size_t a = 0;
    // Entry m is the first peptide with basePeakMz at or above m, or the last peptide if there is
    // none. For 400.5 and 700.2, entries 0 to 400 are 0 and the rest 1. The list must not be
    // empty.
    for (int m = 0; m <= 8000; ++m) {
        while (peptides[a].basePeakMz < m && a < peptides.size() - 1) ++a;
        table[std::size_t(m)] = std::int32_t(a);
    }
    return table;
}

inline bool timeFits(const PersistentPeptide& p, float t) {
    return p.firstRetentionTime - rtWindow < t && p.lastRetentionTime + rtWindow > t;
}

inline std::vector<std::int32_t> findCandidates(const std::vector<PersistentPeptide>& peptides,
                                                const std::vector<std::int32_t>& lookup, double precursorMz,
                                                float retentionTime) {
    std::vector<std::int32_t> out;
    if (peptides.empty()) return out;
    double p = precursorMz;
    double r = std::trunc(p + 0.5);
    auto clampEntry = [](double v) { return v != v || v < 0 ? 0 : v > 8000 ? 8000 : int(v); };
    // For 500.3, r is 500 and the range runs from the first peptide at or above 499 to the first
    // at or above 501; the ppm test drops the surplus. clampEntry sends NaN to entry 0.
    int from = lookup[std::size_t(clampEntry(r - 1))];
    int to = lookup[std::size_t(clampEntry(r + 1))];
    for (int i = from; i <= to; ++i) {
        const PersistentPeptide& pep = peptides[std::size_t(i)];
        if (pep.charge < 1) continue;
        if (std::fabs((pep.basePeakMz - p) / p * 1000000) < exactPpm && timeFits(pep, retentionTime))
            out.push_back(i);
    }
    // Otherwise the second pass appends, and a peptide passing both tests is listed twice until
    // removeDuplicates merges it.
    if (exactMatch) return out;
    for (std::size_t i = 0; i < peptides.size(); ++i) {
        const PersistentPeptide& pep = peptides[i];
        int z = pep.charge;
        if (z < 1) continue;
        double mono = (pep.monoMass + z * 1.00727649) / z;
        // 4 / z divides integers: z 3 and 4 give 1.05, z 5 and up 0.05. Mass 1000 at z 2 has mono
        // 501.00727649, so p must lie between about 500.957 and 503.107.
        double w = z == 1 ? 3.1 : z == 2 ? 2.1 : (4 / z) + 0.05;
        if (mono - 0.05 < p && p < mono + w && timeFits(pep, retentionTime)) out.push_back(std::int32_t(i));
    }
    return out;
}

inline std::string mhText(const PersistentPeptide& p) {
    char text[400];
    // Two decimals make near masses equal as text: 1000.001 and 1000.002 both give 1001.01.
    std::snprintf(text, sizeof text, "%.2f\n", p.monoMass + 1.00727649);
    return text;
}

inline void removeDuplicates(const std::vector<PersistentPeptide>& peptides, std::vector<std::int32_t>& c) {
    if (c.size() <= 1) return;
    for (std::size_t o = 0; o + 1 < c.size(); ++o) {
        for (std::size_t q = o + 1; q < c.size();) {
            const PersistentPeptide& a = peptides[std::size_t(c[o])];
            const PersistentPeptide& b = peptides[std::size_t(c[q])];
            if (a.charge == b.charge && mhText(a) == mhText(b)) {
                // The stronger peptide takes over the earlier place; on a tie the earlier one
                // stays. q does not advance after an erase, as the next entry has moved into it.
                if (b.apexIntensity > a.apexIntensity) c[o] = c[q];
                c.erase(c.begin() + std::ptrdiff_t(q));
            } else {
                ++q;
            }
        }
    }
}

inline std::string readFile(const std::string& path) {
    // Binary mode keeps line ends as stored. A file that cannot be opened yields an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace reference
