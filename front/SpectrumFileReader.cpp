/*
 * Works out the format of a spectrum file and reads its spectra one by one through the input
 * module for that format. A path's extension decides first; only when it says nothing are the
 * file's first bytes looked at. Opening leaves at most one of the flat, XML and mzML inputs set,
 * and later reads with a null path continue on it. RAW files differ: opening one only stores its
 * path, which the next read hands to the RAW component. Reads, progress and the header depend on
 * which input is held, so an input that is dropped ends the reading.
 */
#include "front/SpectrumFileReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "flat/FlatFormat.h"
#include "flat/FlatInput.h"
#include "mzml/MzmlFormat.h"
#include "mzml/MzmlInput.h"
#include "rawfile/RawInput.h"
#include "base/ByteOrder.h"
#include "rawfile/RawReader.h"
#include "xmlrun/XmlFormat.h"
#include "xmlrun/XmlInput.h"
#include "base/ByteSource.h"

namespace {

constexpr const char* kRawNotSupported =
    "Thermo RAW files not suppored on this computer. Please check for Xcalibur installation.\n";
constexpr const char* kCannotCheckFormat = "Error! Cannot open file to check file format.\n";

struct Extension {
    // Compared byte for byte, so each accepted spelling needs its own entry: ".ms2" and ".MS2" are
    // listed, while ".Ms2" matches nothing.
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

// The range from tab to carriage return also takes in line feed, vertical tab and form feed, and
// the result does not depend on the locale.
inline bool isCSpaceChar(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool endsWith(std::string_view s, std::string_view tail) {
    // The size test must come first: the subtraction is unsigned and would wrap for a string
    // shorter than the tail.
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The path without a final ".gz" in any case: a compressed file is named
// for the format it holds.
std::string_view withoutGz(std::string_view p) {
    // Setting bit 0x20 folds the letters to lower case, so "run.ms2.GZ" gives "run.ms2". A path
    // that is just ".gz" has size 3 and is left whole.
    if (p.size() > 3 && p[p.size() - 3] == '.' && (p[p.size() - 2] | 0x20) == 'g' && (p[p.size() - 1] | 0x20) == 'z')
        return p.substr(0, p.size() - 3);
    return p;
}

// Tries the full path against the whole table before trying it without ".gz". "a.mzML.gz" matches
// its own entry in the first pass; "a.ms2.gz" fails there and matches ".ms2" in the second.
// Returns null when neither pass finds an entry; otherwise the pointer is into the static table
// and stays valid.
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
    // The XML tags are searched for anywhere in the head, since a declaration or comments may
    // stand before the root element.
    auto has = [&](std::string_view tag) { return head.find(tag) != std::string_view::npos; };
    if (has("<mzML") || has("<indexedmzML")) return SpectrumFileFormat::mzML;
    if (has("<msRun")) return SpectrumFileFormat::mzXML;
    if (has("<mzData")) return SpectrumFileFormat::mzData;
    std::size_t i = 0;
    while (i < head.size() && isCSpaceChar(head[i])) ++i;
    std::string_view text = head.substr(i);
    // Tested before the general text case below, which would also accept a head that starts with
    // an S line. When the head holds no line end, `next` is empty and the general case decides.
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
    // The empty check is needed because a search in an empty string also finds no byte other than
    // NUL, and would report zero bytes that are not there.
    bool zeros = !head.empty() && head.find_first_not_of('\0') == std::string_view::npos;
    reason = zeros ? "its name has no known extension and it holds only zero bytes"
                   : "its name has no known extension and its content is no known format";
    return SpectrumFileFormat::unrecognized;
}

// Gives the end of the message built in openInput, which adds the full stop itself.
const char* notReadReason(SpectrumFileFormat f) {
    switch (f) {
    case SpectrumFileFormat::mgf: return "MGF is an output format; it cannot be read as a data file";
    case SpectrumFileFormat::msmat: return ".msmat files cannot be read as a data file";
    case SpectrumFileFormat::sqlite3: return ".sqlite3 files cannot be read as a data file";
    case SpectrumFileFormat::psm: return ".psm files cannot be read as a data file";
    default: return "its format cannot be read";
    }
}

// Opens the input of `format` in its module, closing whatever was open; a
// data file about to be read (`dataFile`) is also checked for content that
// cannot be read.
OpenResult openInput(SpectrumFileReader& r, const char* path, SpectrumFileFormat format, bool dataFile) {
    // All three are closed before the new one is opened, so a failed open leaves none behind and a
    // later read cannot go on with the former file.
    r.flat.reset();
    r.xml.reset();
    r.mzml.reset();
    // The hash is restarted in place, not replaced: the inputs get a plain pointer to this object,
    // which must stay valid while they read.
    if (r.dataHash) *r.dataHash = ReadHash();
    if (isFlatFormat(format)) {
        // Built in a local and moved to the reader only once the open and the content check have
        // both succeeded; on failure it is destroyed here and `r.flat` stays null.
        auto in = std::make_unique<FlatInput>();
        in->log = r.log;
        OpenResult opened = openFlat(*in, path, format);
        if (r.dataHash) in->source.readHash = r.dataHash.get();
        if (opened == OpenResult::opened && dataFile) opened = checkFlatContent(*in);
        if (opened == OpenResult::opened) r.flat = std::move(in);
        return opened;
    }
    switch (format) {
    case SpectrumFileFormat::mzXML:
    case SpectrumFileFormat::mzData: {
        OpenResult opened = openXml(r.xml, path, *r.log);
        // A gzip file is read from an inflated copy: its own bytes are not read.
        if (r.dataHash && opened == OpenResult::opened && r.xml && !r.xml->gzip) r.xml->readHash = r.dataHash.get();
        return opened;
    }
    case SpectrumFileFormat::mzML: {
        OpenResult opened = openMzml(r.mzml, path, *r.log);
        if (r.dataHash && opened == OpenResult::opened && r.mzml) r.mzml->input.readHash = r.dataHash.get();
        return opened;
    }
    default:
        r.log->error(path, std::string("Cannot read the data file ") + path + ": " + notReadReason(format) + ".");
        return OpenResult::unrecognized;
    }
}

}  // namespace

// RAW is not included here, because read() deals with it before asking.
bool readableFormat(SpectrumFileFormat format) {
    return isFlatFormat(format) || format == SpectrumFileFormat::mzXML || format == SpectrumFileFormat::mzData ||
           format == SpectrumFileFormat::mzML;
}

SpectrumFileReader::SpectrumFileReader() : raw(createRawInput()) {}

SpectrumFileReader::~SpectrumFileReader() = default;

// Passes on the hash gathered during reading when there is one, otherwise a new one that has seen
// no bytes.
std::string SpectrumFileReader::dataFileSha1(const char* path) {
    ReadHash fresh;
    return finishReadHash(dataHash ? *dataHash : fresh, path);
}

bool SpectrumFileReader::rawAvailable() const { return raw->rawAvailable; }

// The reference points into the flat input, so it ends with that input: at the next open, or after
// a read that fails. For the other formats it is a shared header that stays as constructed.
const SpectrumFileHeader& SpectrumFileReader::header() const {
    static const SpectrumFileHeader none;
    return flat ? flat->header : none;
}

std::int32_t SpectrumFileReader::headerCount() const { return flat ? flat->headerCount : 0; }

SpectrumFileFormat SpectrumFileReader::detectFormat(const char* path) {
    std::string reason;
    return detectFormat(path, reason);
}

// Decides by name first, and a known extension is accepted without opening the file. Otherwise it
// looks for a binary file code in the plain bytes, then at the inflated text. `reason` is cleared
// at the start and stays empty when a format is found.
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
        // Saved before the output call, which may change errno.
        int err = errno;
        std::fputs(kCannotCheckFormat, stdout);
        reason = std::string("cannot open it to check its format: ") + std::strerror(err);
        return SpectrumFileFormat::unrecognized;
    }
    unsigned char head[8];
    std::size_t got = 0;
    // A read may give fewer bytes than asked for, so it is repeated until the buffer is full or
    // nothing more comes.
    while (got < sizeof head) {
        std::size_t n = readByteSource(in, head + got, sizeof head - got);
        if (n == 0) break;
        got += n;
    }
    // A read of 0 bytes can mean the end or a failure; the status tells them apart, so that a
    // failed read is not reported as an empty file.
    if (in.status == InputStatus::readError) {
        reason = inputFailureText(in);
        return SpectrumFileFormat::unrecognized;
    }
    if (got == 0) {
        reason = "it is empty";
        return SpectrumFileFormat::unrecognized;
    }
    // The file code needs all 8 bytes; a shorter file goes straight to the text check.
    if (got == sizeof head) {
        SpectrumFileFormat binary = flatFormatOfFileCode(head);
        if (binary != SpectrumFileFormat::unrecognized) return binary;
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
    // Cuts off the unfilled part of the buffer. If nothing was read, its NUL filling would
    // otherwise pass for a file of zero bytes.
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
        // The result is taken from the wording of the reason, so this prefix must match the text
        // detectFormat sets when the file cannot be opened.
        return reason.rfind("cannot open", 0) == 0 ? OpenResult::cannotOpen : OpenResult::unrecognized;
    }
    fileFormat = format;
    if (format == SpectrumFileFormat::raw) {
        // The component opens a file together with its first scan.
        pendingPath = path;
        return OpenResult::opened;
    }
    return openInput(*this, path, format, true);
}

// As open(), but first refuses a path that cannot be opened or is a folder, except for names
// ending in ".raw" or ".RAW", which skip the test. The path must not be null.
OpenResult SpectrumFileReader::openDataFile(const char* path, SpectrumFileFormat& format) {
    std::string_view name(path);
    if (!endsWith(name, ".raw") && !endsWith(name, ".RAW")) {
        int fd = ::open(path, O_RDONLY);
        if (fd < 0) {
            log->error(path, "Cannot read the data file " + std::string(path) + ": " + std::strerror(errno) + ".");
            return OpenResult::cannotOpen;
        }
        struct stat st {};
        // Opening a folder for reading succeeds on POSIX systems, so only the file mode reveals
        // it.
        bool folder = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
        ::close(fd);
        if (folder) {
            log->error(path, "Cannot read the data file " + std::string(path) + ": it is a folder.");
            return OpenResult::cannotOpen;
        }
    }
    return open(path, format);
}

// With a path, opens that file and reads its first spectrum; with a null path, continues the open
// input or starts the RAW file that open() left pending. `format` picks the input to read from, so
// it must be the one the file was opened with.
ReadResult SpectrumFileReader::read(const char* path, ScanSpectrum& record, SpectrumFileFormat format) {
    fileFormat = format;
    // Keeps the pending path alive, since `path` points into it until the function returns.
    std::string first;
    if (!path && !pendingPath.empty()) {
        first = std::move(pendingPath);
        path = first.c_str();
    }
    // Also drops a pending path when the caller names another file, so that it cannot be picked up
    // by a later read.
    pendingPath.clear();
    if (format == SpectrumFileFormat::raw) {
        if (!raw->rawAvailable) return ReadResult::end;
        raw->log = log;
        return readRaw(*raw, path, kindFilter, record);
    }
    if (!readableFormat(format)) return ReadResult::end;  // nothing is read: the record stays as it is
    if (path) {
        if (openInput(*this, path, format, false) != OpenResult::opened) {
            record.clear();
            return ReadResult::damaged;
        }
        // A file opened by its path takes the kind its name gives.
        if (flat) flat->kind = flatKind(detectFormat(path));
    }
    ReadResult result = ReadResult::end;
    if (isFlatFormat(format)) {
        if (!flat) return (record.clear(), ReadResult::end);
        result = readFlat(*flat, record);
        // After a failure the input is dropped, so the next read returns `end`. At a normal end it
        // is kept, and header() and the progress still work.
        if (result != ReadResult::spectrum && result != ReadResult::end) flat.reset();  // reported once
        return result;
    }
    switch (format) {
    case SpectrumFileFormat::mzXML:
    case SpectrumFileFormat::mzData:
        if (!xml) return (record.clear(), ReadResult::end);
        result = readXml(*xml, kindFilter, record);
        // Here the input's own flag decides, not the result, so it can stay open after a read that
        // gave no spectrum.
        if (xml->stopped) xml.reset();
        return result;
    case SpectrumFileFormat::mzML:
        if (!mzml) return (record.clear(), ReadResult::end);
        result = readMzml(*mzml, kindFilter, record);
        // Unlike the flat input, this one is closed at the normal end too, so later reads clear
        // the record and return `end`.
        if (result != ReadResult::spectrum) mzml.reset();
        return result;
    default:
        return ReadResult::end;
    }
}

// Asks whichever input is open. A negative value from the XML input counts as unknown and falls
// through to the checks below; -1 means no progress can be given.
std::int32_t SpectrumFileReader::progressPercent() const {
    if (flat) return flatProgress(*flat);
    if (xml) {
        if (std::int32_t p = xmlProgress(*xml); p >= 0) return p;
    }
    if (mzml) return mzmlProgress(*mzml);
    if (raw->rawOpen) return rawProgress(*raw);
    return -1;
}

// Replaces the former filter, so one kind is left in it. It is handed to the RAW, XML and mzML
// reads; the flat read does not receive it.
void SpectrumFileReader::setKindFilter(ScanKind kind) {
    kindFilter.clear();
    kindFilter.push_back(kind);
}
