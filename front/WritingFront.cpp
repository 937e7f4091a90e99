// The writing front of SpectrumFileReader: creating a spectrum file with
// the header of its format, and appending spectra to one. The per-format
// writers append bytes to a string; this front owns the file, writes the
// string out in large pieces and checks every write and the close.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "flat/BinaryFormat.h"
#include "flat/MgfWriter.h"
#include "front/SpectrumFileReader.h"
#include "flat/TextFormat.h"
#include "base/ByteOrder.h"

namespace {

constexpr const char* kCannotWriteXml = "Cannot write mzXML or mzData formats. Nothing written.\n";
constexpr const char* kUnknownFormat = "Unknown file format. Nothing written.\n";
constexpr const char* kCannotAppend = "Cannot append file: unknown or unsupported file type.\n";

constexpr std::size_t kFlushSize = std::size_t(1) << 20;

enum class Layout { text, mgf, binary };

// How the writing front writes a format it writes itself: its layout, whether
// its peaks are compressed and its binary file code; `writable` false for the
// others.
struct FlatForm {
    bool writable = false;
    Layout layout = Layout::text;
    bool compressed = false;
    std::int32_t fileCode = 0;
};

FlatForm flatFormOf(SpectrumFileFormat format) {
    switch (format) {
    case SpectrumFileFormat::bms1: return {true, Layout::binary, false, 1};
    case SpectrumFileFormat::bms2: return {true, Layout::binary, false, 3};
    case SpectrumFileFormat::cms1: return {true, Layout::binary, true, 2};
    case SpectrumFileFormat::cms2: return {true, Layout::binary, true, 4};
    case SpectrumFileFormat::mgf: return {true, Layout::mgf, false, 0};
    case SpectrumFileFormat::ms1:
    case SpectrumFileFormat::ms2:
    case SpectrumFileFormat::uzs:
    case SpectrumFileFormat::zs: return {true, Layout::text, false, 0};
    default: return {};
    }
}

bool hasFailed(const SpectrumFileReader& w, const char* path) {
    for (const std::string& p : w.failedOutputs)
        if (p == path) return true;
    return false;
}

// Logs the failure under the output's name and writes nothing more to `path`.
void reportFailure(SpectrumFileReader& w, const char* path, const std::string& reason) {
    const std::string& name = w.outputName.empty() ? std::string(path) : w.outputName;
    w.log->error(name, "Cannot write file " + name + ": " + reason + ".");
    w.failedOutputs.emplace_back(path);
}

void reportFailure(SpectrumFileReader& w, const char* path, int err) { reportFailure(w, path, std::strerror(err)); }

// One output file being written. After the first failure nothing more is
// written and the failure has been reported.
struct OutputFile {
    SpectrumFileReader& writer;
    const char* path;
    std::FILE* fp = nullptr;
    bool failed = false;

    OutputFile(SpectrumFileReader& w, const char* p, const char* mode) : writer(w), path(p) {
        fp = std::fopen(path, mode);
        if (!fp) fail(errno);
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() { close(); }

    void fail(int err) { fail(std::string(std::strerror(err))); }
    void fail(const std::string& reason) {
        if (failed) return;
        failed = true;
        reportFailure(writer, path, reason);
    }
    // Writes and empties `data`.
    void write(std::string& data) {
        if (!failed && !data.empty() && std::fwrite(data.data(), 1, data.size(), fp) != data.size())
            fail(errno ? errno : EIO);
        data.clear();
    }
    void writeIfLarge(std::string& data) {
        if (data.size() >= kFlushSize) write(data);
    }
    void close() {
        if (!fp) return;
        errno = 0;
        if (std::fclose(fp) != 0) fail(errno ? errno : EIO);
        fp = nullptr;
    }
};

void appendInt32(std::string& out, std::int32_t v) {
    char b[4];
    storeLittle(b, v);
    out.append(b, 4);
}

// fileCode, the layout version and the 16 header slots as one 2048-byte
// block; each slot holds its text and zeros after it.
void appendBinaryFileHeader(std::string& out, std::int32_t code, const SpectrumFileHeader& header) {
    appendInt32(out, code);
    appendInt32(out, kBinaryWriteVersion);
    for (int i = 0; i < kHeaderLines; ++i) {
        char slot[kHeaderLineSize] = {};
        std::size_t n = strnlen(header.line(i), kHeaderLineSize - 1);
        std::memcpy(slot, header.line(i), n);
        out.append(slot, sizeof slot);
    }
}

// What the flat writers are told by this writer.
WriteSettings settingsOf(const SpectrumFileReader& w) {
    WriteSettings settings;
    settings.mzPrecision = w.mzPrecision;
    settings.intensityPrecision = w.intensityPrecision;
    settings.mgfChargeBlocks = w.mgfChargeBlocks;
    settings.mgfAnnotation = w.mgfAnnotation;
    return settings;
}

void writeSpectra(const WriteSettings& settings, OutputFile& f, std::string& out, const SpectrumBatch& batch,
                  Layout layout, bool compress) {
    BinaryCodecState codec;
    std::unique_ptr<TextBlock> block;
    if (layout != Layout::binary) block = std::make_unique<TextBlock>();
    // Room made once, so that the string does not grow (and copy itself)
    // spectrum by spectrum: for a flush and the spectrum that passes it, or
    // for a small batch about what it takes.
    std::size_t room = 0;
    for (const ScanSpectrum& s : batch.spectra) {
        room += s.peaks.size() * 32 + 512;
        if (room >= kFlushSize) break;
    }
    out.reserve(out.size() + std::min(room, kFlushSize + kFlushSize / 4));
    const ScanSpectrum* const end = batch.spectra.data() + batch.spectra.size();
    for (const ScanSpectrum& s : batch.spectra) {
        if (f.failed) return;
        // The charge arrays of a batch's spectra lie apart in memory and have
        // left the cache since the spectra were read: the next spectrum's are
        // fetched while this one's peaks are written.
        if (&s + 1 < end) {
            __builtin_prefetch((&s + 1)->chargeStates.data());
            __builtin_prefetch((&s + 1)->extChargeStates.data());
        }
        switch (layout) {
        case Layout::text:
            writeScanLines(out, s, *block);
            writePeakLines(out, s, settings, *block);
            break;
        case Layout::mgf:
            writeMgfBlocks(out, settings, s, *block);
            break;
        case Layout::binary:
            if (!writeBinarySpectrum(out, s, compress, codec)) {
                f.fail("scan " + std::to_string(s.startScan) + " is too large for the binary format");
                out.clear();
                return;
            }
            break;
        }
        f.writeIfLarge(out);
    }
    f.write(out);
}

// The file code and version at the start of an existing binary file; false
// when fewer than 8 bytes can be read (errno tells why, 0 for a short file).
bool probeBinaryFile(const char* path, std::int32_t& code, std::int32_t& version) {
    errno = 0;
    std::FILE* fp = std::fopen(path, "rb");
    if (!fp) return false;
    unsigned char b[8];
    std::size_t got = std::fread(b, 1, sizeof b, fp);
    int err = std::ferror(fp) ? errno : 0;
    std::fclose(fp);
    errno = err;
    if (got < sizeof b) return false;
    code = loadLittle<std::int32_t>(b);
    version = loadLittle<std::int32_t>(b + 4);
    return true;
}

// Binary records may only follow records of the same layout: version 3, and
// compressed peaks in a compressed file only. `version` is the file's.
WriteResult binaryAppendAllowed(SpectrumFileReader& w, const char* path, std::int32_t code, std::int32_t version,
                                bool compress) {
    bool codeCompressed = code == 2 || code == 4;
    bool codePlain = code == 1 || code == 3;
    if (!(compress ? codeCompressed : codePlain)) {
        std::fputs(kCannotAppend, stdout);
        return WriteResult::refused;
    }
    if (version < kBinaryWriteVersion) {
        const std::string name = w.outputName.empty() ? std::string(path) : w.outputName;
        w.log->error(name, "Cannot append to " + name + ": its binary records are of version " +
                               std::to_string(version) + ", not " + std::to_string(kBinaryWriteVersion) + ".");
        return WriteResult::failed;
    }
    return WriteResult::written;
}

WriteResult appendInFormat(SpectrumFileReader& w, const char* path, const SpectrumBatch& batch,
                           SpectrumFileFormat format) {
    const FlatForm form = flatFormOf(format);
    if (!form.writable) {
        std::fputs(kCannotAppend, stdout);
        return WriteResult::refused;
    }
    const Layout layout = form.layout;
    const bool compress = form.compressed;
    if (hasFailed(w, path)) return WriteResult::failed;
    // A device or pipe written directly cannot be read back: its layout is the
    // one this writer gave it.
    struct stat st {};
    const bool regular = stat(path, &st) != 0 || S_ISREG(st.st_mode);
    if (layout == Layout::binary && regular) {
        std::int32_t code = 0, version = 0;
        if (!probeBinaryFile(path, code, version)) {
            if (errno != 0) {
                reportFailure(w, path, errno);
                return WriteResult::failed;
            }
            std::fputs(kCannotAppend, stdout);  // too short to hold a file code
            return WriteResult::refused;
        }
        WriteResult allowed = binaryAppendAllowed(w, path, code, version, compress);
        if (allowed != WriteResult::written) return allowed;
    }
    OutputFile f(w, path, "ab");
    if (f.failed) return WriteResult::failed;
    std::string out;
    writeSpectra(settingsOf(w), f, out, batch, layout, compress);
    f.close();
    return f.failed ? WriteResult::failed : WriteResult::written;
}

}  // namespace

WriteResult SpectrumFileReader::writeSpectrumFile(const char* path, const SpectrumBatch& batch,
                                                  SpectrumFileFormat format) {
    if (!path) return WriteResult::written;
    const FlatForm form = flatFormOf(format);
    if (!form.writable) {
        switch (format) {
        case SpectrumFileFormat::mzXML:
        case SpectrumFileFormat::mzData:
        case SpectrumFileFormat::mzML:
            std::fputs(kCannotWriteXml, stdout);
            break;
        case SpectrumFileFormat::psm:
            break;
        default:
            std::fputs(kUnknownFormat, stdout);
            break;
        }
        return WriteResult::refused;
    }
    const Layout layout = form.layout;
    const bool compressed = form.compressed;
    const std::int32_t fileCode = form.fileCode;
    if (hasFailed(*this, path)) return WriteResult::failed;
    OutputFile f(*this, path, "wb");
    if (!f.failed) {
        const WriteSettings settings = settingsOf(*this);
        std::string out;
        switch (layout) {
        case Layout::text:
            writeTextHeader(out, batch.header);
            break;
        case Layout::mgf:
            writeMgfHeader(out, settings);
            break;
        case Layout::binary:
            appendBinaryFileHeader(out, fileCode, batch.header);
            break;
        }
        writeSpectra(settings, f, out, batch, layout, compressed);
        f.close();
    }
    return f.failed ? WriteResult::failed : WriteResult::written;
}

WriteResult SpectrumFileReader::appendSpectra(const char* path, const SpectrumBatch& batch) {
    if (!path) return WriteResult::written;
    return appendInFormat(*this, path, batch, detectFormat(path));
}

WriteResult SpectrumFileReader::appendSpectraAs(const char* path, const SpectrumBatch& batch,
                                                SpectrumFileFormat format) {
    if (!path) return WriteResult::written;
    return appendInFormat(*this, path, batch, format);
}
