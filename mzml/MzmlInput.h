#pragma once
// An open mzML run being read: its byte source and XML scanner, the param
// groups and nativeID format of its header, its spectrum index, the
// accounting of its spectrum list and the scratch of the array decoder.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/RunLog.h"
#include "base/Base64.h"
#include "base/Inflate.h"
#include "base/ByteSource.h"
#include "mzml/MzmlSpectrum.h"
#include "mzml/XmlScanner.h"
#include "spectra/ScanSpectrum.h"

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
    Base64Decoder base64;
    std::vector<std::uint8_t> mzBytes, intensityBytes, inflated;
    std::vector<double> mzValues, intensityValues;
    ZlibInflaterHandle inflater;  // for zlib-compressed arrays
    std::string text;
    std::vector<Ctx> contexts;  // the open elements of the spectrum being read

    MzmlInput() = default;
    MzmlInput(const MzmlInput&) = delete;
    MzmlInput& operator=(const MzmlInput&) = delete;
};
