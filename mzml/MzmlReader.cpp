#include "mzml/MzmlReader.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "mzml/Numpress.h"
#include "base/SpectrumLimits.h"
#include "spectra/TextNumbers.h"

struct MzmlInflater {
    inflate_state state;
};

void MzmlInflaterFree::operator()(MzmlInflater* z) const { delete z; }

namespace {

constexpr std::uint32_t ms(std::uint32_t n) { return kMsTerm + n; }
constexpr std::uint32_t uo(std::uint32_t n) { return kUoTerm + n; }

// Terms read from spectra.
constexpr std::uint32_t kMsLevel = ms(1000511), kMs1Spectrum = ms(1000579);
constexpr std::uint32_t kProfileSpectrum = ms(1000128);
constexpr std::uint32_t kBasePeakMz = ms(1000504), kBasePeakIntensity = ms(1000505), kTotalIonCurrent = ms(1000285);
constexpr std::uint32_t kScanStartTime = ms(1000016), kIonInjectionTime = ms(1000927);
constexpr std::uint32_t kSelectedIonMz = ms(1000744), kMzTerm = ms(1000040), kChargeState = ms(1000041);
constexpr std::uint32_t kIsolationTarget = ms(1000827);
constexpr std::uint32_t kMzArray = ms(1000514), kIntensityArray = ms(1000515);
constexpr std::uint32_t kFloat32 = ms(1000521), kFloat64 = ms(1000523), kInt32 = ms(1000519), kInt64 = ms(1000522);
constexpr std::uint32_t kFloat16 = ms(1000520), kAsciiString = ms(1001479);
constexpr std::uint32_t kZlib = ms(1000574), kNoCompression = ms(1000576);
constexpr std::uint32_t kNumpressLinear = ms(1002312), kNumpressPic = ms(1002313), kNumpressSlof = ms(1002314);
constexpr std::uint32_t kNumpressLinearZlib = ms(1002746), kNumpressPicZlib = ms(1002747),
                        kNumpressSlofZlib = ms(1002748);
// Time units.
constexpr std::uint32_t kSecond = uo(10), kMinute = uo(31), kHour = uo(32), kMillisecond = uo(28);
constexpr std::uint32_t kOldMinute = ms(1000038), kOldSecond = ms(1000039);
// nativeID formats whose ids carry no unique scan number.
constexpr std::uint32_t kWatersId = ms(1000769), kWiffId = ms(1000770), kBrukerTdfId = ms(1002818);

constexpr const char* kSpectrumProblem = "mzML spectrum \"%s\" of %s: %s; delivered without peaks";
constexpr const char* kSpectrumPassed = "mzML spectrum \"%s\" of %s: %s; it is not read";
constexpr const char* kScanOrder =
    "mzML spectrum \"%s\" of %s: scan number %d does not follow %d; scan numbers of this file may repeat";
constexpr const char* kIndexUnusable = "mzML: the spectrum index of %s does not match the file; reading it in order";
constexpr const char* kInputFailed = "ERROR: Failure reading input file %s\n";

enum class Ctx : std::uint8_t {
    spectrum,
    description,  // spectrumDescription of mzML 1.0
    scanList,
    scan,  // the first scan of the spectrum
    precursorList,
    precursor,  // the first precursor
    isolationWindow,
    selectedIonList,
    selectedIon,  // the first selected ion of the first precursor
    activation,
    arrayList,
    array,
    binary,
    other,
};

enum class ArrayKind : std::uint8_t { unknown, mz, intensity, other };
enum class Numpress : std::uint8_t { none, linear, pic, slof };

struct ArrayState {
    ArrayKind kind = ArrayKind::unknown;
    std::uint32_t dataType = 0;
    bool zlib = false;
    Numpress numpress = Numpress::none;
    int numpressTerms = 0;
    std::uint32_t unknownCompression = 0;
    std::string unknownName;
    std::int64_t encodedLength = -1;  // -1 absent, -2 unreadable
    std::int64_t arrayLength = -1;
    bool decoding = false;
    bool decoded = false;
};

struct SpectrumState {
    std::string id;
    std::int64_t offset = 0;
    std::int64_t index = -1;               // spectrum@index, -1 when absent or unreadable
    std::int64_t defaultArrayLength = -1;  // -1 when absent
    int msLevel = 0;
    std::string badMsLevel;  // an "ms level" value that is no whole number (empty: none)
    bool haveMsLevel = false;
    bool ms1Type = false;
    bool profile = false;  // MS:1000128 profile spectrum
    double retentionTime = 0;
    double basePeakMz = 0, basePeakIntensity = 0, totalIonCurrent = 0, ionInjectionTime = 0;
    int scans = 0, precursors = 0, selectedIons = 0;
    double selectedMz = 0, oldStyleMz = 0, targetMz = 0;
    bool haveSelectedMz = false, haveOldStyleMz = false, haveTargetMz = false;
    double isolationLower = 0, isolationUpper = 0, precursorIntensity = 0;
    int charge = 0;
    unsigned dissociation = 0;  // kEtd... bits
    bool haveMz = false, haveIntensity = false;
    std::string problem;  // the first reason the peaks cannot be delivered
    bool tooLarge = false;  // an array holds more peaks than a spectrum may: passed over
    ArrayState array;
};

constexpr unsigned kCid = 1, kHcd = 2, kEtd = 4, kEcd = 8, kPqd = 16;

std::uint64_t hashId(std::string_view s) {
    std::uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
    return h;
}

// Whole non-negative decimal number with optional surrounding white space; -1 when it is none.
std::int64_t parseCount(std::string_view s) {
    std::size_t i = 0, n = s.size();
    while (i < n && isCSpace(s[i])) ++i;
    while (n > i && isCSpace(s[n - 1])) --n;
    if (i == n) return -1;
    std::int64_t v = 0;
    for (; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9') return -1;
        if (v > (INT64_MAX - 9) / 10) return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

bool parseNumber(std::string_view raw, double& value) {
    return parseDouble(raw, value) > 0;
}

void problem(SpectrumState& st, std::string text) {
    if (st.problem.empty()) st.problem = std::move(text);
}

std::string formatted(const char* format, const std::string& id, const std::string& path, const char* detail) {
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
    r.finished = true;
    r.listChecked = true;
    const bool readError = r.scanner.error == XmlError::input && r.input.status == InputStatus::readError;
    return readError ? MzmlReadResult::readError : MzmlReadResult::failed;
}

const MzmlParamGroup* findGroup(const MzmlInput& r, std::string_view id) {
    for (const MzmlParamGroup& g : r.groups)
        if (g.id == id) return &g;
    return nullptr;
}

// Decoded attribute `name` into `out`; false when absent.
bool attribute(std::string_view attributes, std::string_view name, std::string& out) {
    std::string_view raw;
    if (!findXmlAttribute(attributes, name, raw)) return false;
    if (raw.find('&') == std::string_view::npos) out.assign(raw);
    else decodeXmlEntities(raw, out);
    return true;
}

double timeFactor(std::uint32_t unit, bool& known) {
    known = true;
    switch (unit) {
    case 0:
    case kSecond:
    case kOldSecond: return 1;
    case kMinute:
    case kOldMinute: return 60;
    case kHour: return 3600;
    case kMillisecond: return 0.001;
    default: known = false; return 1;
    }
}

bool isCompressionName(std::string_view name) { return name.find("compression") != std::string_view::npos; }

void applyParam(SpectrumState& st, Ctx ctx, std::uint32_t acc, std::string_view value, std::uint32_t unit,
                std::string_view name) {
    double v = 0;
    switch (ctx) {
    case Ctx::spectrum:
    case Ctx::description:
        if (acc == kMsLevel) {
            std::int32_t level = 0;
            if (parseInt32(value, level) > 0 && parseInt32(value, level) == value.size()) {
                st.msLevel = level;
                st.haveMsLevel = true;
            } else if (st.badMsLevel.empty()) {
                st.badMsLevel = std::string(value.substr(0, 40));
            }
        } else if (acc == kMs1Spectrum) {
            st.ms1Type = true;
        } else if (acc == kProfileSpectrum) {
            st.profile = true;
        } else if (acc == kBasePeakMz && parseNumber(value, v)) {
            st.basePeakMz = v;
        } else if (acc == kBasePeakIntensity && parseNumber(value, v)) {
            st.basePeakIntensity = v;
        } else if (acc == kTotalIonCurrent && parseNumber(value, v)) {
            st.totalIonCurrent = v;
        }
        break;
    case Ctx::scan:
        if (acc == kScanStartTime && parseNumber(value, v)) {
            bool known;
            double f = timeFactor(unit, known);
            if (!known) problem(st, "scan start time has an unknown unit");
            st.retentionTime = v * f;
        } else if (acc == kIonInjectionTime && parseNumber(value, v)) {
            st.ionInjectionTime = unit == kSecond ? v * 1000 : v;
        }
        break;
    case Ctx::isolationWindow:
        if (acc == kIsolationTarget && parseNumber(value, v)) {
            st.targetMz = v;
            st.haveTargetMz = true;
        } else if (acc == ms(1000828) && parseNumber(value, v)) {
            st.isolationLower = v;
        } else if (acc == ms(1000829) && parseNumber(value, v)) {
            st.isolationUpper = v;
        }
        break;
    case Ctx::selectedIon:
        if (acc == kSelectedIonMz && parseNumber(value, v)) {
            st.selectedMz = v;
            st.haveSelectedMz = true;
        } else if (acc == kMzTerm && parseNumber(value, v)) {
            st.oldStyleMz = v;
            st.haveOldStyleMz = true;
        } else if (acc == kChargeState) {
            std::int32_t z = 0;
            if (parseInt32(value, z) > 0) st.charge = z;
        } else if (acc == ms(1000042) && parseNumber(value, v)) {
            st.precursorIntensity = v;
        }
        break;
    case Ctx::activation:
        switch (acc) {
        case ms(1000133):
        case ms(1002472):
        case ms(1000433): st.dissociation |= kCid; break;
        case ms(1000422):
        case ms(1002481): st.dissociation |= kHcd; break;
        case ms(1000598):
        case ms(1002631): st.dissociation |= kEtd; break;
        case ms(1000250): st.dissociation |= kEcd; break;
        case ms(1000599): st.dissociation |= kPqd; break;
        default: break;
        }
        break;
    case Ctx::array: {
        ArrayState& a = st.array;
        switch (acc) {
        case kMzArray: a.kind = ArrayKind::mz; break;
        case kIntensityArray: a.kind = ArrayKind::intensity; break;
        case kFloat32:
        case kFloat64:
        case kInt32:
        case kInt64:
        case kFloat16:
        case kAsciiString: a.dataType = acc; break;
        case kNoCompression: break;
        case kZlib: a.zlib = true; break;
        case kNumpressLinear: a.numpress = Numpress::linear; ++a.numpressTerms; break;
        case kNumpressPic: a.numpress = Numpress::pic; ++a.numpressTerms; break;
        case kNumpressSlof: a.numpress = Numpress::slof; ++a.numpressTerms; break;
        case kNumpressLinearZlib: a.numpress = Numpress::linear; a.zlib = true; ++a.numpressTerms; break;
        case kNumpressPicZlib: a.numpress = Numpress::pic; a.zlib = true; ++a.numpressTerms; break;
        case kNumpressSlofZlib: a.numpress = Numpress::slof; a.zlib = true; ++a.numpressTerms; break;
        default:
            // A compression this reader does not know (newer vocabularies add
            // some) makes the array unreadable; other unknown terms are notes.
            if (isCompressionName(name) && a.unknownCompression == 0) {
                a.unknownCompression = acc;
                a.unknownName.assign(name);
            }
            break;
        }
        break;
    }
    default: break;
    }
}

// One cvParam tag: accession, value, unit and name attributes.
struct CvParamView {
    std::uint32_t accession = 0;
    std::uint32_t unit = 0;
    std::string_view value, name;
};

CvParamView readCvParam(std::string_view attributes) {
    CvParamView p;
    std::string_view name, value;
    while (nextXmlAttribute(attributes, name, value)) {
        if (name == "accession") p.accession = accessionCode(value);
        else if (name == "value") p.value = value;
        else if (name == "unitAccession") p.unit = accessionCode(value);
        else if (name == "name") p.name = value;
    }
    return p;
}

void applyGroup(const MzmlInput& r, SpectrumState& st, Ctx ctx, std::string_view attributes, std::string& scratch) {
    if (!attribute(attributes, "ref", scratch)) return;
    const MzmlParamGroup* g = findGroup(r, scratch);
    if (!g) {
        problem(st, "it refers to the unknown param group \"" + scratch + "\"");
        return;
    }
    for (const MzmlParam& p : g->params) applyParam(st, ctx, p.accession, p.value, p.unit, p.name);
}

// The context of a child element `name` of an element of context `parent`.
Ctx childContext(SpectrumState& st, Ctx parent, std::string_view name) {
    switch (parent) {
    case Ctx::spectrum:
        if (name == "scanList") return Ctx::scanList;
        if (name == "precursorList") return Ctx::precursorList;
        if (name == "binaryDataArrayList") return Ctx::arrayList;
        if (name == "spectrumDescription") return Ctx::description;
        return Ctx::other;
    case Ctx::description:
        if (name == "scan") return ++st.scans == 1 ? Ctx::scan : Ctx::other;
        if (name == "scanList") return Ctx::scanList;
        if (name == "precursorList") return Ctx::precursorList;
        return Ctx::other;
    case Ctx::scanList:
        if (name == "scan") return ++st.scans == 1 ? Ctx::scan : Ctx::other;
        return Ctx::other;
    case Ctx::precursorList:
        if (name == "precursor") return ++st.precursors == 1 ? Ctx::precursor : Ctx::other;
        return Ctx::other;
    case Ctx::precursor:
        if (name == "isolationWindow") return Ctx::isolationWindow;
        if (name == "selectedIonList") return Ctx::selectedIonList;
        if (name == "activation") return Ctx::activation;
        return Ctx::other;
    case Ctx::selectedIonList:
        if (name == "selectedIon") return ++st.selectedIons == 1 ? Ctx::selectedIon : Ctx::other;
        return Ctx::other;
    case Ctx::arrayList:
        if (name == "binaryDataArray") return Ctx::array;
        return Ctx::other;
    case Ctx::array:
        if (name == "binary") return Ctx::binary;
        return Ctx::other;
    default: return Ctx::other;
    }
}

int kindLevel(const SpectrumState& st) {
    if (st.haveMsLevel) return st.msLevel;
    return st.ms1Type ? 1 : 0;
}

ScanKind kindOfLevel(int level) {
    switch (level) {
    case 1: return ScanKind::MS1;
    case 2: return ScanKind::MS2;
    case 3: return ScanKind::MS3;
    default: return ScanKind::NotSet;
    }
}

bool wholeNumber(std::string_view s, std::int32_t& value) {
    if (s.empty() || s.size() > 10) return false;
    std::int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v <= 0 || v > INT32_MAX) return false;
    value = std::int32_t(v);
    return true;
}

// The scan number of a spectrum by its id (see MzmlReader.h); never 0.
std::int32_t scanNumberOf(const MzmlInput& r, const SpectrumState& st) {
    if (!r.ordinalScanNumbers) {
        std::string_view id = st.id;
        std::string_view lastValue;
        bool haveLast = false;
        std::size_t i = 0;
        while (i < id.size()) {
            while (i < id.size() && isCSpace(id[i])) ++i;
            std::size_t start = i;
            while (i < id.size() && !isCSpace(id[i])) ++i;
            std::string_view pair = id.substr(start, i - start);
            std::size_t eq = pair.find('=');
            if (eq == std::string_view::npos) {
                haveLast = false;
                continue;
            }
            std::int32_t n;
            if (pair.substr(0, eq) == "scan" && wholeNumber(pair.substr(eq + 1), n)) return n;
            lastValue = pair.substr(eq + 1);
            haveLast = true;
        }
        std::int32_t n;
        if (haveLast && wholeNumber(lastValue, n)) return n;
    }
    std::int64_t index = st.index >= 0 ? st.index : r.spectraRead - 1;
    return index + 1 > INT32_MAX ? INT32_MAX : std::int32_t(index + 1);
}

// Width in bytes of one value of a plain array, 0 for types not read.
std::size_t valueWidth(std::uint32_t dataType) {
    switch (dataType) {
    case kFloat32:
    case kInt32: return 4;
    case kFloat64:
    case kInt64: return 8;
    default: return 0;
    }
}

template <typename T>
T loadLittle(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) {
        auto* b = reinterpret_cast<std::uint8_t*>(&v);
        std::reverse(b, b + sizeof v);
    }
    return v;
}

// Inflates `in` (zlib framing, or gzip) into `out`, at most `limit` bytes; the
// stream's checksum is verified. ISA-L inflates about twice as fast as zlib.
const char* inflateArray(MzmlInput& r, const std::vector<std::uint8_t>& in, std::size_t limit,
                         std::vector<std::uint8_t>& out) {
    if (!r.inflater) r.inflater.reset(new MzmlInflater);
    inflate_state& z = r.inflater->state;
    isal_inflate_init(&z);
    z.crc_flag = in.size() >= 2 && in[0] == 0x1f && in[1] == 0x8b ? ISAL_GZIP : ISAL_ZLIB;
    z.next_in = const_cast<std::uint8_t*>(in.data());
    z.avail_in = std::uint32_t(in.size());
    out.resize(std::min(limit + 1, std::max<std::size_t>(in.size() * 4, 4096)));
    std::size_t produced = 0;
    for (;;) {
        z.next_out = out.data() + produced;
        z.avail_out = std::uint32_t(std::min<std::size_t>(out.size() - produced, 1u << 30));
        std::size_t room = z.avail_out;
        int rc = isal_inflate(&z);
        produced += room - z.avail_out;
        if (produced > limit) return "the zlib data inflates to more values than the spectrum declares";
        if (rc < 0) return "the zlib data is corrupt";
        if (z.block_state == ISAL_BLOCK_FINISH) break;
        if (z.avail_out == 0) {
            out.resize(std::min(limit + 1, out.size() * 2));
            continue;
        }
        return z.avail_in == 0 ? "the zlib data ends early" : "the zlib data is corrupt";
    }
    out.resize(produced);
    return nullptr;
}

// The failure of an array that holds more values than a spectrum may.
const std::string kTooManyPeaks = "it holds more than the " + std::to_string(kMaxSpectrumPeaks) +
                                  " peaks a spectrum may hold";

// Turns one decoded (base64) array into values; a message text on failure.
std::string convertArray(MzmlInput& r, const SpectrumState& st, const ArrayState& a, std::vector<std::uint8_t>& bytes,
                         std::vector<double>& values) {
    values.clear();
    if (r.base64.status != Base64Status::ok) return "its base64 text is broken";
    if (a.encodedLength == -2) return "its encodedLength is no number";
    if (a.encodedLength >= 0 && std::uint64_t(a.encodedLength) != r.base64.characters)
        return "its encodedLength " + std::to_string(a.encodedLength) + " does not match the " +
               std::to_string(r.base64.characters) + " characters of its base64 text";
    if (a.unknownCompression)
        return "unsupported compression MS:" + std::to_string(a.unknownCompression - kMsTerm) + " (" + a.unknownName +
               ")";
    if (a.numpressTerms > 1) return "it names more than one Numpress codec";
    std::size_t width = valueWidth(a.dataType);
    if (a.numpress == Numpress::none) {
        if (a.dataType == 0) return "it names no data type";
        if (width == 0) return "unsupported data type MS:" + std::to_string(a.dataType - kMsTerm);
    }
    std::int64_t expected = a.arrayLength >= 0 ? a.arrayLength : st.defaultArrayLength;
    if (expected > std::int64_t(kMaxSpectrumPeaks)) return kTooManyPeaks;
    const std::vector<std::uint8_t>* data = &bytes;
    if (a.zlib) {
        // zlib cannot expand more than about 1032 to 1; the declared count may
        // lie; and no array may inflate beyond what a spectrum may hold.
        const std::size_t cap = a.numpress == Numpress::none ? kMaxSpectrumPeaks * (width ? width : 8)
                                                              : numpressBytesBound(kMaxSpectrumPeaks);
        std::size_t limit = std::min(bytes.size() * 1032 + 1024, cap);
        if (expected >= 0) {
            std::uint64_t e = std::uint64_t(expected);
            std::uint64_t need = a.numpress == Numpress::none ? e * width : numpressBytesBound(std::size_t(e));
            if (need < limit) limit = std::size_t(need);
        }
        if (const char* failure = inflateArray(r, bytes, limit, r.inflated))
            return limit == cap && expected < 0 && r.inflated.size() > limit ? kTooManyPeaks : failure;
        data = &r.inflated;
    }
    const std::uint8_t* p = data->data();
    std::size_t size = data->size();
    NumpressStatus status = NumpressStatus::ok;
    switch (a.numpress) {
    case Numpress::linear: status = decodeNumpressLinear(p, size, values); break;
    case Numpress::pic: status = decodeNumpressPic(p, size, values); break;
    case Numpress::slof: status = decodeNumpressSlof(p, size, values); break;
    case Numpress::none: {
        if (size % width != 0)
            return std::to_string(size) + " bytes are no whole number of " + std::to_string(width) + "-byte values";
        std::size_t n = size / width;
        values.resize(n);
        double* out = values.data();
        switch (a.dataType) {
        case kFloat64:
            for (std::size_t i = 0; i < n; ++i) out[i] = loadLittle<double>(p + 8 * i);
            break;
        case kFloat32:
            for (std::size_t i = 0; i < n; ++i) out[i] = loadLittle<float>(p + 4 * i);
            break;
        case kInt32:
            for (std::size_t i = 0; i < n; ++i) out[i] = double(loadLittle<std::int32_t>(p + 4 * i));
            break;
        default:
            for (std::size_t i = 0; i < n; ++i) out[i] = double(loadLittle<std::int64_t>(p + 8 * i));
            break;
        }
        break;
    }
    }
    if (status == NumpressStatus::badFixedPoint) return "its Numpress scale factor is impossible";
    if (status != NumpressStatus::ok) return "its Numpress data is broken";
    if (expected >= 0 && std::uint64_t(expected) != values.size())
        return "it holds " + std::to_string(values.size()) + " values where " + std::to_string(expected) +
               " are declared";
    return {};
}

void beginArray(SpectrumState& st, std::string_view attributes) {
    ArrayState& a = st.array;
    a = ArrayState{};
    std::string_view v;
    if (findXmlAttribute(attributes, "encodedLength", v)) {
        a.encodedLength = parseCount(v);
        if (a.encodedLength < 0) a.encodedLength = -2;
    }
    if (findXmlAttribute(attributes, "arrayLength", v)) a.arrayLength = parseCount(v);
}

void beginBinary(MzmlInput& r, SpectrumState& st) {
    ArrayState& a = st.array;
    a.decoding = false;
    if (a.kind == ArrayKind::mz || a.kind == ArrayKind::intensity) {
        bool mz = a.kind == ArrayKind::mz;
        if (mz ? st.haveMz : st.haveIntensity) {
            problem(st, mz ? "it holds two m/z arrays" : "it holds two intensity arrays");
            return;
        }
        (mz ? r.mzBytes : r.intensityBytes).clear();
        r.base64 = Base64Stream{};
        a.decoding = true;
        r.scanner.wantText = true;
    }
}

void endBinary(MzmlInput& r, SpectrumState& st) {
    ArrayState& a = st.array;
    r.scanner.wantText = false;
    if (!a.decoding) return;
    a.decoding = false;
    a.decoded = true;
    finishBase64(r.base64, a.kind == ArrayKind::mz ? r.mzBytes : r.intensityBytes);
}

void endArray(MzmlInput& r, SpectrumState& st) {
    ArrayState& a = st.array;
    if (!a.decoded) return;
    bool mz = a.kind == ArrayKind::mz;
    (mz ? st.haveMz : st.haveIntensity) = true;
    std::string failure =
        convertArray(r, st, a, mz ? r.mzBytes : r.intensityBytes, mz ? r.mzValues : r.intensityValues);
    if (failure == kTooManyPeaks) st.tooLarge = true;
    else if (!failure.empty()) problem(st, std::string(mz ? "its m/z array: " : "its intensity array: ") + failure);
}

void fillRecord(MzmlInput& r, SpectrumState& st, std::int32_t scanNumber, ScanSpectrum& record) {
    int level = kindLevel(st);
    record.msLevel = level;
    record.scanKind = kindOfLevel(level);
    record.startScan = record.endScan = scanNumber;
    record.retentionTime = float(st.retentionTime);
    record.profile = st.profile;
    double precursor = st.haveSelectedMz ? st.selectedMz
                       : st.haveOldStyleMz ? st.oldStyleMz
                       : st.haveTargetMz   ? st.targetMz
                                           : 0;
    if (level > 1) record.precursorMz = precursor;
    if (st.charge > 0) record.addChargeState(st.charge, precursor * st.charge - (st.charge - 1) * kProtonMass);
    unsigned d = st.dissociation;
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
            problem(st, st.haveMz ? "it has an m/z array but no intensity array"
                                  : "it has an intensity array but no m/z array");
        else if (!st.haveMz && st.defaultArrayLength > 0)
            problem(st, "it declares " + std::to_string(st.defaultArrayLength) + " peaks but has no arrays");
        else if (st.haveMz && r.mzValues.size() != r.intensityValues.size())
            problem(st, "its m/z and intensity arrays differ in length (" + std::to_string(r.mzValues.size()) +
                            " and " + std::to_string(r.intensityValues.size()) + ")");
    }
    if (!st.problem.empty()) {
        spectrumMessage(r, kSpectrumProblem, st.id, st.problem.c_str());
        return;
    }
    if (!st.haveMz) return;
    std::size_t n = r.mzValues.size();
    record.peaks.resize(n);
    const double* mz = r.mzValues.data();
    const double* in = r.intensityValues.data();
    PeakPoint* out = record.peaks.data();
    for (std::size_t i = 0; i < n; ++i) out[i] = PeakPoint{mz[i], float(in[i])};
}

// Seeks past an unwanted spectrum to the index entry that follows it, when
// that entry lands on the start tag of the next spectrum (id and index
// checked). True when `r.token` now holds that start tag. A wrong entry drops
// the index for the rest of the file.
bool jumpByIndex(MzmlInput& r, const SpectrumState& st) {
    if (r.index.empty() || st.index < 0) return false;
    while (r.indexCursor < r.index.size() && r.index[r.indexCursor].offset <= st.offset) ++r.indexCursor;
    if (r.indexCursor == r.index.size()) return false;
    const MzmlIndexEntry entry = r.index[r.indexCursor];
    std::int64_t resume = xmlPosition(r.scanner);
    bool landed = false;
    if (entry.offset >= resume && seekXmlScanner(r.scanner, entry.offset) && nextXmlToken(r.scanner, r.token) &&
        r.token.kind == XmlTokenKind::startTag && r.token.name == "spectrum" && r.token.offset == entry.offset) {
        std::string_view v;
        if (findXmlAttribute(r.token.attributes, "index", v) && parseCount(v) == st.index + 1 &&
            attribute(r.token.attributes, "id", r.text) && hashId(r.text) == entry.idHash)
            landed = true;
    }
    if (landed) {
        r.pendingSpectrum = true;
        return true;
    }
    char text[4096];
    std::snprintf(text, sizeof text, kIndexUnusable, r.path.c_str());
    r.log->warning(r.path, text);
    r.index.clear();
    r.index.shrink_to_fit();
    if (!seekXmlScanner(r.scanner, resume)) r.scanner.error = XmlError::input;
    return false;
}

enum class Outcome { delivered, passed, failed };

// Reads the spectrum whose start tag is `r.token`.
Outcome readSpectrumElement(MzmlInput& r, const std::vector<ScanKind>& filter, ScanSpectrum& record) {
    SpectrumState st;
    st.offset = r.token.offset;
    std::string_view attrs = r.token.attributes;
    attribute(attrs, "id", st.id);
    std::string_view v;
    if (findXmlAttribute(attrs, "index", v)) st.index = parseCount(v);
    if (findXmlAttribute(attrs, "defaultArrayLength", v)) {
        st.defaultArrayLength = parseCount(v);
        if (st.defaultArrayLength < 0) problem(st, "its defaultArrayLength is no number");
    }
    ++r.spectraRead;
    bool selfClosing = r.token.selfClosing;

    std::vector<Ctx> stack;
    std::size_t deeper = 0;  // levels below kMaxDepth, counted only
    constexpr std::size_t kMaxDepth = 64;
    bool decided = false, wanted = false, skipping = false;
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
                problem(st, "it has no end tag");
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
            problem(st, "it has no end tag");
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
        if (t.name == "cvParam") {
            CvParamView p = readCvParam(t.attributes);
            applyParam(st, parent, p.accession, p.value, p.unit, p.name);
            ctx = Ctx::other;
        } else if (t.name == "referenceableParamGroupRef") {
            applyGroup(r, st, parent, t.attributes, r.text);
            ctx = Ctx::other;
        } else {
            ctx = childContext(st, parent, t.name);
            if (ctx == Ctx::arrayList) {
                decide();
                if (!wanted) {
                    if (jumpByIndex(r, st)) break;
                    skipping = true;
                    continue;
                }
            } else if (ctx == Ctx::array) {
                beginArray(st, t.attributes);
            } else if (ctx == Ctx::binary) {
                beginBinary(r, st);
                if (t.selfClosing) endBinary(r, st);
            }
        }
        if (!t.selfClosing) stack.push_back(ctx);
        else if (ctx == Ctx::array) endArray(r, st);
    }
    r.scanner.wantText = false;

    std::int32_t scanNumber = scanNumberOf(r, st);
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

// Reads the spectrum index of an indexedmzML file: the offset named at its
// end must land on "<indexList", and every entry must be a whole number
// inside the file; anything else leaves no index.
void loadIndex(MzmlInput& r) {
    ByteSource& in = r.input;
    std::int64_t size = in.rawSize;
    if (in.gzip || size < 32) return;
    std::size_t tailSize = std::size_t(std::min<std::int64_t>(size, 4096));
    std::string tail(tailSize, '\0');
    if (!readByteSourceAt(in, size - std::int64_t(tailSize), reinterpret_cast<std::uint8_t*>(tail.data()), tailSize))
        return;
    std::size_t at = tail.rfind("<indexListOffset>");
    if (at == std::string::npos) return;
    std::size_t close = tail.find("</indexListOffset>", at);
    bool usable = false;
    std::int64_t listOffset = -1;
    if (close != std::string::npos)
        listOffset = parseCount(std::string_view(tail).substr(at + 17, close - at - 17));
    // One writer points at the line end before "<indexList": white space is
    // allowed there; the spectrum offsets themselves are checked exactly.
    std::uint8_t head[75];
    std::size_t lead = 0;
    if (listOffset >= 0 && listOffset < size && size - listOffset >= 11) {
        std::size_t n = std::size_t(std::min<std::int64_t>(75, size - listOffset));
        if (!readByteSourceAt(in, listOffset, head, n)) n = 0;
        while (lead < n && lead < 64 && isCSpace(char(head[lead]))) ++lead;
        if (lead + 11 > n) listOffset = -1;
        else listOffset += std::int64_t(lead);
    } else {
        listOffset = -1;
    }
    if (listOffset >= 0 && std::memcmp(head + lead, "<indexList", 10) == 0 &&
        (head[lead + 10] == '>' || isCSpace(char(head[lead + 10])))) {
        XmlScanner sc;
        if (seekByteSource(in, listOffset)) {
            startXmlScanner(sc, in);
            sc.bufferStart = listOffset;
            bool inSpectrumIndex = false, inOffset = false, broken = false;
            std::uint64_t hash = 0;
            std::string number;
            XmlToken t;
            while (!broken && nextXmlToken(sc, t)) {
                if (t.kind == XmlTokenKind::text) {
                    if (inOffset) number.append(t.text);
                    if (number.size() > 64) broken = true;
                } else if (t.kind == XmlTokenKind::startTag) {
                    if (t.name == "index") {
                        inSpectrumIndex = attribute(t.attributes, "name", r.text) && r.text == "spectrum";
                    } else if (t.name == "offset" && inSpectrumIndex && !t.selfClosing) {
                        if (!attribute(t.attributes, "idRef", r.text)) broken = true;
                        hash = hashId(r.text);
                        number.clear();
                        inOffset = true;
                        sc.wantText = true;
                    }
                } else if (t.name == "offset" && inOffset) {
                    inOffset = false;
                    sc.wantText = false;
                    std::int64_t offset = parseCount(number);
                    if (offset < 0 || offset >= size) broken = true;
                    else r.index.push_back({offset, hash});
                } else if (t.name == "index") {
                    inSpectrumIndex = false;
                } else if (t.name == "indexList") {
                    usable = true;
                    break;
                }
            }
            if (broken) usable = false;
        }
    }
    if (usable) {
        std::sort(r.index.begin(), r.index.end(),
                  [](const MzmlIndexEntry& a, const MzmlIndexEntry& b) { return a.offset < b.offset; });
        for (std::size_t i = 1; i < r.index.size(); ++i)
            if (r.index[i].offset == r.index[i - 1].offset) usable = false;
    }
    if (!usable) {
        char text[4096];
        std::snprintf(text, sizeof text, kIndexUnusable, r.path.c_str());
        r.log->warning(r.path, text);
        r.index.clear();
        r.index.shrink_to_fit();
    }
}

// Reads from the start of the document to its spectrum list: the root must be
// mzML or indexedmzML; the nativeID format and the param groups are kept.
bool readHeader(MzmlInput& r) {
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
                if (findXmlAttribute(t.attributes, "count", count)) r.declaredSpectra = parseCount(count);
                if (t.selfClosing) r.finished = true;
                return true;
            }
            if (t.name == "spectrum") {
                r.inSpectrumList = true;
                r.pendingSpectrum = true;
                return true;
            }
            if (t.name == "sourceFile") inSourceFile = !t.selfClosing;
            else if (t.name == "referenceableParamGroup" && !t.selfClosing && r.groups.size() < kMaxGroups) {
                r.groups.emplace_back();
                group = &r.groups.back();
                attribute(t.attributes, "id", group->id);
            } else if (t.name == "cvParam") {
                CvParamView p = readCvParam(t.attributes);
                if (inSourceFile && (p.accession == kWatersId || p.accession == kWiffId || p.accession == kBrukerTdfId))
                    r.ordinalScanNumbers = true;
                groupBytes += 64 + p.value.size() + p.name.size();
                if (group && groupBytes <= kMaxGroupBytes)
                    group->params.push_back({p.accession, p.unit, std::string(p.value), std::string(p.name)});
            }
        } else if (t.kind == XmlTokenKind::endTag) {
            if (t.name == "sourceFile") inSourceFile = false;
            else if (t.name == "referenceableParamGroup") group = nullptr;
            else if (t.name == "run" || t.name == "mzML") {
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
    if (!r.input.gzip && !seekByteSource(r.input, 0)) return false;
    startXmlScanner(r.scanner, r.input);
    return readHeader(r);
}

}  // namespace

std::uint32_t accessionCode(std::string_view a) {
    std::uint32_t base;
    if (a.size() >= 4 && a.substr(0, 3) == "MS:") base = kMsTerm;
    else if (a.size() >= 4 && a.substr(0, 3) == "UO:") base = kUoTerm;
    else return 0;
    std::uint32_t n = 0;
    for (std::size_t i = 3; i < a.size(); ++i) {
        char c = a[i];
        if (c < '0' || c > '9' || i >= 11) return 0;
        n = n * 10 + std::uint32_t(c - '0');
    }
    return base + n;
}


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

MzmlReadResult readNextMzmlSpectrum(MzmlInput& r, const std::vector<ScanKind>& filter, ScanSpectrum& record) {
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
                    if (findXmlAttribute(t.attributes, "count", count)) r.declaredSpectra = parseCount(count);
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
        r.pendingSpectrum = false;
        switch (readSpectrumElement(r, filter, record)) {
        case Outcome::delivered: return MzmlReadResult::spectrum;
        case Outcome::failed: record.clear(); return r.lastFailure;
        case Outcome::passed: break;
        }
    }
    r.listChecked = true;
    return listEnded(r);
}

std::int32_t mzmlReadPercent(const MzmlInput& r) {
    if (r.input.rawSize <= 0) return 0;
    double p = double(r.input.rawPosition) / double(r.input.rawSize) * 100.0;
    return p >= 100 ? 100 : p <= 0 ? 0 : std::int32_t(p);
}
