#pragma once
// An open mzML run (plain, indexedmzML, or gzip-compressed) read one spectrum
// at a time, in file order, into ScanSpectrum records filled as the mzXML
// branch fills them:
//   - msLevel from "ms level" (MS:1000511; "MS1 spectrum" alone gives 1),
//     scanKind MS1/MS2/MS3 for levels 1/2/3, NotSet otherwise;
//   - startScan = endScan = the nativeID's "scan=" value, else the last
//     key=value of the id when it is a whole number, else spectrum index + 1
//     (always index + 1 for the Waters, WIFF and Bruker TDF nativeID formats,
//     whose ids hold no unique scan number); never 0;
//   - retentionTime in seconds from "scan start time" of the first scan
//     (minutes x 60; a value without a unit is taken as seconds);
//   - precursorMz from the first selected ion's m/z (else the isolation
//     window target), for MS levels above 1; one charge state when that ion's
//     charge z > 0, mass p*z - (z-1)*proton;
//   - activation from the dissociation terms of the first precursor;
//   - TIC, base peak m/z and intensity, ion injection time (ms) where given;
//   - peaks from the m/z and intensity arrays: 32/64-bit float or integer,
//     no compression, zlib, the three MS-Numpress codecs alone or followed by
//     zlib. Other arrays are passed over; spectra the kind filter does not
//     want are passed over without decoding any array.
// Param groups (referenceableParamGroupRef) are resolved wherever they are used.
//
// A spectrum that cannot be read whole (broken array, lengths that disagree,
// unknown encoding) is delivered without peaks after one error naming it in
// the reader's log; one whose MS level is no whole number, or that holds more
// than kMaxSpectrumPeaks peaks, is passed over and counted as not read. An
// input that fails or ends inside the spectrum list ends the reading with one
// line ("ERROR: Failure reading input file ..."), the run marked failed and
// the spectra of the list not read counted; a list that ends with fewer
// spectra than its count says (broken markup can hide whole spectra) gives
// one error and `failed`, the missing ones counted.
//
// Memory stays flat: one read buffer, the arrays of one spectrum, and for
// indexed plain files one 16-byte entry per spectrum of the index, used to seek
// past unwanted spectra and trusted only while every offset it gives lands on
// the start tag of the spectrum expected there.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/RunLog.h"
#include "mzml/Base64.h"
#include "base/ByteSource.h"
#include "mzml/XmlScanner.h"
#include "spectra/ScanSpectrum.h"

// Accessions as numbers: "MS:1000511" is kMsTerm + 1000511, "UO:0000010"
// kUoTerm + 10; 0 for anything else.
inline constexpr std::uint32_t kMsTerm = 100000000u;
inline constexpr std::uint32_t kUoTerm = 200000000u;
std::uint32_t accessionCode(std::string_view accession);

struct MzmlParam {
    std::uint32_t accession = 0;
    std::uint32_t unit = 0;
    std::string value;  // raw attribute text
    std::string name;
};

struct MzmlParamGroup {
    std::string id;
    std::vector<MzmlParam> params;
};

struct MzmlIndexEntry {
    std::int64_t offset = 0;   // position of the "<" of the spectrum's start tag
    std::uint64_t idHash = 0;  // hash of the spectrum's id (idRef)
};

// `failed`: damaged or cut input, reading stopped; `readError`: the system
// failed a read, reading stopped.
enum class MzmlReadResult { spectrum, end, failed, readError };

struct MzmlInflater;  // the inflate state of zlib-compressed arrays, kept for the next one
struct MzmlInflaterFree {
    void operator()(MzmlInflater* z) const;
};

struct MzmlInput {
    static constexpr int kMaxMessages = 20;

    std::string path;
    ByteSource input;
    XmlScanner scanner;
    XmlToken token;
    bool pendingSpectrum = false;  // `token` is a spectrum start tag not yet read
    bool inSpectrumList = false;
    bool finished = false;         // the spectrum list (or the input) ended

    std::vector<MzmlParamGroup> groups;
    bool ordinalScanNumbers = false;  // the nativeID format has no unique scan numbers

    std::vector<MzmlIndexEntry> index;  // sorted by offset; empty when absent or no longer trusted
    std::size_t indexCursor = 0;

    RunLog* log = &defaultRunLog();  // where the messages go
    std::int64_t declaredSpectra = -1;  // <spectrumList count>, -1 when absent
    bool listChecked = false;           // the end of the list has been accounted for
    std::int64_t spectraRead = 0;       // spectrum elements begun
    std::int32_t lastScanNumber = 0;
    bool warnedScanOrder = false;
    MzmlReadResult lastFailure{};  // of a spectrum that failed

    // Scratch kept between spectra so that reading allocates nothing once warm.
    Base64Stream base64;
    std::vector<std::uint8_t> mzBytes, intensityBytes, inflated;
    std::vector<double> mzValues, intensityValues;
    std::unique_ptr<MzmlInflater, MzmlInflaterFree> inflater;  // for zlib-compressed arrays
    std::string text;

    MzmlInput() = default;
    MzmlInput(const MzmlInput&) = delete;
    MzmlInput& operator=(const MzmlInput&) = delete;
};


// Opens a file (or a memory image standing in for one, named `path` in
// messages) and reads the document up to its spectrum list. False, with no
// message, when it cannot be opened or is no mzML document.
[[nodiscard]] bool openMzmlFile(MzmlInput& reader, const char* path);
[[nodiscard]] bool openMzmlMemory(MzmlInput& reader, const std::uint8_t* data, std::size_t size,
                                        const char* name);
// Delivers the next spectrum whose kind `kindFilter` holds (an empty filter
// holds every kind). `record` is cleared first and stays cleared unless the
// result is `spectrum`. `failed` has printed its message.
MzmlReadResult readNextMzmlSpectrum(MzmlInput& reader, const std::vector<ScanKind>& kindFilter,
                                    ScanSpectrum& record);
// How far the file has been read, 0..100 (compressed bytes for gzip input).
std::int32_t mzmlReadPercent(const MzmlInput& reader);
