#include "front/SpectrumFileReader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "mzml/MzmlFormat.h"
#include "mzml/MzmlReader.h"
#include "rawfile/RawFileAccess.h"
#include "rawfile/RawReader.h"
#include "flat/BinaryFormat.h"
#include "flat/FlatInput.h"
#include "flat/TextFormat.h"
#include "xmlrun/XmlFormat.h"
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

inline bool isCSpaceChar(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// True when the first byte that is not white space opens XML markup.
bool startsWithMarkup(FlatInput& in) {
    std::size_t have = fillAtLeast(in, 512);
    for (std::size_t i = in.pos; i < in.pos + have; ++i) {
        if (isCSpaceChar(in.buf[i])) continue;
        return in.buf[i] == '<';
    }
    return false;
}

// Opens a flat data file and reads what precedes its first spectrum: nothing
// for the text formats (the text reader takes the header lines), the file
// code, the layout version and the 2048-byte header block for the binary
// ones, which are read as they are on disk (their counts are checked against
// the size of the file).
OpenResult openFlatFile(SpectrumFileReader& r, const char* path, bool binary) {
    r.file.reset();
    r.header.clear();
    r.headerCount = 0;
    auto in = std::make_unique<FlatInput>();
    if (!openFlatInput(*in, path, !binary)) {
        int err = errno;
        r.log->error(path, std::string("Cannot open file ") + path + ": " + std::strerror(err));
        return OpenResult::cannotOpen;
    }
    r.fileSize = in->source.rawSize;
    if (binary) {
        unsigned char head[8];
        char block[kHeaderLines * kHeaderLineSize];
        if (!readExact(*in, head, sizeof head) || !readExact(*in, block, sizeof block)) {
            if (in->readFailed && flatReadError(*in)) {
                r.log->error(path, std::string("Cannot read ") + path + ": " + inputFailureText(in->source) + ".");
                return OpenResult::cannotOpen;
            }
            r.log->error(path, std::string("The file ") + path + " ends inside its file header (" +
                                   std::to_string(in->source.rawSize) + " bytes, " +
                                   std::to_string(kBinaryFileHeaderSize) + " needed).");
            return OpenResult::unrecognized;
        }
        r.fileCode = loadInt32(head);
        r.fileVersion = loadInt32(head + 4);
        std::memcpy(r.header.lines, block, sizeof block);
        // Each slot is a terminated text; a file may hold 128 bytes without one.
        for (auto& line : r.header.lines) line[kHeaderLineSize - 1] = '\0';
    }
    r.file = std::move(in);
    return OpenResult::opened;
}

bool binaryFormat(SpectrumFileFormat f) {
    return f == SpectrumFileFormat::bms1 || f == SpectrumFileFormat::bms2 || f == SpectrumFileFormat::cms1 ||
           f == SpectrumFileFormat::cms2;
}

// The read of the text, binary and compressed formats.
ReadResult readFlatSpectrum(SpectrumFileReader& r, const char* path, ScanSpectrum& record, bool binary) {
    record.clear();
    if (path) {
        if (openFlatFile(r, path, binary) != OpenResult::opened) return ReadResult::damaged;
        r.fileFormat = r.detectFormat(path);
    } else if (!r.file) {
        return ReadResult::end;
    }
    record.scanKind = kindOfFormat(r.fileFormat);
    ReadResult result = binary ? readBinarySpectrum(r, record) : readTextSpectrum(r, record);
    if (result == ReadResult::spectrum) return result;
    record.clear();
    if (result != ReadResult::end) r.file.reset();  // reported once; nothing more is read from it
    return result;
}

bool endsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The path without a final ".gz" in any case: a compressed file is named
// for the format it holds.
std::string_view withoutGz(std::string_view p) {
    if (p.size() > 3 && p[p.size() - 3] == '.' && (p[p.size() - 2] | 0x20) == 'g' && (p[p.size() - 1] | 0x20) == 'z')
        return p.substr(0, p.size() - 3);
    return p;
}

const Extension* extensionOf(std::string_view p) {
    for (const Extension& e : kExtensions)
        if (endsWith(p, e.text)) return &e;
    for (const Extension& e : kExtensions)
        if (endsWith(withoutGz(p), e.text)) return &e;
    return nullptr;
}

// What the first bytes of a file (inflated when it is gzip) show, for a
// name that says nothing: an XML run, a QV results file, text spectrum
// lines, or nothing known. `reason` tells the user what was seen.
SpectrumFileFormat sniffContent(std::string_view head, std::string& reason) {
    auto has = [&](std::string_view tag) { return head.find(tag) != std::string_view::npos; };
    if (has("<mzML") || has("<indexedmzML")) return SpectrumFileFormat::mzML;
    if (has("<msRun")) return SpectrumFileFormat::mzXML;
    if (has("<mzData")) return SpectrumFileFormat::mzData;
    std::size_t i = 0;
    while (i < head.size() && isCSpaceChar(head[i])) ++i;
    std::string_view text = head.substr(i);
    if (text.substr(0, 2) == "S\t") {
        std::size_t nl = text.find('\n');
        std::string_view next = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (next.substr(0, 2) == "P\t") {
            reason = "it looks like a QV results file (S and P lines), which is the first of the four paths, not the "
                     "data file";
            return SpectrumFileFormat::unrecognized;
        }
    }
    if (text.substr(0, 2) == "H\t" || text.substr(0, 2) == "S\t") {
        reason = "it looks like a text spectrum file; give it the extension of its kind (.ms2, .ms1, .zs, .uzs)";
        return SpectrumFileFormat::unrecognized;
    }
    bool zeros = !head.empty() && head.find_first_not_of('\0') == std::string_view::npos;
    reason = zeros ? "its name has no known extension and it holds only zero bytes"
                   : "its name has no known extension and its content is no known format";
    return SpectrumFileFormat::unrecognized;
}

const char* notReadReason(SpectrumFileFormat f) {
    switch (f) {
    case SpectrumFileFormat::mgf: return "MGF is an output format; it cannot be read as a data file";
    case SpectrumFileFormat::msmat: return ".msmat files cannot be read as a data file";
    case SpectrumFileFormat::sqlite3: return ".sqlite3 files cannot be read as a data file";
    case SpectrumFileFormat::psm: return ".psm files cannot be read as a data file";
    default: return "its format cannot be read";
    }
}

}  // namespace

SpectrumFileReader::SpectrumFileReader() : raw(createRawAccess()) {}

SpectrumFileReader::~SpectrumFileReader() { closeXmlState(*this); }

bool SpectrumFileReader::rawAvailable() const { return raw->rawAvailable; }

SpectrumFileFormat SpectrumFileReader::detectFormat(const char* path) {
    std::string reason;
    return detectFormat(path, reason);
}

SpectrumFileFormat SpectrumFileReader::detectFormat(const char* path, std::string& reason) {
    reason.clear();
    if (!path) return SpectrumFileFormat::unrecognized;
    std::string_view p(path);
    if (const Extension* e = extensionOf(p)) {
        if (e->format == SpectrumFileFormat::raw && !raw->rawAvailable) {
            std::fputs(kRawNotSupported, stdout);
            reason = "RAW files cannot be read on this computer; convert it to mzML or mzXML first";
            return SpectrumFileFormat::unrecognized;
        }
        return e->format;
    }
    ByteSource in;
    if (!openByteSourcePlain(in, path)) {
        int err = errno;
        std::fputs(kCannotCheckFormat, stdout);
        reason = std::string("cannot open it to check its format: ") + std::strerror(err);
        return SpectrumFileFormat::unrecognized;
    }
    unsigned char head[8];
    std::size_t got = 0;
    while (got < sizeof head) {
        std::size_t n = readByteSource(in, head + got, sizeof head - got);
        if (n == 0) break;
        got += n;
    }
    if (in.status == InputStatus::readError) {
        reason = inputFailureText(in);
        return SpectrumFileFormat::unrecognized;
    }
    if (got == 0) {
        reason = "it is empty";
        return SpectrumFileFormat::unrecognized;
    }
    if (got == sizeof head) {
        fileVersion = loadInt32(head + 4);
        switch (loadInt32(head)) {
        case 1: return SpectrumFileFormat::bms1;
        case 2: return SpectrumFileFormat::cms1;
        case 3: return SpectrumFileFormat::bms2;
        case 4: return SpectrumFileFormat::cms2;
        default: break;
        }
    }
    // No file code: look into the (inflated) text.
    ByteSource text;
    std::string bytes(4096, '\0');
    std::size_t have = 0;
    if (openByteSource(text, path)) {
        while (have < bytes.size()) {
            std::size_t n = readByteSource(text, reinterpret_cast<std::uint8_t*>(bytes.data()) + have, bytes.size() - have);
            if (n == 0) break;
            have += n;
        }
    }
    bytes.resize(have);
    return sniffContent(bytes, reason);
}

OpenResult SpectrumFileReader::open(const char* path, SpectrumFileFormat& format) {
    pendingPath.clear();
    std::string reason;
    format = detectFormat(path, reason);
    if (format == SpectrumFileFormat::unrecognized) {
        log->error(path ? path : "", std::string("Cannot read the data file ") + (path ? path : "(none)") + ": " +
                                         reason + ".");
        return reason.rfind("cannot open", 0) == 0 ? OpenResult::cannotOpen : OpenResult::unrecognized;
    }
    fileFormat = format;
    switch (format) {
    case SpectrumFileFormat::bms1:
    case SpectrumFileFormat::bms2:
    case SpectrumFileFormat::cms1:
    case SpectrumFileFormat::cms2:
    case SpectrumFileFormat::ms1:
    case SpectrumFileFormat::ms2:
    case SpectrumFileFormat::uzs:
    case SpectrumFileFormat::zs: {
        bool binary = binaryFormat(format);
        compressed = format == SpectrumFileFormat::cms1 || format == SpectrumFileFormat::cms2;
        OpenResult opened = openFlatFile(*this, path, binary);
        if (opened != OpenResult::opened) return opened;
        if (file->source.rawSize == 0) {
            log->error(path, std::string("Cannot read the data file ") + path + ": it is empty.");
            file.reset();
            return OpenResult::unrecognized;
        }
        if (!binary && startsWithMarkup(*file)) {
            log->error(path, std::string("Cannot read the data file ") + path +
                                 ": its name says a text spectrum file, but it holds XML markup.");
            file.reset();
            return OpenResult::unrecognized;
        }
        fileFormat = format;
        return OpenResult::opened;
    }
    case SpectrumFileFormat::mzXML:
    case SpectrumFileFormat::mzData:
        return openXmlInput(*this, path);
    case SpectrumFileFormat::mzML:
        return openMzmlInput(*this, path);
    case SpectrumFileFormat::raw:
        pendingPath = path;
        return OpenResult::opened;
    default:
        log->error(path, std::string("Cannot read the data file ") + path + ": " + notReadReason(format) + ".");
        return OpenResult::unrecognized;
    }
}

ReadResult SpectrumFileReader::read(const char* path, ScanSpectrum& record, SpectrumFileFormat format) {
    if (!path && !pendingPath.empty()) {
        std::string first = std::move(pendingPath);
        pendingPath.clear();
        return readAny(first.c_str(), record, format);
    }
    pendingPath.clear();
    return readAny(path, record, format);
}

ReadResult SpectrumFileReader::readAny(const char* path, ScanSpectrum& record, SpectrumFileFormat format) {
    fileFormat = format;
    switch (format) {
    case SpectrumFileFormat::bms1:
    case SpectrumFileFormat::bms2:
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
        if (!raw->rawAvailable) return ReadResult::end;
        return readRawSpectrum(*this, path, record);
    default:
        return ReadResult::end;
    }
}

std::int32_t SpectrumFileReader::progressPercent() const {
    if (file) {
        if (fileSize <= 0) return 0;
        // gzip input: compressed bytes consumed against the compressed size.
        std::int64_t at = file->source.gzip ? file->source.rawPosition : flatPosition(*file);
        return std::int32_t(double(at) / double(fileSize) * 100.0);
    }
    if (xmlRun && xmlLastScan > 0) return std::int32_t(double(xmlCurrent) / double(xmlLastScan) * 100.0);
    if (mzml) return mzmlProgressPercent(*mzml);
    if (raw->rawOpen) return rawProgressPercent(*raw);
    return -1;
}

void SpectrumFileReader::setKindFilter(ScanKind kind) {
    kindFilter.clear();
    kindFilter.push_back(kind);
}
