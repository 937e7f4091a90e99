#pragma once
// The spectrum element being read, as the parts of the mzML reader (parameter
// contexts, arrays, scan numbering, index, document walk) share it, and the
// small attribute readers they all use.

#include <cstdint>
#include <string>
#include <string_view>

// Where a child element or a cvParam stands inside a spectrum element.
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

// Keeps the first reason why the peaks of `st` cannot be delivered.
inline void noteProblem(SpectrumState& st, std::string text) {
    if (st.problem.empty()) st.problem = std::move(text);
}

// FNV-1a hash of a spectrum id, as the index stores it.
std::uint64_t mzmlIdHash(std::string_view s);
// Whole non-negative decimal number with optional surrounding white space; -1 when it is none.
std::int64_t mzmlCount(std::string_view s);
// Decoded attribute `name` into `out`; false when absent.
bool mzmlAttribute(std::string_view attributes, std::string_view name, std::string& out);
// A raw attribute value with its entities decoded, into `out`.
void decodeMzmlAttribute(std::string_view raw, std::string& out);
