#pragma once
// An open mzML run (plain, indexedmzML, or gzip-compressed) read one spectrum
// at a time, in file order, into ScanSpectrum records filled as the mzXML
// reader fills them:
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

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mzml/MzmlInput.h"
#include "spectra/ScanSpectrum.h"

// Opens a file (or a memory image standing in for one, named `path` in
// messages) and reads the document up to its spectrum list. False, with no
// message, when it cannot be opened or is no mzML document.
[[nodiscard]] bool openMzmlFile(MzmlInput& in, const char* path);
[[nodiscard]] bool openMzmlMemory(MzmlInput& in, const std::uint8_t* data, std::size_t size, const char* name);
// Delivers the next spectrum whose kind `kindFilter` holds (an empty filter
// holds every kind). `record` is cleared first and stays cleared unless the
// result is `spectrum`. `failed` has printed its message.
MzmlReadResult readNextMzmlSpectrum(MzmlInput& in, const KindFilter& kindFilter, ScanSpectrum& record);
// How far the file has been read, 0..100 (compressed bytes for gzip input).
std::int32_t mzmlReadPercent(const MzmlInput& in);
