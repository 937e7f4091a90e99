#pragma once
// The operations this system asks of a RAW file component. The vendor's
// component exists only where the vendor's software is installed; whoever
// creates a component fills these members, and the RAW reader knows nothing
// else about it. Every operation returns a result code, negative on failure,
// and hands its values back through its out-parameters.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// A trailer value of one scan as the component hands it over: nothing (the
// scan has no value under that label), a number, or text.
struct RawTrailerValue {
    enum class Kind : std::int32_t { empty, number, text };
    Kind kind = Kind::empty;
    double number = 0;
    std::string text;
};

// A trailer value read as a number: empty reads 0; text is read with strtod's
// rules (0 when it holds no number).
double trailerAsDouble(const RawTrailerValue& value);
// As trailerAsDouble, then taken as a 16-bit signed integer (truncated toward
// zero); a value outside that range, or not a number, reads 0.
std::int32_t trailerAsInt16(const RawTrailerValue& value);

// The scan header results the reader uses; the component's other header
// results are of no interest here.
struct RawScanHeader {
    double totalIonCurrent = 0;
    double basePeakMz = 0;
    double basePeakIntensity = 0;
};

struct RawComponent {
    // `status` 0: the file is open; any other value: it is not. `path` is the
    // whole path as the command line gave it (UTF-8 text).
    std::function<std::int32_t(std::string_view path, std::int32_t& status)> openFile;
    std::function<std::int32_t()> closeFile;
    // The reader always selects controller type 0, number 1.
    std::function<std::int32_t(std::int32_t type, std::int32_t number)> selectController;
    // Highest scan number of the open file; scans are numbered from 1.
    std::function<std::int32_t(std::int32_t& lastScan)> getLastScanNumber;
    std::function<std::int32_t(std::int32_t scan, std::string& text)> getFilterText;
    std::function<std::int32_t(std::int32_t scan, std::string_view label, RawTrailerValue& value)> getTrailerValue;
    std::function<std::int32_t(std::int32_t scan, RawScanHeader& header)> getScanHeaderValues;
    // In the unit the component reports; the reader does not convert it.
    std::function<std::int32_t(std::int32_t scan, double& retentionTime)> getRetentionTime;
    // The peaks of `scan` as (m/z, intensity) pairs in `values`, and the
    // number of pairs the component claims. The component may change `scan`;
    // the reader takes the scan number from it afterwards.
    std::function<std::int32_t(std::int32_t& scan, std::vector<double>& values, std::int32_t& pairCount)> getMassList;
};

// The first component call of a sequence that failed, if any.
struct RawCallStatus {
    const char* operation = nullptr;  // the failed operation's name; null when every call succeeded
    std::int32_t code = 0;            // its (negative) result code
    bool failed() const { return operation != nullptr; }
};

// True when every operation of the component is there.
bool componentComplete(const RawComponent& component);

// Fills `component`; true when a component could be created. The default
// factory has no component to give (this build has no vendor component) and
// always fails. Tests install a scripted one; an empty function restores the
// default. Every later createRawComponent uses the factory in place.
using RawComponentFactory = std::function<bool(RawComponent&)>;
void setRawComponentFactory(RawComponentFactory factory);

// Runs the current factory. True only when it succeeded and handed back a
// component with every operation; otherwise `component` is left empty.
bool createRawComponent(RawComponent& component);
