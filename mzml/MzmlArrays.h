#pragma once
// Binary data arrays of mzML spectra: base64 text decoded as it streams in,
// then zlib, MS-Numpress and the plain value types turned into the m/z and
// intensity values of the spectrum, every length checked.

#include <string>
#include <string_view>

#include "mzml/MzmlInput.h"
#include "mzml/MzmlSpectrum.h"

// The failure of an array that holds more values than a spectrum may: the
// spectrum is passed over rather than delivered without peaks.
extern const std::string kTooManyPeaks;

// A binaryDataArray start tag: its declared lengths.
void beginArray(SpectrumState& st, const XmlToken& tag);
// A binary start tag: the m/z or intensity array's base64 text is decoded
// from here on (a second array of a kind is a problem).
void beginBinary(MzmlInput& r, SpectrumState& st);
void endBinary(MzmlInput& r, SpectrumState& st);
// The end of a binaryDataArray: its bytes become values, or the spectrum
// gets a problem (or is too large).
void endArray(MzmlInput& r, SpectrumState& st);
