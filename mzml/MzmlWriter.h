#pragma once
// Indexed mzML 1.1.0 output, written in one streaming pass: create, append
// spectra one by one (they are formatted into a buffer that goes to the file
// in large pieces), finish. Finishing writes the spectrum index, its offset
// and the SHA-1 checksum of every byte before the checksum's value. A
// `.mzML.gz` file is the same text as one gzip stream; offsets and checksum
// are those of the uncompressed text, as the format defines them.
//
// Two values are only known at the end: the number of spectra (an attribute
// near the top of the file) and therefore the checksum. The header reserves
// room for the number, which finishing fills in (kept as raw bytes of a
// stored deflate block when gzipped), and the checksum is then computed by
// reading the file back once.
//
// Memory is bounded by the output buffer and one spectrum's arrays; the index
// entries go to a temporary file once they grow large.
//
// The header is indented for people who read it; spectra and index entries,
// nearly every byte of a file, are not, and cvParams without a value have
// no value attribute: a seventh fewer bytes to write and to hash.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/Sha1.h"
#include "spectra/ScanSpectrum.h"
#include "spectra/SpectrumFileFormat.h"

struct MzmlDeflater;  // one deflate stream (MzmlWriter.cpp)
struct MzmlCoders;    // the coders of the pool's workers (MzmlWriter.cpp)
struct WorkerPool;    // base/WorkerPool.h

// What the file header says about the run the spectra come from.
struct MzmlRunSource {
    std::string dataPath;  // the data file as it was named
    SpectrumFileFormat format = SpectrumFileFormat::unrecognized;
    float secondsPerTimeUnit = 1;  // 60 when retention times are in minutes
    // Charge states are Tarvex's (one selected ion each, mass = (M+H)+);
    // otherwise they are the spectrum's own and stay with its precursor.
    bool assignedCharges = false;
    // SHA-1 of the data file (40 hex digits), or empty: finishing reads the
    // file to make it. The matching phase makes it once for both outputs,
    // from the bytes its reader reads.
    std::string dataSha1;
};

// SHA-1 of a whole file; empty when it cannot be read.
std::string fileSha1(const char* path);

struct MzmlWriter {
    MzmlRunSource source;
    std::string version = "1.26";  // of the writing software

    std::string path;
    bool gzip = false;
    std::FILE* fp = nullptr;
    int errorNumber = 0;  // errno of the first failure; nothing more is written after one
    bool headerWritten = false;
    bool indexed = true;  // false for a file without spectra, which cannot hold an index

    std::string out;                 // formatted text not yet written
    std::uint64_t position = 0;      // uncompressed bytes formatted so far
    std::uint64_t spectra = 0;       // spectra appended
    std::uint64_t countAt = 0;       // uncompressed offsets of the reserved spectrum count
    std::uint64_t dataSumAt = 0;     // and of the data file's checksum, both in the header
    std::uint64_t headerSize = 0;    // uncompressed bytes of the header
    std::string headerText;          // the header as written
    std::uint32_t bodyCrc = 0;       // CRC-32 of everything after the header (gzip)

    std::string index;               // "<offset ...>" lines not yet spilled
    std::FILE* indexSpill = nullptr; // older index lines
    std::size_t indexSpillSize = std::size_t(4) << 20;  // index text held in memory before a spill
    MzmlDeflater* arrays = nullptr;  // compresses the peak arrays (zlib format)
    MzmlDeflater* stream = nullptr;  // the raw deflate stream of a gzipped file
    std::string values;              // one array's little-endian values
    std::string scratch;             // one array compressed
    // When set, appendMzmlSpectra formats spectra on the pool's threads, once
    // the codes are learnt; the bytes are those of one thread.
    WorkerPool* pool = nullptr;
    MzmlCoders* helpers = nullptr;
    bool finished = false;           // finishMzml has run

    MzmlWriter() = default;
    MzmlWriter(const MzmlWriter&) = delete;
    MzmlWriter& operator=(const MzmlWriter&) = delete;
    ~MzmlWriter();
};

// True for names ending in ".mzML" or ".mzML.gz", any case; `gzip` tells which.
bool isMzmlName(const char* path, bool& gzip);

// Creates (replaces) the file. False when it cannot be created (errorNumber),
// or is no regular file (ESPIPE): finishing goes back over what was written.
[[nodiscard]] bool createMzml(MzmlWriter& w, const char* path, bool gzip);
// Appends one spectrum. False once a write has failed.
[[nodiscard]] bool appendMzml(MzmlWriter& w, const ScanSpectrum& spectrum);
// Appends spectra in order and returns how many were taken: all of them
// unless a write failed. With `w.pool`, once the codes are learnt, the
// pool's workers format a batch while the caller goes on: the records are
// taken, and `spectra` gets back those of an earlier batch (whose text is
// out) or none; a failure in that work shows in the next call or in
// finishing.
std::size_t appendMzmlSpectra(MzmlWriter& w, std::vector<ScanSpectrum>& spectra);
// Writes the index and checksum and closes the file. False when anything
// failed since creation (errorNumber tells why). Later calls only return
// the same answer.
[[nodiscard]] bool finishMzml(MzmlWriter& w);
// Finishes both files (either may be null), at the same time when the pool
// has a worker: their checksums are most of the work.
void finishMzmlTogether(MzmlWriter* first, MzmlWriter* second, WorkerPool* pool);
