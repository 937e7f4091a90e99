#pragma once
// The controlled-vocabulary terms the mzML reader understands, as numbers:
// "MS:1000511" is kMsTerm + 1000511, "UO:0000010" kUoTerm + 10; and the
// cvParam tag that carries one.

#include <cstdint>
#include <string_view>

#include "mzml/XmlScanner.h"

inline constexpr std::uint32_t kMsTerm = 100000000u;
inline constexpr std::uint32_t kUoTerm = 200000000u;
// The number of an accession text; 0 for anything else.
std::uint32_t accessionCode(std::string_view accession);

constexpr std::uint32_t msTerm(std::uint32_t n) { return kMsTerm + n; }
constexpr std::uint32_t uoTerm(std::uint32_t n) { return kUoTerm + n; }

// Terms read from spectra.
inline constexpr std::uint32_t kMsLevel = msTerm(1000511), kMs1Spectrum = msTerm(1000579);
inline constexpr std::uint32_t kProfileSpectrum = msTerm(1000128);
inline constexpr std::uint32_t kBasePeakMz = msTerm(1000504), kBasePeakIntensity = msTerm(1000505), kTotalIonCurrent = msTerm(1000285);
inline constexpr std::uint32_t kScanStartTime = msTerm(1000016), kIonInjectionTime = msTerm(1000927);
inline constexpr std::uint32_t kSelectedIonMz = msTerm(1000744), kMzTerm = msTerm(1000040), kChargeState = msTerm(1000041);
inline constexpr std::uint32_t kIsolationTarget = msTerm(1000827);
inline constexpr std::uint32_t kMzArray = msTerm(1000514), kIntensityArray = msTerm(1000515);
inline constexpr std::uint32_t kFloat32 = msTerm(1000521), kFloat64 = msTerm(1000523), kInt32 = msTerm(1000519), kInt64 = msTerm(1000522);
inline constexpr std::uint32_t kFloat16 = msTerm(1000520), kAsciiString = msTerm(1001479);
inline constexpr std::uint32_t kZlib = msTerm(1000574), kNoCompression = msTerm(1000576);
inline constexpr std::uint32_t kNumpressLinear = msTerm(1002312), kNumpressPic = msTerm(1002313), kNumpressSlof = msTerm(1002314);
inline constexpr std::uint32_t kNumpressLinearZlib = msTerm(1002746), kNumpressPicZlib = msTerm(1002747),
                        kNumpressSlofZlib = msTerm(1002748);
// Time units.
inline constexpr std::uint32_t kSecond = uoTerm(10), kMinute = uoTerm(31), kHour = uoTerm(32), kMillisecond = uoTerm(28);
inline constexpr std::uint32_t kOldMinute = msTerm(1000038), kOldSecond = msTerm(1000039);
// nativeID formats whose ids carry no unique scan number.
inline constexpr std::uint32_t kWatersId = msTerm(1000769), kWiffId = msTerm(1000770), kBrukerTdfId = msTerm(1002818);

// Seconds per unit of a time value (0: no unit, taken as seconds); `known`
// false, and 1, for a unit that is no time unit this reader knows.
double timeFactor(std::uint32_t unit, bool& known);

// One cvParam tag: accession, value, unit and name attributes.
struct CvParamView {
    std::uint32_t accession = 0;
    std::uint32_t unit = 0;
    std::string_view value, name;
};

CvParamView readCvParam(std::string_view attributes);
// The same from a cvParam token, from its split attributes when it has them.
CvParamView readCvParam(const XmlToken& token);
