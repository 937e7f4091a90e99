/*
 * Walks an mzML document token by token and delivers one wanted spectrum per call. Opening loads
 * the index, rewinds and reads the header up to the spectrum list or the first spectrum. Each call
 * then takes a spectrum start tag, collects its terms and arrays in a fresh state, and either
 * fills the record or passes the spectrum over. `pendingSpectrum` hands a start tag that was
 * already read to the next round, so such a token must not be fetched again. `spectraRead` is
 * compared with the declared count at the end, which exposes lost spectra.
 */
#include "mzml/MzmlReader.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "base/SpectrumLimits.h"
#include "mzml/MzmlArrays.h"
#include "mzml/MzmlIndex.h"
#include "mzml/MzmlParams.h"
#include "mzml/MzmlScanNumbers.h"
#include "mzml/MzmlSpectrum.h"
#include "mzml/MzmlTerms.h"

// The document walk: the header up to the spectrum list, then one spectrum
// element at a time, its children handed to the parameter contexts and the
// array decoder, the list's end accounted for.

namespace {

constexpr const char* kSpectrumProblem = "mzML spectrum \"%s\" of %s: %s; delivered without peaks";
constexpr const char* kSpectrumPassed = "mzML spectrum \"%s\" of %s: %s; it is not read";
constexpr const char* kScanOrder =
    "mzML spectrum \"%s\" of %s: scan number %d does not follow %d; scan numbers of this file may repeat";
constexpr const char* kInputFailed = "ERROR: Failure reading input file %s\n";

std::string formatted(const char* format, const std::string& id, const std::string& path, const char* detail) {
    // The first call only measures, so long ids and paths are not cut. One extra byte holds the
    // terminating zero and is dropped again; a formatting error gives an empty text.
    int n = std::snprintf(nullptr, 0, format, id.c_str(), path.c_str(), detail);
    std::string text(std::size_t(n > 0 ? n : 0) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, id.c_str(), path.c_str(), detail);
    text.pop_back();
    return text;
}

// A spectrum-level error (capped per file by the log).
void spectrumMessage(MzmlInput& r, const char* format, const std::string& id, const char* detail) {
    r.log->error(r.path, formatted(format, id, r.path, detail));
}

// A spectrum passed over: its message, and it counts as not read.
void passSpectrum(MzmlInput& r, const std::string& id, const std::string& why) {
    spectrumMessage(r, kSpectrumPassed, id, why.c_str());
    r.log->spectraNotRead(r.path, 1);
}

// The spectra the list declares that were never begun.
std::int64_t unbegunSpectra(const MzmlInput& r) {
    // Without a declared count (-1), or with more spectra than declared, this is 0; with 100
    // declared and 97 begun it is 3.
    return r.declaredSpectra > r.spectraRead ? r.declaredSpectra - r.spectraRead : 0;
}

// The end of the spectrum list: fewer spectra than its count says means the
// file lost some (broken markup can hide whole spectra).
MzmlReadResult listEnded(MzmlInput& r) {
    std::int64_t missing = unbegunSpectra(r);
    if (missing == 0) return MzmlReadResult::end;
    r.log->error(r.path, "The spectrum list of " + r.path + " holds " + std::to_string(r.spectraRead) +
                             " spectra where its count says " + std::to_string(r.declaredSpectra) + "; " +
                             std::to_string(missing) + " are missing (damaged markup may hide them).");
    r.log->spectraNotRead(r.path, missing);
    return MzmlReadResult::failed;
}

// `inside`: the failure came inside a spectrum, which is then not read.
MzmlReadResult inputFailed(MzmlInput& r, bool inside = false) {
    const char* cause = "the file ends inside the spectrum list";
    switch (r.scanner.error) {
    case XmlError::input:
        cause = inputFailureText(r.input);
        break;
    case XmlError::tooLong: cause = "a tag is longer than 16 MB"; break;
    case XmlError::malformed: cause = "broken markup"; break;
    default: break;
    }
    // A spectrum is counted when it begins, so the broken one is taken off. With 100 declared and
    // the 41st broken, 40 came before it and 59 + 1 = 60 are lost.
    const long long before = static_cast<long long>(r.spectraRead - (inside ? 1 : 0));
    std::string line = "Cannot read " + r.path + ": " + cause + " after " + std::to_string(before) + " spectra";
    std::int64_t lost = unbegunSpectra(r) + (inside ? 1 : 0);
    if (r.declaredSpectra >= 0)
        line += "; " + std::to_string(lost) + " of the " + std::to_string(r.declaredSpectra) +
                " spectra of its list are not read";
    else if (inside)
        line += "; the spectrum it was reading is not read";
    std::fprintf(stderr, kInputFailed, r.path.c_str());
    r.log->error(r.path, line + ".");
    if (lost > 0) r.log->spectraNotRead(r.path, lost);
    // Both flags are set because the losses are already reported; the next call then returns `end`
    // without counting them again.
    r.finished = true;
    r.listChecked = true;
    const bool readError = r.scanner.error == XmlError::input && r.input.status == InputStatus::readError;
    return readError ? MzmlReadResult::readError : MzmlReadResult::failed;
}

// The peaks of the m/z and intensity arrays read pairwise, for vector::assign
// (which counts them from the m/z positions, then builds each in place).
struct PairedPeaks {
    using iterator_category = std::random_access_iterator_tag;
    using value_type = PeakPoint;
    using difference_type = std::ptrdiff_t;
    using pointer = const PeakPoint*;
    using reference = PeakPoint;

    // Both pointers move together; distance and equality look at `mz` alone, so the intensity
    // array must be at least as long.
    const double* mz;
    const double* intensity;

    // The peak is made on the fly and returned by value, since no PeakPoint exists in either
    // array. The intensity is narrowed to float.
    PeakPoint operator*() const { return PeakPoint{*mz, float(*intensity)}; }
    PairedPeaks& operator++() {
        ++mz;
        ++intensity;
        return *this;
    }
    PairedPeaks operator++(int) {
        PairedPeaks was = *this;
        ++*this;
        return was;
    }
    PairedPeaks& operator--() {
        --mz;
        --intensity;
        return *this;
    }
    PairedPeaks& operator+=(difference_type n) {
        mz += n;
        intensity += n;
        return *this;
    }
    difference_type operator-(const PairedPeaks& o) const { return mz - o.mz; }
    bool operator==(const PairedPeaks& o) const { return mz == o.mz; }
};

// Copies the metadata first and checks the arrays last, so a spectrum with a problem still arrives
// with its scan number, level and precursor but no peaks. The record must come in cleared, as
// fields that do not apply are left alone.
void fillRecord(MzmlInput& r, SpectrumState& st, std::int32_t scanNumber, ScanSpectrum& record) {
    int level = kindLevel(st);
    record.msLevel = level;
    record.scanKind = kindOfLevel(level);
    record.startScan = record.endScan = scanNumber;
    record.retentionTime = float(st.retentionTime);
    record.profile = st.profile;
    // The selected ion is preferred, then its older form, then the isolation target; 0 means that
    // no precursor m/z was given.
    double precursor = st.haveSelectedMz ? st.selectedMz
                       : st.haveOldStyleMz ? st.oldStyleMz
                       : st.haveTargetMz   ? st.targetMz
                                           : 0;
    if (level > 1) record.precursorMz = precursor;
    // The mass of the singly protonated ion: an m/z of 500 at charge 2 gives 500 * 2 - 1 *
    // 1.00728, about 998.993.
    if (st.charge > 0) record.addChargeState(st.charge, precursor * st.charge - (st.charge - 1) * kProtonMass);
    unsigned d = st.dissociation;
    // Several flags may be set; the first match wins, so ETD together with HCD is reported as ETD.
    record.activation = (d & kEtd)   ? ActivationMethod::ETD
                        : (d & kEcd) ? ActivationMethod::ECD
                        : (d & kPqd) ? ActivationMethod::PQD
                        : (d & kHcd) ? ActivationMethod::HCD
                        : (d & kCid) ? ActivationMethod::CID
                                     : ActivationMethod::NotSet;
    record.totalIonCurrent = st.totalIonCurrent;
    record.basePeakMz = st.basePeakMz;
    record.basePeakIntensity = float(st.basePeakIntensity);
    record.ionInjectionTime = float(st.ionInjectionTime);
    // Kept for outputs that carry the source's metadata.
    record.nativeId = st.id;
    if (level > 1) {
        record.precursorIntensity = float(st.precursorIntensity);
        if (st.haveTargetMz) record.isolationTarget = st.targetMz;
        record.isolationLower = st.isolationLower;
        record.isolationUpper = st.isolationUpper;
    }

    if (st.problem.empty()) {
        if (st.haveMz != st.haveIntensity)
            noteProblem(st, st.haveMz ? "it has an m/z array but no intensity array"
                                  : "it has an intensity array but no m/z array");
        else if (!st.haveMz && st.defaultArrayLength > 0)
            noteProblem(st, "it declares " + std::to_string(st.defaultArrayLength) + " peaks but has no arrays");
        else if (st.haveMz && r.mzValues.size() != r.intensityValues.size())
            noteProblem(st, "its m/z and intensity arrays differ in length (" + std::to_string(r.mzValues.size()) +
                            " and " + std::to_string(r.intensityValues.size()) + ")");
    }
    if (!st.problem.empty()) {
        spectrumMessage(r, kSpectrumProblem, st.id, st.problem.c_str());
        return;
    }
    // No arrays and no positive declared length make an empty spectrum, delivered without a
    // message.
    if (!st.haveMz) return;
    // Each peak stored once, in one pass: no zeros written first.
    const std::size_t n = r.mzValues.size();
    record.peaks.assign(PairedPeaks{r.mzValues.data(), r.intensityValues.data()},
                        PairedPeaks{r.mzValues.data() + n, r.intensityValues.data() + n});
}

// `delivered` means the record is filled, `passed` that the caller goes on to the next spectrum,
// and `failed` that `lastFailure` holds the reason and reading stops.
enum class Outcome { delivered, passed, failed };

// Reads the spectrum whose start tag is `r.token`.
Outcome readSpectrumElement(MzmlInput& r, const KindFilter& filter, ScanSpectrum& record) {
    SpectrumState st;
    st.offset = r.token.offset;
    std::string_view v;
    if (findTokenAttribute(r.token, XmlName::id, v)) decodeMzmlAttribute(v, st.id);
    if (findTokenAttribute(r.token, XmlName::index, v)) st.index = mzmlCount(v);
    if (findTokenAttribute(r.token, XmlName::defaultArrayLength, v)) {
        st.defaultArrayLength = mzmlCount(v);
        if (st.defaultArrayLength < 0) noteProblem(st, "its defaultArrayLength is no number");
    }
    // Counted before anything can fail, which is why `inputFailed` is told when it happens inside
    // a spectrum.
    ++r.spectraRead;
    bool selfClosing = r.token.selfClosing;

    // The stack holds the contexts of the open elements below the spectrum; empty means directly
    // inside it. Within a `binary` it reads arrayList, array, binary.
    std::vector<Ctx>& stack = r.contexts;
    stack.clear();
    // Counting lets each end tag cancel one start tag past the limit before the stack is popped
    // again, so deep nesting cannot grow the stack.
    std::size_t deeper = 0;  // levels below kMaxDepth, counted only
    constexpr std::size_t kMaxDepth = 64;
    bool decided = false, wanted = false, skipping = false;
    // Uses what is known of the level at this moment, so it must run only when the level has been
    // read or can no longer be waited for. An empty filter wants every kind.
    auto decide = [&] {
        decided = true;
        wanted = filter.empty() || kindWanted(filter, kindOfLevel(kindLevel(st)));
    };

    while (!selfClosing) {
        if (!nextXmlToken(r.scanner, r.token)) {
            r.lastFailure = inputFailed(r, true);
            return Outcome::failed;
        }
        XmlToken& t = r.token;
        if (t.kind == XmlTokenKind::text) {
            if (!stack.empty() && stack.back() == Ctx::binary && st.array.decoding)
                feedBase64(r.base64, t.text.data(), t.text.size(),
                           st.array.kind == ArrayKind::mz ? r.mzBytes : r.intensityBytes);
            continue;
        }
        if (t.kind == XmlTokenKind::endTag) {
            if (t.name == "spectrum") break;
            if (t.name == "spectrumList") {
                // The list closed inside a spectrum: the spectrum is treated as damaged, and with
                // `finished` set the caller goes on to check the count.
                noteProblem(st, "it has no end tag");
                r.finished = true;
                break;
            }
            if (skipping) continue;
            if (deeper > 0) {
                --deeper;
                continue;
            }
            if (stack.empty()) continue;
            Ctx closing = stack.back();
            stack.pop_back();
            if (closing == Ctx::binary) endBinary(r, st);
            else if (closing == Ctx::array) endArray(r, st);
            continue;
        }
        // Start tag.
        if (t.name == "spectrum") {
            noteProblem(st, "it has no end tag");
            // The token already holds the next spectrum's start tag, so it is left for the next
            // round.
            r.pendingSpectrum = true;
            break;
        }
        if (skipping) continue;
        Ctx parent = stack.empty() ? Ctx::spectrum : stack.back();
        if (deeper > 0 || stack.size() >= kMaxDepth) {
            if (!t.selfClosing) ++deeper;
            continue;
        }
        Ctx ctx;
        if (t.name == "cvParam" || t.name == "referenceableParamGroupRef") {
            if (t.name == "cvParam") {
                CvParamView p = readCvParam(t);
                applyParam(st, parent, p.accession, p.value, p.unit, p.name);
            } else {
                applyGroup(r, st, parent, t.attributes, r.text);
            }
            ctx = Ctx::other;
            // The MS level comes first in written files: a spectrum of an
            // unwanted kind is left as soon as it is known, its other
            // parameters never tokenised.
            if (!decided && st.haveMsLevel && st.badMsLevel.empty()) {
                decide();
                if (!wanted) {
                    // A jump leaves the next start tag in `r.token`; otherwise the rest is read
                    // through, looking only for the tags that end the spectrum.
                    if (jumpByIndex(r, st)) break;
                    skipping = true;
                    continue;
                }
            }
        } else {
            ctx = childContext(st, parent, t.name);
            if (ctx == Ctx::arrayList) {
                // The last chance to decide before the arrays are decoded. It runs again even
                // after an earlier decision, because terms read since may have changed what is
                // known.
                decide();
                if (!wanted) {
                    if (jumpByIndex(r, st)) break;
                    skipping = true;
                    continue;
                }
            } else if (ctx == Ctx::array) {
                beginArray(st, t);
            } else if (ctx == Ctx::binary) {
                beginBinary(r, st);
                // A self-closing tag has no end tag to trigger this, so the array text is finished
                // here; the same holds for a self-closing array below.
                if (t.selfClosing) endBinary(r, st);
            }
        }
        if (!t.selfClosing) stack.push_back(ctx);
        else if (ctx == Ctx::array) endArray(r, st);
    }
    // Leaving early, from an unclosed `binary` for instance, could leave text collection switched
    // on for the tokens that follow.
    r.scanner.wantText = false;

    // Worked out for unwanted spectra too, so that the order check compares neighbours in the
    // file.
    std::int32_t scanNumber = scanNumberOf(r, st);
    // An equal number counts as out of order: 7 after 7 warns, 8 after 7 does not. The warning
    // comes once per file.
    if (r.spectraRead > 1 && scanNumber <= r.lastScanNumber && !r.warnedScanOrder) {
        r.warnedScanOrder = true;
        char text[4096];
        std::snprintf(text, sizeof text, kScanOrder, st.id.c_str(), r.path.c_str(), scanNumber, r.lastScanNumber);
        r.log->warning(r.path, text);
    }
    r.lastScanNumber = scanNumber;
    if (!st.badMsLevel.empty()) {
        // Its kind cannot be known: whether it was wanted neither.
        passSpectrum(r, st.id, "its MS level \"" + st.badMsLevel + "\" is no whole number");
        return Outcome::passed;
    }
    if (!decided) decide();
    if (!wanted) return Outcome::passed;
    if (st.tooLarge || r.mzValues.size() > kMaxSpectrumPeaks || r.intensityValues.size() > kMaxSpectrumPeaks) {
        passSpectrum(r, st.id, kTooManyPeaks);
        return Outcome::passed;
    }
    fillRecord(r, st, scanNumber, record);
    return Outcome::delivered;
}

// Reads from the start of the document to its spectrum list: the root must be
// mzML or indexedmzML; the nativeID format and the param groups are kept.
bool readHeader(MzmlInput& r) {
    // Returns false when the root is missing or is another element; once the root is accepted, a
    // later end of input is left to the first read.
    XmlToken& t = r.token;
    bool root = false, inSourceFile = false;
    // Param groups are a few short lists in real files; these bounds keep a
    // hostile header from holding memory.
    MzmlParamGroup* group = nullptr;
    std::size_t groupBytes = 0;
    constexpr std::size_t kMaxGroups = 10000, kMaxGroupBytes = std::size_t(4) << 20;
    while (nextXmlToken(r.scanner, t)) {
        if (t.kind == XmlTokenKind::startTag) {
            if (!root) {
                if (t.name != "mzML" && t.name != "indexedmzML") return false;
                root = true;
                continue;
            }
            if (t.name == "spectrumList") {
                r.inSpectrumList = true;
                std::string_view count;
                if (findXmlAttribute(t.attributes, "count", count)) r.declaredSpectra = mzmlCount(count);
                if (t.selfClosing) r.finished = true;
                return true;
            }
            if (t.name == "spectrum") {
                // A spectrum with no list before it starts the list itself; the declared count
                // stays -1, so no spectra can be found missing.
                r.inSpectrumList = true;
                r.pendingSpectrum = true;
                return true;
            }
            if (t.name == "sourceFile") inSourceFile = !t.selfClosing;
            else if (t.name == "referenceableParamGroup" && !t.selfClosing && r.groups.size() < kMaxGroups) {
                r.groups.emplace_back();
                // The pointer is taken anew after each growth of `groups`, which may move the
                // elements, and is dropped at the group's end tag.
                group = &r.groups.back();
                mzmlAttribute(t.attributes, "id", group->id);
            } else if (t.name == "cvParam") {
                CvParamView p = readCvParam(t);
                if (inSourceFile && (p.accession == kWatersId || p.accession == kWiffId || p.accession == kBrukerTdfId))
                    r.ordinalScanNumbers = true;
                // Each header term is charged 64 bytes plus its texts, inside a group or not. Past
                // the 4 MiB total, further terms are not kept.
                groupBytes += 64 + p.value.size() + p.name.size();
                if (group && groupBytes <= kMaxGroupBytes)
                    group->params.push_back({p.accession, p.unit, std::string(p.value), std::string(p.name)});
            }
        } else if (t.kind == XmlTokenKind::endTag) {
            if (t.name == "sourceFile") inSourceFile = false;
            else if (t.name == "referenceableParamGroup") group = nullptr;
            else if (t.name == "run" || t.name == "mzML") {
                // No spectrum list at all: the header is accepted, and the first read ends the run
                // without spectra.
                r.finished = true;
                return true;
            }
        }
    }
    // The input ended or failed before the spectrum list; the first read reports it.
    return root;
}

bool startReading(MzmlInput& r) {
    loadIndex(r);
    // Loading the index may have moved the source, so it goes back to the start; a gzip input came
    // back from there untouched.
    if (!r.input.gzip && !seekByteSource(r.input, 0)) return false;
    startXmlScanner(r.scanner, r.input);
    return readHeader(r);
}

}  // namespace

bool openMzmlFile(MzmlInput& r, const char* path) {
    r.path = path;
    if (!openByteSource(r.input, path)) return false;
    return startReading(r);
}

bool openMzmlMemory(MzmlInput& r, const std::uint8_t* data, std::size_t size, const char* name) {
    r.path = name;
    openByteSourceMemory(r.input, data, size);
    return startReading(r);
}

MzmlReadResult readNextMzmlSpectrum(MzmlInput& r, const KindFilter& filter, ScanSpectrum& record) {
    record.clear();
    if (r.finished && r.listChecked) return MzmlReadResult::end;
    while (!r.finished) {
        if (!r.pendingSpectrum) {
            if (!nextXmlToken(r.scanner, r.token)) return inputFailed(r);
            const XmlToken& t = r.token;
            if (t.kind == XmlTokenKind::startTag) {
                if (t.name == "spectrumList") {
                    r.inSpectrumList = true;
                    std::string_view count;
                    if (findXmlAttribute(t.attributes, "count", count)) r.declaredSpectra = mzmlCount(count);
                    if (t.selfClosing) r.finished = true;
                    continue;
                }
                if (t.name != "spectrum" || !r.inSpectrumList) continue;
            } else {
                if (t.kind == XmlTokenKind::endTag &&
                    (t.name == "spectrumList" || t.name == "run" || t.name == "mzML"))
                    r.finished = true;
                continue;
            }
        }
        // Cleared before the call, since reading the spectrum may set it again for the one after.
        r.pendingSpectrum = false;
        switch (readSpectrumElement(r, filter, record)) {
        case Outcome::delivered: return MzmlReadResult::spectrum;
        case Outcome::failed: record.clear(); return r.lastFailure;
        case Outcome::passed: break;
        }
    }
    // Set before the check, so a shortfall is reported once and the next call returns `end`.
    r.listChecked = true;
    return listEnded(r);
}

std::int32_t mzmlReadPercent(const MzmlInput& r) {
    if (r.input.rawSize <= 0) return 0;
    // Measured on the raw input and cut down to a whole number: 999 of 1000 bytes gives 99.
    double p = double(r.input.rawPosition) / double(r.input.rawSize) * 100.0;
    return p >= 100 ? 100 : p <= 0 ? 0 : std::int32_t(p);
}
