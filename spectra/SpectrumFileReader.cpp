/*
 * Works out a spectrum file's format from the end of its path or, failing that, its first eight
 * bytes, and passes each read to the reader for that format. open() only detects the format and
 * remembers the path; the next read() without a path opens that file, and later ones continue in
 * it. The text and binary formats share one route, which leaves the open file, its size and its
 * header in the SpectrumFileReader for the calls that follow. A false from any route reaches the
 * caller as ReadResult::end, whether the data ran out or something failed.
 */
#include "spectra/SpectrumFileReader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "mzml/MzmlBranch.h"
#include "mzml/MzmlReader.h"
#include "rawfile/RawFileAccess.h"
#include "rawfile/RawReader.h"
#include "spectra/BinaryFormat.h"
#include "spectra/FlatInput.h"
#include "spectra/RunStatus.h"
#include "spectra/TextFormat.h"
#include "xmlrun/XmlBranch.h"
#include "xmlrun/XmlRun.h"

namespace {

constexpr const char* kRawNotSupported =
    "Thermo RAW files not suppored on this computer. Please check for Xcalibur installation.\n";
constexpr const char* kCannotCheckFormat = "Error! Cannot open file to check file format.\n";

struct Extension {
    std::string_view text;
    SpectrumFileFormat format;
};

// In the order they are compared; the first that ends the path decides.
constexpr Extension kExtensions[] = {
    {".ms1", SpectrumFileFormat::ms1},         {".MS1", SpectrumFileFormat::ms1},
    {".ms2", SpectrumFileFormat::ms2},         {".MS2", SpectrumFileFormat::ms2},
    {".zs", SpectrumFileFormat::zs},           {".ZS", SpectrumFileFormat::zs},
    {".uzs", SpectrumFileFormat::uzs},         {".UZS", SpectrumFileFormat::uzs},
    {".msmat", SpectrumFileFormat::msmat},     {".MSMAT", SpectrumFileFormat::msmat},
    {".raw", SpectrumFileFormat::raw},         {".RAW", SpectrumFileFormat::raw},
    {".mzXML", SpectrumFileFormat::mzXML},     {".mzxml", SpectrumFileFormat::mzXML},
    {".MZXML", SpectrumFileFormat::mzXML},     {".mzData", SpectrumFileFormat::mzData},
    {".mzdata", SpectrumFileFormat::mzData},   {".MZDATA", SpectrumFileFormat::mzData},
    {".mzML", SpectrumFileFormat::mzML},       {".mzml", SpectrumFileFormat::mzML},
    {".MZML", SpectrumFileFormat::mzML},       {".mzML.gz", SpectrumFileFormat::mzML},
    {".mzml.gz", SpectrumFileFormat::mzML},    {".MZML.gz", SpectrumFileFormat::mzML},
    {".mgf", SpectrumFileFormat::mgf},         {".MGF", SpectrumFileFormat::mgf},
    {".sqlite3", SpectrumFileFormat::sqlite3}, {".SQlite3", SpectrumFileFormat::sqlite3},
    {".SQLite3", SpectrumFileFormat::sqlite3}, {".psm", SpectrumFileFormat::psm},
    {".PSM", SpectrumFileFormat::psm},
};

// Builds the number from bytes stored lowest first, whatever the byte order of the machine: 02 00
// 00 00 gives 2. The shifts are done unsigned so that a set top bit does not land in a signed
// type.
std::int32_t loadInt32(const unsigned char* p) {
    std::uint32_t v = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                      std::uint32_t(p[3]) << 24;
    return std::int32_t(v);
}

ScanKind kindOfFormat(SpectrumFileFormat f) {
    switch (f) {
    case SpectrumFileFormat::bms1:
    case SpectrumFileFormat::cms1:
    case SpectrumFileFormat::ms1:
        return ScanKind::MS1;
    case SpectrumFileFormat::bms2:
    case SpectrumFileFormat::cms2:
    case SpectrumFileFormat::ms2:
        return ScanKind::MS2;
    case SpectrumFileFormat::uzs:
        return ScanKind::UZS;
    case SpectrumFileFormat::zs:
        return ScanKind::ZS;
    default:
        return ScanKind::NotSet;
    }
}

std::int64_t sizeOfOpenFile(std::FILE* fp) {
    struct stat st {};
    // A size of 0 also stands for an unknown one; progressPercent then answers 0 and does not
    // divide by it.
    if (fstat(fileno(fp), &st) != 0) return 0;
    return std::int64_t(st.st_size);
}

// Opens a flat data file and reads what precedes its first spectrum: nothing
// for the text formats (the text reader takes the header lines), the file
// code, the layout version and the 2048-byte header block for the binary ones.
bool openFlatFile(SpectrumFileReader& r, const char* path, bool binary) {
    // The previous file and header go first, so after a failed open the reader holds no file and a
    // following read without a path returns false.
    r.file.reset();
    r.header.clear();
    r.headerCount = 0;
    auto in = std::make_unique<FlatInput>();
    if (!openFlatInput(*in, path)) {
        // errno is saved at once because the printing calls may change it.
        int err = errno;
        std::fprintf(stderr, "Error! Cannot open file %s: %s\n", path, std::strerror(err));
        noteRunFailure();
        return false;
    }
    r.fileSize = sizeOfOpenFile(in->fp);
    if (binary) {
        unsigned char head[8];
        char block[kHeaderLines * kHeaderLineSize];
        // Both parts are read into local buffers, so a file that ends early leaves the reader's
        // header cleared.
        if (!readExact(*in, head, sizeof head) || !readExact(*in, block, sizeof block)) {
            std::printf("Error! The file %s ends inside its file header.\n", path);
            noteRunFailure();
            return false;
        }
        r.fileCode = loadInt32(head);
        r.fileVersion = loadInt32(head + 4);
        std::memcpy(r.header.lines, block, sizeof block);
        // Each slot is a terminated text; a file may hold 128 bytes without one.
        for (auto& line : r.header.lines) line[kHeaderLineSize - 1] = '\0';
    }
    // Handed over only once the header is read, so a file held by the reader stands at its first
    // spectrum or beyond.
    r.file = std::move(in);
    return true;
}

// The read of the text, binary and compressed formats.
bool readFlatSpectrum(SpectrumFileReader& r, const char* path, ScanSpectrum& record, bool binary) {
    record.clear();
    if (path) {
        if (!openFlatFile(r, path, binary)) return false;
        // The format found from the path replaces the one the caller gave, and the scan kind below
        // follows it: a path ending in .zs gives ScanKind::ZS even if uzs was passed.
        r.fileFormat = r.detectFormat(path);
    } else if (!r.file) {
        return false;
    }
    record.scanKind = kindOfFormat(r.fileFormat);
    bool delivered = binary ? readBinarySpectrum(r, record) : readTextSpectrum(r, record);
    if (delivered) return true;
    // The caller gets an empty record, not a half-filled one. The end of the file and a failed
    // read both arrive here; only readFailed tells them apart.
    record.clear();
    if (r.file && r.file->readFailed) {
        std::fprintf(stderr, "Error! Cannot read file %s: %s\n", r.file->path.c_str(),
                     std::strerror(r.file->readErrno));
        noteRunFailure();
        r.file.reset();  // reported once; nothing more is read from it
    }
    return false;
}

}  // namespace

SpectrumFileReader::SpectrumFileReader() : raw(createRawAccess()) {}

// closeXmlState works on the whole reader, so it runs in the destructor body, while the members
// still exist.
SpectrumFileReader::~SpectrumFileReader() { closeXmlState(*this); }

bool SpectrumFileReader::rawAvailable() const { return raw->rawAvailable; }

// A known ending decides without the file being touched, so a missing run.ms1 still counts as ms1.
// Only a path with no known ending is opened, and only then is fileVersion set.
SpectrumFileFormat SpectrumFileReader::detectFormat(const char* path) {
    if (!path) return SpectrumFileFormat::unrecognized;
    std::string_view p(path);
    for (const Extension& e : kExtensions) {
        // The comparison is exact and includes the dot: run.uzs ends in "uzs", not ".zs", so the
        // earlier .zs entry does not take it. A spelling that is not in the table, such as .Ms1,
        // falls through to the check of the first bytes.
        if (p.size() < e.text.size() || p.substr(p.size() - e.text.size()) != e.text) continue;
        if (e.format == SpectrumFileFormat::raw && !raw->rawAvailable) {
            std::fputs(kRawNotSupported, stdout);
            return SpectrumFileFormat::unrecognized;
        }
        return e.format;
    }
    std::FILE* fp = std::fopen(path, "rb");
    struct stat st {};
    // On some platforms fopen succeeds on a directory, so that case is turned into a failed open
    // here.
    if (fp && fstat(fileno(fp), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(fp);
        fp = nullptr;
    }
    if (!fp) {
        std::fputs(kCannotCheckFormat, stdout);
        return SpectrumFileFormat::unrecognized;
    }
    unsigned char head[8];
    std::size_t got = std::fread(head, 1, sizeof head, fp);
    std::fclose(fp);
    if (got < sizeof head) return SpectrumFileFormat::unrecognized;
    fileVersion = loadInt32(head + 4);
    // The codes in the file are not the enum's numbers: code 3 means bms2, whose enum value is 1,
    // so a cast would not do.
    switch (loadInt32(head)) {
    case 1:
        return SpectrumFileFormat::bms1;
    case 2:
        return SpectrumFileFormat::cms1;
    case 3:
        return SpectrumFileFormat::bms2;
    case 4:
        return SpectrumFileFormat::cms2;
    default:
        return SpectrumFileFormat::unrecognized;
    }
}

OpenResult SpectrumFileReader::open(const char* path, SpectrumFileFormat& format) {
    format = detectFormat(path);
    // A null path is turned away here too, since detectFormat calls it unrecognized; pendingPath
    // is never assigned from null.
    if (format == SpectrumFileFormat::unrecognized) return OpenResult::unrecognized;
    pendingPath = path;
    return OpenResult::opened;
}

// After open("a.ms2"), the first read with a null path opens a.ms2 and the second continues in it.
// An explicit path drops the remembered one.
ReadResult SpectrumFileReader::read(const char* path, ScanSpectrum& record, SpectrumFileFormat format) {
    if (!path && !pendingPath.empty()) {
        std::string first = std::move(pendingPath);
        // A moved-from string has no guaranteed content, so it is emptied explicitly; otherwise
        // the next read could open the file again.
        pendingPath.clear();
        return readAny(first.c_str(), record, format) ? ReadResult::spectrum : ReadResult::end;
    }
    pendingPath.clear();
    return readAny(path, record, format) ? ReadResult::spectrum : ReadResult::end;
}

bool SpectrumFileReader::readAny(const char* path, ScanSpectrum& record, SpectrumFileFormat format) {
    fileFormat = format;
    switch (format) {
    case SpectrumFileFormat::bms1:
    case SpectrumFileFormat::bms2:
        // Both binary layouts go through the same reader, so this flag must be set before each
        // read to tell bms from cms.
        compressed = false;
        return readFlatSpectrum(*this, path, record, true);
    case SpectrumFileFormat::cms1:
    case SpectrumFileFormat::cms2:
        compressed = true;
        return readFlatSpectrum(*this, path, record, true);
    case SpectrumFileFormat::ms1:
    case SpectrumFileFormat::ms2:
    case SpectrumFileFormat::uzs:
    case SpectrumFileFormat::zs:
        return readFlatSpectrum(*this, path, record, false);
    case SpectrumFileFormat::mzXML:
    case SpectrumFileFormat::mzData:
        return readXmlSpectrum(*this, path, record);
    case SpectrumFileFormat::mzML:
        return readMzmlSpectrum(*this, path, record);
    case SpectrumFileFormat::raw:
        return raw->rawAvailable && readRawSpectrum(*this, path, record);
    // mgf, msmat, sqlite3 and psm can be detected by name but end here, with the record left as it
    // was.
    default:
        return false;
    }
}

// Checks the flat file first, then XML, mzML and raw, and gives -1 when none of them can answer.
// The fraction is cut, not rounded: position 512 of 2048 gives 25, and 99.9 gives 99.
std::int32_t SpectrumFileReader::progressPercent() const {
    if (file) {
        if (fileSize <= 0) return 0;
        return std::int32_t(double(flatPosition(*file)) / double(fileSize) * 100.0);
    }
    if (xmlRun && xmlLastScan > 0) return std::int32_t(double(xmlCurrent) / double(xmlLastScan) * 100.0);
    if (mzml) return mzmlProgressPercent(*mzml);
    if (raw->rawOpen) return rawProgressPercent(*raw);
    return -1;
}

void SpectrumFileReader::setKindFilter(ScanKind kind) {
    // Replaces earlier kinds, so the filter holds exactly one afterwards.
    kindFilter.clear();
    kindFilter.push_back(kind);
}
