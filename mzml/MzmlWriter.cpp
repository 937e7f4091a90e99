#include "mzml/MzmlWriter.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/Base64Encode.h"
#include "base/ByteOrder.h"
#include "base/Deflate.h"
#include "base/WorkerPool.h"

// Compresses the peak arrays, one zlib stream each. Arrays are short (a few
// KB), so building a Huffman code for each costs more than compressing it:
// the first arrays of each kind are compressed with zlib at level 1 and
// their bytes counted, and a code made from those counts then serves every
// later array of that kind. Where the stride coder (literals and repeats of
// the value before) or every byte coded as a literal comes close to level 1
// (binary values seldom repeat as strings but at that distance), that coder
// serves them, several times faster than string matching and with no set-up
// per array; otherwise ISA-L at level 0 with the learnt code does.
struct MzmlDeflater {
    static constexpr std::size_t kSampleBytes = std::size_t(256) << 10;
    // Literal coding may take this much more room than level 1 did on the sample.
    static constexpr double kLiteralSlack = 1.10;
    // The stride coder is taken over literal coding only when this much smaller.
    static constexpr double kStrideGain = 0.97;

    isal_zstream z{};
    std::vector<std::uint8_t> levelBuffer = std::vector<std::uint8_t>(ISAL_DEF_LVL1_DEFAULT);
    isal_huff_histogram histogram[2]{};
    isal_hufftables tables[2]{};
    std::uint64_t byteCounts[2][256] = {};
    LiteralCode literalCode[2];
    StrideCounts strideCounts[2];
    StrideCode strideCode[2];
    std::size_t sampled[2] = {};        // bytes of the sample
    std::size_t sampledPacked[2] = {};  // their size at level 1
    std::size_t sampledArrays[2] = {};
    bool learnt[2] = {};      // the sample is complete: the codes below are made, or failed
    bool tablesMade[2] = {};  // a learnt code serves (else level 1 goes on)
    bool literal[2] = {};     // the literal coder serves, else ISA-L with `tables`
    bool stride[2] = {};      // the stride coder serves

    z_stream zs{};           // zlib's level 1, for the sample and where no code serves
    bool zlibReady = false;

    MzmlDeflater(const MzmlDeflater&) = delete;
    MzmlDeflater& operator=(const MzmlDeflater&) = delete;
    ~MzmlDeflater() {
        if (zlibReady) deflateEnd(&zs);
    }
    explicit MzmlDeflater(std::uint16_t format) {
        isal_deflate_init(&z);
        setUp(format, 1, nullptr);
    }
    void setUp(std::uint16_t format, std::uint32_t level, isal_hufftables* code) {
        z.level = level;
        z.level_buf = levelBuffer.data();
        z.level_buf_size = std::uint32_t(levelBuffer.size());
        z.hufftables = code;
        z.gzip_flag = format;
        z.flush = NO_FLUSH;
        z.end_of_stream = 0;
    }
    void learn(int kind, const std::uint8_t* bytes, std::size_t n, std::size_t packed) {
        isal_update_histogram(const_cast<std::uint8_t*>(bytes), int(n), &histogram[kind]);
        for (std::size_t i = 0; i < n; ++i) ++byteCounts[kind][bytes[i]];
        countStrideSymbols(bytes, n, strideCounts[kind]);
        sampled[kind] += n;
        sampledPacked[kind] += packed;
        ++sampledArrays[kind];
        if (sampled[kind] < kSampleBytes) return;
        learnt[kind] = true;
        tablesMade[kind] = isal_create_hufftables(&tables[kind], &histogram[kind]) == 0;
        makeLiteralCode(byteCounts[kind], literalCode[kind]);
        // Each further array of the sample repeats the block header and the wrapping.
        std::uint64_t literalSize = literalStreamSize(literalCode[kind], byteCounts[kind]) +
                                    (sampledArrays[kind] - 1) * (literalCode[kind].headerBits / 8 + 8);
        makeStrideCode(strideCounts[kind], strideCode[kind]);
        std::uint64_t strideSize = strideStreamSize(strideCode[kind], strideCounts[kind]) +
                                   (sampledArrays[kind] - 1) * (strideCode[kind].headerBits / 8 + 8);
        const double limit = kLiteralSlack * double(sampledPacked[kind]);
        literal[kind] = double(literalSize) <= limit;
        stride[kind] = double(strideSize) <= limit &&
                       (!literal[kind] || double(strideSize) < kStrideGain * double(literalSize));
        literal[kind] = literal[kind] && !stride[kind];
        tablesMade[kind] = tablesMade[kind] || literal[kind] || stride[kind];
    }
    // Both codes are made: from here on an array's bytes depend on it alone,
    // so arrays may be coded in any order, on any thread.
    bool settled() const { return learnt[0] && learnt[1]; }
    // Takes the codes another coder has settled on.
    void adopt(const MzmlDeflater& from) {
        for (int k = 0; k < 2; ++k) {
            tables[k] = from.tables[k];
            literalCode[k] = from.literalCode[k];
            strideCode[k] = from.strideCode[k];
            learnt[k] = from.learnt[k];
            tablesMade[k] = from.tablesMade[k];
            literal[k] = from.literal[k];
            stride[k] = from.stride[k];
        }
    }
    // Compresses one whole array of kind `kind` (0 m/z, 1 intensity) into
    // `out` (zlib format) and returns its size, 0 on failure.
    std::size_t compress(int kind, const std::uint8_t* bytes, std::size_t n, std::string& out) {
        if (tablesMade[kind] && stride[kind]) {
            std::size_t room = strideDeflateBound(n);
            if (out.size() < room) out.resize(room);
            return deflateStride(strideCode[kind], bytes, n, reinterpret_cast<std::uint8_t*>(out.data()));
        }
        if (tablesMade[kind] && literal[kind]) {
            std::size_t room = literalDeflateBound(n);
            if (out.size() < room) out.resize(room);
            return deflateLiterals(literalCode[kind], bytes, n, reinterpret_cast<std::uint8_t*>(out.data()));
        }
        const std::size_t room = n + n / 8 + 1024;  // stored blocks at worst, and headers
        if (out.size() < room) out.resize(room);
        if (tablesMade[kind]) {
            // One shot, no state to carry.
            isal_deflate_stateless_init(&z);
            setUp(IGZIP_ZLIB, 0, &tables[kind]);
            z.end_of_stream = 1;
            z.next_in = const_cast<std::uint8_t*>(bytes);
            z.avail_in = std::uint32_t(n);
            z.next_out = reinterpret_cast<std::uint8_t*>(out.data());
            z.avail_out = std::uint32_t(out.size());
            if (isal_deflate_stateless(&z) == COMP_OK && z.avail_in == 0) return out.size() - z.avail_out;
        }
        // zlib at level 1: its bytes are a function of the array alone, as
        // the output must be whichever thread codes it (ISA-L's level 1 was
        // seen to code the same array two ways in different runs).
        if (!zlibReady) {
            if (deflateInit2(&zs, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
            zlibReady = true;
        } else if (deflateReset(&zs) != Z_OK) {
            return 0;
        }
        const std::size_t bound = deflateBound(&zs, uLong(n));
        if (out.size() < bound) out.resize(bound);
        zs.next_in = const_cast<Bytef*>(bytes);
        zs.avail_in = uInt(n);
        zs.next_out = reinterpret_cast<Bytef*>(out.data());
        zs.avail_out = uInt(out.size());
        if (::deflate(&zs, Z_FINISH) != Z_STREAM_END) return 0;
        const std::size_t packed = out.size() - zs.avail_out;
        if (!learnt[kind]) learn(kind, bytes, n, packed);
        return packed;
    }
};

// A run of consecutive spectra of a batch as one worker formatted them.
struct MzmlChunk {
    std::string text;
    std::vector<std::size_t> lengths;  // of each spectrum's text
    bool failed = false;               // an array could not be compressed
};

// A piece of a plain file being written by a worker at its place in the file.
struct MzmlPendingWrite {
    std::vector<std::string> pieces;  // written one after the other from `at`
    std::uint64_t at = 0;
    int error = 0;  // errno of a failed write, read once the task has ended
    std::shared_ptr<WorkerPool::Task> task;
};

struct MzmlCoders {
    std::vector<std::unique_ptr<MzmlDeflater>> deflaters;  // per worker slot, from 1
    std::vector<std::string> values, scratch;
    std::vector<MzmlChunk> chunks;
    // The batch being formatted by the workers, not yet appended.
    std::vector<ScanSpectrum> held;  // its records, taken from the caller
    std::shared_ptr<WorkerPool::Spread> coding;
    const std::vector<ScanSpectrum>* codingSpectra = nullptr;
    std::size_t codingFrom = 0, codingChunks = 0;
    // Writes of a plain file handed to the workers, oldest first; the text
    // after the header goes out this way until finishing begins.
    bool writing = false;
    std::uint64_t fileAt = 0;  // where the next piece goes
    std::deque<std::unique_ptr<MzmlPendingWrite>> pending;
    std::vector<std::string> spare;  // buffers of ended writes, for reuse
};

namespace {

constexpr double kProton = 1.00727649;
constexpr std::size_t kFlushSize = std::size_t(1) << 20;
// The reserved spectrum count: the quoted number, then blanks up to this width.
constexpr std::size_t kCountField = 24;
constexpr std::size_t kStoredBlockMax = 65535;

constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
constexpr std::string_view kIndexedStart =
    "<indexedmzML xmlns=\"http://psi.hupo.org/ms/mzml\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xsi:schemaLocation=\"http://psi.hupo.org/ms/mzml http://psidev.info/files/ms/mzML/xsd/mzML1.1.2_idx.xsd\">\n";
constexpr std::string_view kHeadStart =
    "  <mzML xmlns=\"http://psi.hupo.org/ms/mzml\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xsi:schemaLocation=\"http://psi.hupo.org/ms/mzml http://psidev.info/files/ms/mzML/xsd/mzML1.1.0.xsd\" "
    "version=\"1.1.0\">\n"
    "    <cvList count=\"2\">\n"
    "      <cv id=\"MS\" fullName=\"Proteomics Standards Initiative Mass Spectrometry Ontology\" version=\"4.1.33\" "
    "URI=\"https://raw.githubusercontent.com/HUPO-PSI/psi-ms-CV/master/psi-ms.obo\"/>\n"
    "      <cv id=\"UO\" fullName=\"Unit Ontology\" version=\"09:04:2014\" "
    "URI=\"https://raw.githubusercontent.com/bio-ontology-research-group/unit-ontology/master/unit.obo\"/>\n"
    "    </cvList>\n"
    "    <fileDescription>\n"
    "      <fileContent>\n";

constexpr std::string_view kSoftware =
    "    <softwareList count=\"1\">\n"
    "      <software id=\"tarvex\" version=\"";
constexpr std::string_view kSoftwareEnd =
    "\">\n"
    "        <cvParam cvRef=\"MS\" accession=\"MS:1000799\" name=\"custom unreleased software tool\" "
    "value=\"Tarvex\"/>\n"
    "      </software>\n"
    "    </softwareList>\n"
    "    <instrumentConfigurationList count=\"1\">\n"
    "      <instrumentConfiguration id=\"instrument\">\n"
    "        <cvParam cvRef=\"MS\" accession=\"MS:1000031\" name=\"instrument model\"/>\n"
    "      </instrumentConfiguration>\n"
    "    </instrumentConfigurationList>\n"
    "    <dataProcessingList count=\"1\">\n"
    "      <dataProcessing id=\"tarvex_processing\">\n"
    "        <processingMethod order=\"0\" softwareRef=\"tarvex\">\n"
    "          <cvParam cvRef=\"MS\" accession=\"MS:1000778\" name=\"charge state calculation\"/>\n"
    "          <cvParam cvRef=\"MS\" accession=\"MS:1000780\" name=\"precursor recalculation\"/>\n"
    "        </processingMethod>\n"
    "      </dataProcessing>\n"
    "    </dataProcessingList>\n";

constexpr std::string_view kSpectrumListEnd =
    "      </spectrumList>\n"
    "    </run>\n"
    "  </mzML>\n";

// ---- text helpers ----

// Shortest round-trip text; the special values as xs:double spells them.
void putNumber(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += std::isnan(v) ? "NaN" : v > 0 ? "INF" : "-INF";
        return;
    }
    char buf[32];
    out.append(buf, std::size_t(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
}

void putNumber(std::string& out, float v) {
    if (!std::isfinite(v)) return putNumber(out, double(v));
    char buf[32];
    out.append(buf, std::size_t(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
}

template <class Int>
void putInt(std::string& out, Int v) {
    char buf[24];
    out.append(buf, std::size_t(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
}

// Text as an XML attribute value. Characters XML cannot hold become '?'.
void putEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default: out += (unsigned char)c < 0x20 ? '?' : c;
        }
    }
}

void cvParam(std::string& out, std::string_view accession, std::string_view name) {
    out += "<cvParam cvRef=\"MS\" accession=\"";
    out += accession;
    out += "\" name=\"";
    out += name;
    out += "\"/>\n";
}

// A cvParam with a value (none when it is an empty text) and, when `unit` is
// given ("MS:1000040 m/z"), its unit.
template <class Value>
void cvValue(std::string& out, std::string_view accession, std::string_view name, Value value,
             std::string_view unitAccession = {}, std::string_view unitName = {}) {
    out += "<cvParam cvRef=\"MS\" accession=\"";
    out += accession;
    out += "\" name=\"";
    out += name;
    if constexpr (std::is_same_v<Value, std::string_view>) {
        if (!value.empty()) {
            out += "\" value=\"";
            putEscaped(out, value);
        }
    } else {
        out += "\" value=\"";
        if constexpr (std::is_integral_v<Value>)
            putInt(out, value);
        else
            putNumber(out, value);
    }
    if (!unitAccession.empty()) {
        out += "\" unitCvRef=\"";
        out += unitAccession.substr(0, 2);
        out += "\" unitAccession=\"";
        out += unitAccession;
        out += "\" unitName=\"";
        out += unitName;
    }
    out += "\"/>\n";
}

std::string_view fileName(std::string_view path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The run's id must be an XML name: the data file's name without its
// extensions, other characters replaced by '_'.
std::string runId(std::string_view path) {
    std::string_view name = fileName(path);
    std::size_t dot = name.find('.', 1);
    if (dot != std::string_view::npos) name = name.substr(0, dot);
    std::string id;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '-' || c == '.' || (unsigned char)c >= 0x80;
        id += ok ? c : '_';
    }
    if (id.empty() || !((id[0] >= 'a' && id[0] <= 'z') || (id[0] >= 'A' && id[0] <= 'Z') || id[0] == '_' ||
                        (unsigned char)id[0] >= 0x80))
        id.insert(0, "_");
    return id;
}

// file:// URI of the folder that holds the data file, percent-encoded.
std::string folderUri(std::string_view path) {
    std::string folder;
    std::size_t slash = path.find_last_of('/');
    if (path.empty() || path[0] != '/') {
        std::vector<char> cwd(4096);
        while (!getcwd(cwd.data(), cwd.size()) && errno == ERANGE) cwd.resize(cwd.size() * 2);
        folder = cwd.data();
        if (slash != std::string_view::npos) folder += "/" + std::string(path.substr(0, slash));
    } else {
        folder = std::string(path.substr(0, slash == 0 ? 1 : slash));
    }
    std::string uri = "file://";
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char c : folder) {
        unsigned char u = (unsigned char)c;
        bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                     std::strchr("/-._~", c) != nullptr;
        if (plain && u != 0) {
            uri += c;
        } else {
            uri += '%';
            uri += kHex[u >> 4];
            uri += kHex[u & 15];
        }
    }
    return uri;
}

struct FormatTerms {
    const char* nativeIdFormat;
    const char* fileFormat;
};

// The source file's format term, and the form of its spectrum ids: the
// source's own ids for mzML, made up as "scan=N" for the others.
FormatTerms termsOf(SpectrumFileFormat f, std::string_view firstId) {
    const char* native = "<cvParam cvRef=\"MS\" accession=\"MS:1000776\" name=\"scan number only nativeID format\"/>";
    const char* file = "<cvParam cvRef=\"MS\" accession=\"MS:1001466\" name=\"MS2 format\"/>";
    switch (f) {
    case SpectrumFileFormat::mzXML:
        file = "<cvParam cvRef=\"MS\" accession=\"MS:1000566\" name=\"ISB mzXML format\"/>";
        break;
    case SpectrumFileFormat::mzData:
        file = "<cvParam cvRef=\"MS\" accession=\"MS:1000564\" name=\"PSI mzData format\"/>";
        break;
    case SpectrumFileFormat::ms1:
    case SpectrumFileFormat::bms1:
    case SpectrumFileFormat::cms1:
    case SpectrumFileFormat::zs:
    case SpectrumFileFormat::uzs:
        file = "<cvParam cvRef=\"MS\" accession=\"MS:1002597\" name=\"MS1 format\"/>";
        break;
    case SpectrumFileFormat::ms2:
    case SpectrumFileFormat::bms2:  // the binary forms of the same records
    case SpectrumFileFormat::cms2:
        file = "<cvParam cvRef=\"MS\" accession=\"MS:1001466\" name=\"MS2 format\"/>";
        break;
    case SpectrumFileFormat::raw:
        file = "<cvParam cvRef=\"MS\" accession=\"MS:1000563\" name=\"Thermo RAW format\"/>";
        break;
    case SpectrumFileFormat::mzML:
        file = "<cvParam cvRef=\"MS\" accession=\"MS:1000584\" name=\"mzML format\"/>";
        if (firstId.substr(0, 37) == "controllerType=0 controllerNumber=1 s")
            native = "<cvParam cvRef=\"MS\" accession=\"MS:1000768\" name=\"Thermo nativeID format\"/>";
        else if (firstId.substr(0, 9) == "spectrum=")
            native = "<cvParam cvRef=\"MS\" accession=\"MS:1000777\" name=\"spectrum identifier nativeID format\"/>";
        else if (firstId.substr(0, 6) == "index=")
            native = "<cvParam cvRef=\"MS\" accession=\"MS:1000774\" name=\"multiple peak list nativeID format\"/>";
        else if (firstId.substr(0, 5) != "scan=")
            native = "<cvParam cvRef=\"MS\" accession=\"MS:1000824\" name=\"no nativeID format\"/>";
        break;
    default:
        break;
    }
    return {native, file};
}

// ---- the file ----

void fail(MzmlWriter& w, int err) {
    if (w.errorNumber == 0) w.errorNumber = err ? err : EIO;
}

void writeRaw(MzmlWriter& w, const void* data, std::size_t n) {
    if (w.errorNumber || n == 0) return;
    if (std::fwrite(data, 1, n, w.fp) != n) fail(w, errno);
}

// Deflates `n` bytes of text into the gzip stream; `flush` is NO_FLUSH,
// SYNC_FLUSH, or -1 for the end of the stream.
void deflateText(MzmlWriter& w, const char* data, std::size_t n, int flush) {
    isal_zstream& z = w.stream->z;
    z.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(data));
    z.avail_in = std::uint32_t(n);
    z.flush = flush < 0 ? NO_FLUSH : std::uint16_t(flush);
    z.end_of_stream = flush < 0;
    unsigned char buf[1 << 16];
    for (;;) {
        z.next_out = buf;
        z.avail_out = sizeof buf;
        if (isal_deflate(&z) != COMP_OK) {
            fail(w, EIO);
            return;
        }
        writeRaw(w, buf, sizeof buf - z.avail_out);
        if (z.avail_in > 0 || z.avail_out == 0) continue;
        if (flush < 0 && z.internal_state.state != ZSTATE_END) continue;
        return;
    }
}

// Writes of a plain file kept going at once: enough to keep the workers
// busy, few enough to bound the memory they hold.
constexpr std::size_t kWritesInFlight = 8;

// 0, or the errno of the failure.
int pwriteAll(int fd, const std::vector<std::string>& pieces, std::uint64_t at) {
    for (const std::string& piece : pieces) {
        const char* p = piece.data();
        std::size_t left = piece.size();
        while (left > 0) {
            ssize_t put = ::pwrite(fd, p, left, off_t(at));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return put < 0 && errno ? errno : EIO;
            p += put;
            at += std::uint64_t(put);
            left -= std::size_t(put);
        }
    }
    return 0;
}

// Waits for the oldest pending write (doing it here if no worker has begun it).
void settleWrite(MzmlWriter& w) {
    MzmlCoders& h = *w.helpers;
    MzmlPendingWrite& p = *h.pending.front();
    p.task->finish();
    if (p.error) fail(w, p.error);
    for (std::string& piece : p.pieces) {
        piece.clear();
        h.spare.push_back(std::move(piece));
    }
    h.pending.pop_front();
}

// Ends the writes by the workers: the file is whole up to `fileAt`, and
// what follows is written through `fp` at its end.
void endPendingWrites(MzmlWriter& w) {
    if (!w.helpers || !w.helpers->writing) return;
    while (!w.helpers->pending.empty()) settleWrite(w);
    w.helpers->writing = false;
    if (w.fp && fseeko(w.fp, 0, SEEK_END) != 0) fail(w, errno);
}

// An emptied buffer for text, with room from an earlier write where there is one.
std::string spareText(MzmlCoders& h) {
    std::string text;
    if (!h.spare.empty()) {
        text.swap(h.spare.back());
        h.spare.pop_back();
    }
    return text;
}

// Hands the pieces to a worker, to be written at the next place in the file.
void postWrite(MzmlWriter& w, std::unique_ptr<MzmlPendingWrite> p) {
    MzmlCoders& h = *w.helpers;
    if (h.pending.size() >= kWritesInFlight) settleWrite(w);
    p->at = h.fileAt;
    for (const std::string& piece : p->pieces) h.fileAt += piece.size();
    MzmlPendingWrite* raw = p.get();
    const int fd = fileno(w.fp);
    raw->task = w.pool->post([raw, fd] { raw->error = pwriteAll(fd, raw->pieces, raw->at); });
    h.pending.push_back(std::move(p));
}

// Hands `w.out` to a worker; `w.out` gets an empty buffer.
void writeByWorker(MzmlWriter& w) {
    auto p = std::make_unique<MzmlPendingWrite>();
    p->pieces.push_back(std::move(w.out));
    w.out = spareText(*w.helpers);
    postWrite(w, std::move(p));
}

// Writes the buffered text after the header.
void flushText(MzmlWriter& w, int flush = NO_FLUSH) {
    if (w.errorNumber) {
        w.out.clear();
        return;
    }
    if (w.gzip) {
        w.bodyCrc = crc32_gzip_refl(w.bodyCrc, reinterpret_cast<const unsigned char*>(w.out.data()), w.out.size());
        deflateText(w, w.out.data(), w.out.size(), flush);
    } else if (w.helpers && w.helpers->writing) {
        if (!w.out.empty()) writeByWorker(w);
        return;
    } else {
        writeRaw(w, w.out.data(), w.out.size());
    }
    w.out.clear();
}

void addIndexEntry(MzmlWriter& w, std::string_view id, std::uint64_t offset) {
    w.index += "<offset idRef=\"";
    putEscaped(w.index, id);
    w.index += "\">";
    putInt(w.index, offset);
    w.index += "</offset>\n";
    if (w.index.size() < w.indexSpillSize) return;
    if (!w.indexSpill) w.indexSpill = std::tmpfile();
    if (!w.indexSpill) return;  // no temporary file: the index stays in memory
    if (std::fwrite(w.index.data(), 1, w.index.size(), w.indexSpill) != w.index.size()) fail(w, errno);
    w.index.clear();
}

// The header, up to the spectrumList start tag. It goes to the file as it is
// (a stored deflate block when gzipped) so that the count can be filled in.
// An index must hold an entry: a file without spectra is plain mzML, without
// the index wrapper, its offsets and its checksum.
void writeHeader(MzmlWriter& w, std::string_view firstId, bool indexed) {
    w.indexed = indexed;
    std::string h(kXmlDeclaration);
    if (indexed) h += kIndexedStart;
    h += kHeadStart;
    h += "        ";
    cvParam(h, "MS:1000580", "MSn spectrum");
    h += "      </fileContent>\n      <sourceFileList count=\"1\">\n        <sourceFile id=\"source\" name=\"";
    putEscaped(h, fileName(w.source.dataPath));
    h += "\" location=\"";
    putEscaped(h, folderUri(w.source.dataPath));
    h += "\">\n";
    FormatTerms terms = termsOf(w.source.format, firstId);
    h += "          ";
    h += terms.nativeIdFormat;
    h += "\n          ";
    h += terms.fileFormat;
    h += "\n          <cvParam cvRef=\"MS\" accession=\"MS:1000569\" name=\"SHA-1\" value=\"";
    w.dataSumAt = h.size();
    h.append(40, '0');
    h += "\"/>";
    h += "\n        </sourceFile>\n      </sourceFileList>\n    </fileDescription>\n";
    h += kSoftware;
    putEscaped(h, w.version);
    h += kSoftwareEnd;
    h += "    <run id=\"";
    h += runId(w.source.dataPath);
    h += "\" defaultInstrumentConfigurationRef=\"instrument\" defaultSourceFileRef=\"source\">\n";
    h += "      <spectrumList count=";
    w.countAt = h.size();
    h += "\"0\"";
    h.append(kCountField - 3, ' ');
    h += "defaultDataProcessingRef=\"tarvex_processing\">\n";
    w.headerSize = h.size();
    w.position = h.size();
    w.headerWritten = true;
    w.headerText = h;
    if (!w.gzip) {
        writeRaw(w, h.data(), h.size());
        if (w.pool && w.pool->slots() > 1 && indexed && !w.finished && !w.errorNumber) {
            // From here the text goes out by pwrite, beside the stream's own writes.
            if (std::fflush(w.fp) != 0) fail(w, errno);
            if (!w.helpers) w.helpers = new MzmlCoders;
            w.helpers->writing = true;
            w.helpers->fileAt = h.size();
        }
        return;
    }
    // gzip member header, then the text as stored blocks: no compression, no
    // references into it from later blocks, so its bytes can be replaced.
    static constexpr unsigned char kGzipHeader[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
    writeRaw(w, kGzipHeader, sizeof kGzipHeader);
    for (std::size_t at = 0; at < h.size(); at += kStoredBlockMax) {
        std::size_t n = std::min(kStoredBlockMax, h.size() - at);
        unsigned char block[5] = {0, (unsigned char)(n & 0xff), (unsigned char)(n >> 8),
                                  (unsigned char)(~n & 0xff), (unsigned char)((~n >> 8) & 0xff)};
        writeRaw(w, block, sizeof block);
        writeRaw(w, h.data() + at, n);
    }
}

// Replaces header bytes from uncompressed offset `at` in the file and in
// headerText. In a gzipped file the header lies in stored blocks of
// kStoredBlockMax bytes, each after 5 bytes of its own, after 10 bytes of gzip header.
void patchHeader(MzmlWriter& w, std::uint64_t at, std::string_view bytes) {
    w.headerText.replace(std::size_t(at), bytes.size(), bytes);
    while (!bytes.empty() && !w.errorNumber) {
        std::uint64_t fileAt = at;
        std::size_t run = bytes.size();
        if (w.gzip) {
            std::uint64_t block = at / kStoredBlockMax;
            fileAt = 10 + 5 * (block + 1) + at;
            run = std::min<std::size_t>(run, std::size_t((block + 1) * kStoredBlockMax - at));
        }
        if (fseeko(w.fp, off_t(fileAt), SEEK_SET) != 0) fail(w, errno);
        writeRaw(w, bytes.data(), run);
        bytes.remove_prefix(run);
        at += run;
    }
}

// What one thread codes spectra with: the array coder and its buffers.
struct CoderRef {
    MzmlDeflater& arrays;
    std::string& values;   // one array's little-endian values
    std::string& scratch;  // one array compressed
};

// Appends one binary data array: `bytes` little-endian values, zlib-compressed.
// False when they cannot be compressed.
bool putArray(CoderRef c, std::string& out, const unsigned char* bytes, std::size_t n, bool mz) {
    std::size_t packed = 0;
    bool ok = true;
    if (n > 0) {
        packed = c.arrays.compress(mz ? 0 : 1, bytes, n, c.scratch);
        ok = packed != 0;
    }
    out += "<binaryDataArray encodedLength=\"";
    putInt(out, base64Length(packed));
    out += "\">\n";
    if (mz)
        cvParam(out, "MS:1000523", "64-bit float");
    else
        cvParam(out, "MS:1000521", "32-bit float");
    if (n == 0) {
        // Nothing to inflate: readers differ on an empty compressed text.
        cvParam(out, "MS:1000576", "no compression");
    } else {
        cvParam(out, "MS:1000574", "zlib compression");
    }
    if (mz)
        cvValue(out, "MS:1000514", "m/z array", std::string_view(), "MS:1000040", "m/z");
    else
        cvValue(out, "MS:1000515", "intensity array", std::string_view(), "MS:1000131",
                "number of detector counts");
    out += "<binary>";
    std::size_t at = out.size();
    out.resize(at + base64Length(packed));
    base64Encode(reinterpret_cast<const std::uint8_t*>(c.scratch.data()), packed, out.data() + at);
    out += "</binary>\n</binaryDataArray>\n";
    return ok;
}

std::string_view activationTerm(ActivationMethod a, std::string_view& name) {
    switch (a) {
    case ActivationMethod::CID: name = "collision-induced dissociation"; return "MS:1000133";
    case ActivationMethod::HCD: name = "beam-type collision-induced dissociation"; return "MS:1000422";
    case ActivationMethod::ETD: name = "electron transfer dissociation"; return "MS:1000598";
    case ActivationMethod::ECD: name = "electron capture dissociation"; return "MS:1000250";
    case ActivationMethod::PQD: name = "pulsed q dissociation"; return "MS:1000599";
    default: return {};
    }
}

void putPrecursor(const MzmlRunSource& source, std::string& out, const ScanSpectrum& s) {
    out += "<precursorList count=\"1\">\n<precursor>\n";
    double target = s.isolationTarget > 0 ? s.isolationTarget : s.precursorMz;
    if (target > 0) {
        out += "<isolationWindow>\n";
        cvValue(out, "MS:1000827", "isolation window target m/z", target, "MS:1000040", "m/z");
        if (s.isolationLower > 0)
            cvValue(out, "MS:1000828", "isolation window lower offset", s.isolationLower,
                    "MS:1000040", "m/z");
        if (s.isolationUpper > 0)
            cvValue(out, "MS:1000829", "isolation window upper offset", s.isolationUpper,
                    "MS:1000040", "m/z");
        out += "</isolationWindow>\n";
    }
    if (source.assignedCharges && !s.chargeStates.empty()) {
        // One selected ion per assigned charge state, in their order.
        out += "<selectedIonList count=\"";
        putInt(out, s.chargeStates.size());
        out += "\">\n";
        for (const ChargeState& c : s.chargeStates) {
            double mz = c.charge > 0 ? (c.mass + (c.charge - 1) * kProton) / c.charge : c.mass;
            out += "<selectedIon>\n";
            cvValue(out, "MS:1000744", "selected ion m/z", mz, "MS:1000040", "m/z");
            cvValue(out, "MS:1000041", "charge state", c.charge);
            out += "<userParam name=\"[M+H]+\" value=\"";
            putNumber(out, c.mass);
            out += "\" type=\"xsd:double\" unitCvRef=\"UO\" unitAccession=\"UO:0000221\" unitName=\"dalton\"/>\n";
            out += "</selectedIon>\n";
        }
        out += "</selectedIonList>\n";
    } else if (s.precursorMz > 0 || !s.chargeStates.empty()) {
        // The precursor as it was read: one ion, with its charge, or its
        // possible charges when there are several.
        out += "<selectedIonList count=\"1\">\n<selectedIon>\n";
        if (s.precursorMz > 0)
            cvValue(out, "MS:1000744", "selected ion m/z", s.precursorMz, "MS:1000040", "m/z");
        if (s.chargeStates.size() == 1) {
            cvValue(out, "MS:1000041", "charge state", s.chargeStates[0].charge);
        } else {
            for (const ChargeState& c : s.chargeStates)
                cvValue(out, "MS:1000633", "possible charge state", c.charge);
        }
        if (s.precursorIntensity > 0)
            cvValue(out, "MS:1000042", "peak intensity", s.precursorIntensity, "MS:1000131",
                    "number of detector counts");
        out += "</selectedIon>\n</selectedIonList>\n";
    }
    std::string_view name;
    std::string_view term = activationTerm(s.activation, name);
    if (term.empty()) {
        // The source does not say: the parent term, which claims no method.
        out += "<activation>\n";
        cvParam(out, "MS:1000044", "dissociation method");
        out += "</activation>\n";
    } else {
        out += "<activation>\n";
        cvParam(out, term, name);
        out += "</activation>\n";
    }
    out += "</precursor>\n</precursorList>\n";
}

// The spectrum's id in the file: the source's, else "scan=N" (made in `made`).
std::string_view spectrumId(const ScanSpectrum& s, std::string& made) {
    if (!s.nativeId.empty()) return s.nativeId;
    made = "scan=" + std::to_string(s.startScan);
    return made;
}

// Appends spectrum number `index` of the file to `out`. False when one of
// its arrays cannot be compressed (the text is then still whole).
bool putSpectrum(const MzmlRunSource& source, CoderRef c, std::uint64_t index, const ScanSpectrum& s,
                 std::string& out) {
    std::string madeId;
    std::string_view id = spectrumId(s, madeId);
    out += "<spectrum index=\"";
    putInt(out, index);
    out += "\" id=\"";
    putEscaped(out, id);
    out += "\" defaultArrayLength=\"";
    putInt(out, s.peaks.size());
    out += "\">\n";
    cvValue(out, "MS:1000511", "ms level", s.msLevel);
    if (s.msLevel == 1)
        cvParam(out, "MS:1000579", "MS1 spectrum");
    else
        cvParam(out, "MS:1000580", "MSn spectrum");
    if (s.profile)
        cvParam(out, "MS:1000128", "profile spectrum");
    else
        cvParam(out, "MS:1000127", "centroid spectrum");
    // Base peak and TIC as the source gives them, else from the peaks.
    double baseMz = s.basePeakMz;
    float baseIntensity = s.basePeakIntensity;
    double tic = s.totalIonCurrent;
    if (!s.peaks.empty() && (baseIntensity <= 0 || tic <= 0)) {
        const PeakPoint* top = &s.peaks[0];
        double sum = 0;
        for (const PeakPoint& p : s.peaks) {
            sum += p.intensity;
            if (p.intensity > top->intensity) top = &p;
        }
        if (baseIntensity <= 0) baseMz = top->mz, baseIntensity = top->intensity;
        if (tic <= 0) tic = sum;
    }
    if (!s.peaks.empty() || baseIntensity > 0) {
        cvValue(out, "MS:1000504", "base peak m/z", baseMz, "MS:1000040", "m/z");
        cvValue(out, "MS:1000505", "base peak intensity", baseIntensity, "MS:1000131",
                "number of detector counts");
        cvValue(out, "MS:1000285", "total ion current", tic);
    }
    out += "<scanList count=\"1\">\n";
    cvParam(out, "MS:1000795", "no combination");
    out += "<scan>\n";
    cvValue(out, "MS:1000016", "scan start time", s.retentionTime * source.secondsPerTimeUnit,
            "UO:0000010", "second");
    if (!s.filterLine.empty() && s.filterLine[0] != '\0')
        cvValue(out, "MS:1000512", "filter string", std::string_view(s.filterLine.c_str()));
    if (s.ionInjectionTime > 0)
        cvValue(out, "MS:1000927", "ion injection time", s.ionInjectionTime, "UO:0000028",
                "millisecond");
    out += "</scan>\n</scanList>\n";
    if (s.msLevel > 1) putPrecursor(source, out, s);

    out += "<binaryDataArrayList count=\"2\">\n";
    std::size_t n = s.peaks.size();
    if (c.values.size() < n * 8) c.values.resize(n * 8);
    unsigned char* p = reinterpret_cast<unsigned char*>(c.values.data());
    for (std::size_t i = 0; i < n; ++i) storeLittle(p + 8 * i, s.peaks[i].mz);
    bool ok = putArray(c, out, p, n * 8, true);
    for (std::size_t i = 0; i < n; ++i) storeLittle(p + 4 * i, s.peaks[i].intensity);
    ok = putArray(c, out, p, n * 4, false) && ok;
    out += "</binaryDataArrayList>\n</spectrum>\n";
    return ok;
}

CoderRef mainCoder(MzmlWriter& w) { return {*w.arrays, w.values, w.scratch}; }

// Appends one spectrum with its index entry, on the calling thread.
void appendOne(MzmlWriter& w, const ScanSpectrum& s) {
    std::string madeId;
    addIndexEntry(w, spectrumId(s, madeId), w.position);  // the '<' of the start tag
    const std::size_t start = w.out.size();
    if (!putSpectrum(w.source, mainCoder(w), w.spectra, s, w.out)) fail(w, EIO);
    w.position += w.out.size() - start;
    ++w.spectra;
    if (w.out.size() >= kFlushSize) flushText(w);
}


// Hashes the first `length` bytes of the file (all when `length` is -1),
// read in pieces that stay in the processor's cache: cheaper than mapping
// the file, whose page faults cost more than the copy. False when the file
// cannot be read to that length; `sha` is then unchanged.
bool hashPlainFile(const char* path, std::uint64_t length, Sha1& sha) {
    int fd = ::open(path, O_RDONLY);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    std::uint64_t left = length == std::uint64_t(-1) ? std::uint64_t(st.st_size) : length;
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    Sha1 copy = sha;
    std::vector<unsigned char> buf(std::size_t(256) << 10);
    while (left > 0) {
        ssize_t got = ::read(fd, buf.data(), std::size_t(std::min<std::uint64_t>(buf.size(), left)));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        copy.update(buf.data(), std::size_t(got));
        left -= std::uint64_t(got);
    }
    ::close(fd);
    if (left > 0) return false;
    sha = copy;
    return true;
}

// SHA-1 of the first `length` uncompressed bytes of the file as it now is.
bool hashFile(MzmlWriter& w, std::uint64_t length, Sha1& sha) {
    if (!w.gzip && hashPlainFile(w.path.c_str(), length, sha)) return true;
    std::FILE* in = std::fopen(w.path.c_str(), "rb");
    if (!in) {
        fail(w, errno);
        return false;
    }
    std::vector<unsigned char> buf(1 << 20);
    std::vector<unsigned char> text;
    std::unique_ptr<inflate_state> z;
    bool ok = true;
    if (w.gzip) {
        z = std::make_unique<inflate_state>();
        isal_inflate_init(z.get());  // raw deflate, after the 10-byte gzip header
        ok = std::fseek(in, 10, SEEK_SET) == 0;
        text.resize(1 << 20);
    }
    while (ok && length > 0) {
        std::size_t got = std::fread(buf.data(), 1, buf.size(), in);
        if (got == 0) break;
        if (!w.gzip) {
            std::size_t use = std::size_t(std::min<std::uint64_t>(got, length));
            sha.update(buf.data(), use);
            length -= use;
            continue;
        }
        z->next_in = buf.data();
        z->avail_in = std::uint32_t(got);
        while (length > 0) {
            z->next_out = text.data();
            z->avail_out = std::uint32_t(text.size());
            if (isal_inflate(z.get()) != ISAL_DECOMP_OK) {
                ok = false;
                break;
            }
            std::size_t made = text.size() - z->avail_out;
            std::size_t use = std::size_t(std::min<std::uint64_t>(made, length));
            sha.update(text.data(), use);
            length -= use;
            if (made == 0 && z->avail_in == 0) break;  // needs more input
        }
    }
    if (std::ferror(in)) fail(w, errno);
    std::fclose(in);
    if (!ok || length > 0) fail(w, EIO);
    return w.errorNumber == 0;
}

}  // namespace

MzmlWriter::~MzmlWriter() {
    // Work still under way uses the records, the file and the buffers.
    if (helpers && helpers->coding) helpers->coding->finish();
    if (helpers)
        for (auto& p : helpers->pending) p->task->finish();
    if (fp) std::fclose(fp);
    if (indexSpill) std::fclose(indexSpill);
    delete arrays;
    delete stream;
    delete helpers;
}

std::string fileSha1(const char* path) {
    Sha1 sha;
    if (hashPlainFile(path, std::uint64_t(-1), sha)) return sha.hexDigest();
    std::FILE* in = std::fopen(path, "rb");
    if (!in) return {};
    std::vector<unsigned char> buf(1 << 20);
    std::size_t got;
    while ((got = std::fread(buf.data(), 1, buf.size(), in)) > 0) sha.update(buf.data(), got);
    bool bad = std::ferror(in);
    std::fclose(in);
    return bad ? std::string() : sha.hexDigest();
}

bool isMzmlName(const char* path, bool& gzip) {
    std::string_view name(path);
    auto endsWith = [&name](std::string_view tail) {
        if (name.size() < tail.size()) return false;
        for (std::size_t i = 0; i < tail.size(); ++i) {
            char c = name[name.size() - tail.size() + i];
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
            if (c != tail[i]) return false;
        }
        return true;
    };
    gzip = endsWith(".mzml.gz");
    return gzip || endsWith(".mzml");
}

bool createMzml(MzmlWriter& w, const char* path, bool gzip) {
    w.path = path;
    w.gzip = gzip;
    w.fp = std::fopen(path, "wb+");
    if (!w.fp) {
        fail(w, errno);
        return false;
    }
    // The count and the checksum are written by going back over the file.
    struct stat st {};
    if (fstat(fileno(w.fp), &st) != 0 || !S_ISREG(st.st_mode)) {
        fail(w, ESPIPE);
        return false;
    }
    w.arrays = new MzmlDeflater(IGZIP_ZLIB);
    if (gzip) w.stream = new MzmlDeflater(IGZIP_DEFLATE);  // level 1, one code per block
    return w.errorNumber == 0;
}

namespace {

// Spectra one worker formats at a time: small enough to share a batch out
// evenly, large enough that claiming them costs nothing.
constexpr std::size_t kChunkSpectra = 8;

// Starts formatting spectra[from...] into chunks on the pool's workers, as
// spectra number w.spectra on; the spectra and chunks must stay as they are
// until emitChunks.
void startChunks(MzmlWriter& w, const std::vector<ScanSpectrum>& spectra, std::size_t from) {
    if (!w.helpers) w.helpers = new MzmlCoders;
    MzmlCoders& h = *w.helpers;
    const std::size_t workers = w.pool->slots() - 1;
    while (h.deflaters.size() < workers) {
        h.deflaters.push_back(std::make_unique<MzmlDeflater>(IGZIP_ZLIB));
        h.deflaters.back()->adopt(*w.arrays);
    }
    h.values.resize(workers);
    h.scratch.resize(workers);
    const std::size_t n = spectra.size() - from;
    const std::size_t chunks = (n + kChunkSpectra - 1) / kChunkSpectra;
    if (h.chunks.size() < chunks) h.chunks.resize(chunks);
    h.codingSpectra = &spectra;
    h.codingFrom = from;
    h.codingChunks = chunks;
    const std::uint64_t firstIndex = w.spectra;
    MzmlWriter* writer = &w;
    h.coding = w.pool->start(chunks, [writer, &spectra, from, firstIndex](std::size_t k, std::size_t slot) {
        MzmlCoders& helpers = *writer->helpers;
        CoderRef c = slot == 0 ? mainCoder(*writer)
                               : CoderRef{*helpers.deflaters[slot - 1], helpers.values[slot - 1],
                                          helpers.scratch[slot - 1]};
        MzmlChunk& chunk = helpers.chunks[k];
        chunk.text.clear();
        chunk.lengths.clear();
        chunk.failed = false;
        const std::size_t first = from + k * kChunkSpectra;
        const std::size_t last = std::min(spectra.size(), first + kChunkSpectra);
        for (std::size_t i = first; i < last; ++i) {
            const std::size_t start = chunk.text.size();
            if (!putSpectrum(writer->source, c, firstIndex + (i - from), spectra[i], chunk.text))
                chunk.failed = true;
            chunk.lengths.push_back(chunk.text.size() - start);
        }
    });
}

// Waits for the chunks startChunks began (making those no worker has begun)
// and appends them in order with their index entries.
void emitChunks(MzmlWriter& w) {
    if (!w.helpers || !w.helpers->coding) return;
    MzmlCoders& h = *w.helpers;
    h.coding->finish();
    h.coding.reset();
    const std::vector<ScanSpectrum>& spectra = *h.codingSpectra;
    std::size_t appended = 0;
    if (h.writing) {
        // A plain file written by the workers: the chunks go to the file as
        // they are, after the text before them, with no copy.
        if (!w.out.empty()) writeByWorker(w);
        auto p = std::make_unique<MzmlPendingWrite>();
        std::string madeId;
        for (std::size_t k = 0; k < h.codingChunks && !w.errorNumber; ++k) {
            MzmlChunk& chunk = h.chunks[k];
            if (chunk.failed) {
                fail(w, EIO);
                return;
            }
            for (std::size_t length : chunk.lengths) {
                addIndexEntry(w, spectrumId(spectra[h.codingFrom + appended], madeId), w.position);
                w.position += length;
                ++w.spectra;
                ++appended;
            }
            p->pieces.push_back(std::move(chunk.text));
            chunk.text = spareText(h);
        }
        if (!w.errorNumber) postWrite(w, std::move(p));
        return;
    }
    for (std::size_t k = 0; k < h.codingChunks && !w.errorNumber; ++k) {
        MzmlChunk& chunk = h.chunks[k];
        if (chunk.failed) {
            fail(w, EIO);
            break;
        }
        // Spectrum by spectrum as on one thread: a gzip stream's bytes
        // depend on where the text is cut into pieces.
        std::string madeId;
        std::size_t at = 0;
        for (std::size_t length : chunk.lengths) {
            addIndexEntry(w, spectrumId(spectra[h.codingFrom + appended], madeId), w.position);
            w.out.append(chunk.text, at, length);
            at += length;
            w.position += length;
            ++w.spectra;
            ++appended;
            if (w.out.size() >= kFlushSize) flushText(w);
        }
    }
}

}  // namespace

bool appendMzml(MzmlWriter& w, const ScanSpectrum& spectrum) {
    emitChunks(w);
    if (w.errorNumber) return false;
    if (!w.headerWritten) writeHeader(w, spectrum.nativeId, true);
    appendOne(w, spectrum);
    return w.errorNumber == 0;
}


std::size_t appendMzmlSpectra(MzmlWriter& w, std::vector<ScanSpectrum>& spectra) {
    emitChunks(w);  // the batch before comes first
    if (w.errorNumber || spectra.empty()) return 0;
    if (!w.headerWritten) writeHeader(w, spectra[0].nativeId, true);
    const std::size_t n = spectra.size();
    std::size_t done = 0;
    // The codes are learnt from the first arrays in the order of the file.
    while (done < n && !(w.pool && w.pool->slots() > 1 && w.arrays->settled())) {
        appendOne(w, spectra[done]);
        if (w.errorNumber) return done;
        ++done;
    }
    if (done == n) return n;
    if (done > 0) {
        // The batch in which the codes were learnt: its rest at once.
        startChunks(w, spectra, done);
        emitChunks(w);
        return w.errorNumber ? done : n;
    }
    // The workers format this batch while the caller reads the next; the
    // caller gets the records of the batch before, whose text is out.
    if (!w.helpers) w.helpers = new MzmlCoders;
    w.helpers->held.swap(spectra);
    startChunks(w, w.helpers->held, 0);
    return n;
}

namespace {

void patchCountAndSum(MzmlWriter& w, const std::string& count) {
    if (w.source.dataSha1.empty()) w.source.dataSha1 = fileSha1(w.source.dataPath.c_str());
    if (w.errorNumber) return;
    patchHeader(w, w.countAt, count);
    // A data file that cannot be read any more keeps the zeros.
    if (w.source.dataSha1.size() == 40) patchHeader(w, w.dataSumAt, w.source.dataSha1);
    if (std::fflush(w.fp) != 0) fail(w, errno);
    if (fseeko(w.fp, 0, SEEK_END) != 0) fail(w, errno);
}

// The quoted number, blanks up to the reserved width (a 64-bit count fits).
std::string countField(std::uint64_t n) {
    std::string count(kCountField, ' ');
    count[0] = '"';
    char* end = std::to_chars(count.data() + 1, count.data() + kCountField - 1, n).ptr;
    *end = '"';
    return count;
}

void writeGzipTrailer(MzmlWriter& w) {
    if (!w.gzip || w.errorNumber) return;
    // CRC-32 of the whole text: the header as it now reads, then the rest.
    uLong crc = crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(w.headerText.data()), w.headerText.size());
    crc = crc32_combine(crc, w.bodyCrc, z_off_t(w.position - w.headerSize));
    unsigned char trailer[8];
    storeLittle(trailer, std::uint32_t(crc));
    storeLittle(trailer + 4, std::uint32_t(w.position));
    writeRaw(w, trailer, sizeof trailer);
}

bool closeFile(MzmlWriter& w) {
    if (std::fclose(w.fp) != 0) fail(w, errno);
    w.fp = nullptr;
    return w.errorNumber == 0;
}

bool finishPlain(MzmlWriter& w) {
    flushText(w, -1);
    patchCountAndSum(w, countField(0));
    writeGzipTrailer(w);
    return closeFile(w);
}

}  // namespace

bool finishMzml(MzmlWriter& w) {
    if (w.finished) return w.errorNumber == 0;
    w.finished = true;
    if (!w.fp) return false;
    emitChunks(w);
    endPendingWrites(w);
    if (!w.headerWritten) writeHeader(w, {}, false);
    w.out += kSpectrumListEnd;
    w.position += kSpectrumListEnd.size();
    if (!w.indexed) return finishPlain(w);
    std::uint64_t indexListAt = w.position + 2;  // after the indentation
    std::size_t before = w.out.size();
    w.out += "  <indexList count=\"1\">\n    <index name=\"spectrum\">\n";
    w.position += w.out.size() - before;
    flushText(w);
    if (w.indexSpill && !w.errorNumber) {
        // The spilled lines, then those still in memory.
        std::fflush(w.indexSpill);
        std::rewind(w.indexSpill);
        std::vector<char> buf(1 << 20);
        std::size_t got;
        while ((got = std::fread(buf.data(), 1, buf.size(), w.indexSpill)) > 0) {
            w.out.assign(buf.data(), got);
            w.position += got;
            flushText(w);
        }
        if (std::ferror(w.indexSpill)) fail(w, errno);
    }
    w.out += w.index;
    w.position += w.index.size();
    w.index.clear();
    before = w.out.size();
    w.out += "    </index>\n  </indexList>\n  <indexListOffset>";
    putInt(w.out, indexListAt);
    w.out += "</indexListOffset>\n  <fileChecksum>";
    w.position += w.out.size() - before;
    flushText(w, SYNC_FLUSH);

    // The spectrum count into its reserved place, then the checksum of every
    // byte written so far.
    patchCountAndSum(w, countField(w.spectra));
    Sha1 sha;
    if (!w.errorNumber && hashFile(w, w.position, sha)) {
        w.out = sha.hexDigest() + "</fileChecksum>\n</indexedmzML>\n";
        w.position += w.out.size();
        flushText(w, -1);
    }
    writeGzipTrailer(w);
    return closeFile(w);
}

void finishMzmlTogether(MzmlWriter* first, MzmlWriter* second, WorkerPool* pool) {
    if (first && second && pool && pool->slots() > 1) {
        std::shared_ptr<WorkerPool::Task> other = pool->post([first] { (void)finishMzml(*first); });
        (void)finishMzml(*second);
        other->finish();
        return;
    }
    if (first) (void)finishMzml(*first);
    if (second) (void)finishMzml(*second);
}
