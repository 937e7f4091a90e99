#pragma once
// The reader front and the writing front: the one object through which
// spectrum files of every format are read, one ScanSpectrum per call, and
// through which they are written. It tells the format and hands each call to
// that format's module (a switch on SpectrumFileFormat); the format modules
// know nothing of it.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/ReadResult.h"
#include "base/RunLog.h"
#include "flat/WriteSettings.h"
#include "spectra/ScanSpectrum.h"
#include "spectra/SpectrumFileFormat.h"

struct FlatInput;  // flat/FlatInput.h
struct XmlInput;   // xmlrun/XmlInput.h
struct MzmlInput;  // mzml/MzmlInput.h
struct RawInput;   // rawfile/RawInput.h
struct ReadHash;   // base/ByteSource.h

// The formats whose spectra the front reads from a file (RAW aside, which
// needs the vendor component).
bool readableFormat(SpectrumFileFormat format);

// What a write of the writing front gave.
enum class WriteResult { written, failed, refused };

struct SpectrumFileReader {
    // Reading: the input of the format being read (at most one is open), the
    // kinds of scan wanted, and where the messages go.
    std::unique_ptr<FlatInput> flat;
    std::unique_ptr<XmlInput> xml;
    std::unique_ptr<MzmlInput> mzml;
    std::unique_ptr<RawInput> raw;  // always present; says whether the component exists
    KindFilter kindFilter;
    SpectrumFileFormat fileFormat = SpectrumFileFormat::unrecognized;
    RunLog* log = &defaultRunLog();  // where this reader's messages go
    std::string pendingPath;         // opened by open(), first read not yet made
    // When set, the SHA-1 of the data file is made from the bytes its reader
    // reads (see dataFileSha1).
    std::unique_ptr<ReadHash> dataHash;
    // Writing: what the flat writers are told.
    std::int32_t intensityPrecision = 1;
    std::int32_t mzPrecision = 4;
    bool mgfChargeBlocks = false;
    MgfAnnotation mgfAnnotation;  // the annotated MGF layout, when on
    // Output files that could not be created, written or appended to; this
    // writer writes nothing more to them.
    std::vector<std::string> failedOutputs;
    // The name that write errors give instead of the path written (which may
    // be a temporary file standing in for it); empty: the path itself.
    std::string outputName;

    SpectrumFileReader();
    ~SpectrumFileReader();
    SpectrumFileReader(const SpectrumFileReader&) = delete;
    SpectrumFileReader& operator=(const SpectrumFileReader&) = delete;

    // The format of a data file: by its name's extension (a final ".gz" in
    // any case is passed over: a gzip file is told by its first bytes when it
    // is read), else by its content: a binary file code, an XML root tag.
    SpectrumFileFormat detectFormat(const char* path);
    // As above; when the result is `unrecognized`, `reason` says why, for a
    // message (the documented console lines have been printed).
    SpectrumFileFormat detectFormat(const char* path, std::string& reason);
    // Detects the data file's format (into `format`) and opens it, so that a
    // file that cannot be read is known before any output is made. The
    // message naming the path and the reason has been logged unless the
    // result is `opened`. Spectra are then read with read(nullptr, ...).
    OpenResult open(const char* path, SpectrumFileFormat& format);
    // open() for the data file of a run: first makes sure the file can be
    // opened for reading at all and is no folder (a ".raw" or ".RAW" name
    // aside: the vendor component opens those), so that a missing file is
    // told by its system reason before anything is printed. That failure is
    // logged as "Cannot read the data file <path>: <reason>." and gives
    // `cannotOpen`.
    OpenResult openDataFile(const char* path, SpectrumFileFormat& format);
    // The SHA-1 (40 hex digits) of the data file `path` as it is now, empty
    // when it cannot be read; what dataHash holds of it is not read again.
    std::string dataFileSha1(const char* path);
    // Reads the next spectrum into `record`; a path (re)opens the input. The
    // record is left cleared unless a spectrum is delivered.
    ReadResult read(const char* path, ScanSpectrum& record, SpectrumFileFormat format);
    // read(), true when a spectrum was delivered.
    [[nodiscard]] bool readSpectrum(const char* path, ScanSpectrum& record, SpectrumFileFormat format) {
        return delivered(read(path, record, format));
    }
    // How far the input has been read, in percent; -1 when nothing is open.
    std::int32_t progressPercent() const;
    // The header lines of the flat file being read (text: those met so far);
    // empty for the other formats.
    const SpectrumFileHeader& header() const;
    std::int32_t headerCount() const;
    // From now on only spectra of `kind` are delivered.
    void setKindFilter(ScanKind kind);
    // True when the vendor component that reads RAW files is there.
    bool rawAvailable() const;

    // Writing front (front/WritingFront.cpp). `path` may be null (nothing happens, `written`). A write
    // error is logged (once per output; this writer then writes nothing more
    // to it) and gives `failed`; a format that cannot be written gives its
    // documented line on standard output and `refused`, the file untouched.
    WriteResult writeSpectrumFile(const char* path, const SpectrumBatch& batch, SpectrumFileFormat format);
    WriteResult appendSpectra(const char* path, const SpectrumBatch& batch);
    // Appends in a format the caller already knows (the one it created the
    // file with), so that names the detection does not know still work.
    WriteResult appendSpectraAs(const char* path, const SpectrumBatch& batch, SpectrumFileFormat format);
};
