#include "flat/BinaryFormat.h"

#include <zlib.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "flat/FlatInput.h"
#include "base/SpectrumLimits.h"
#include "base/Inflate.h"
#include "base/ByteOrder.h"

namespace {

constexpr std::size_t kChargeStateSize = 12;     // int32 charge, float64 mass
constexpr std::size_t kExtChargeStateSize = 20;  // int32, float64, float32, float32
constexpr std::size_t kPlainPeakSize = 12;       // float64 m/z, float32 intensity
constexpr std::size_t kBlockLengthsSize = 8;     // int32 A, int32 B

const unsigned char* unread(const FlatInput& in) {
    return reinterpret_cast<const unsigned char*>(in.buf.data()) + in.pos;
}

// One damaged spectrum: the message, the spectrum counted as not read, the
// record left cleared with the kind its caller gave it, and the input made to
// end here so that nothing after the damage is taken for a spectrum. A failed
// read gives `readError`, anything else `damaged`.
ReadResult reportDamage(FlatInput& in, std::int64_t offset, ScanSpectrum& record,
                        const std::string& reason) {
    const bool readError = in.readFailed && flatReadError(in);
    std::string line = "Damaged spectrum file ";
    if (readError) line = "Cannot read spectrum file ";
    line += in.path;
    line += " at byte ";
    line += std::to_string(offset);
    line += ": ";
    line += readError ? inputFailureText(in.source) : reason;
    line += "; the spectrum there and any after it are not read.";
    in.log->error(in.path, line);
    in.log->spectraNotRead(in.path, 1);
    ScanKind kind = record.scanKind;
    record.clear();
    record.scanKind = kind;
    in.pos = in.end;
    in.atEnd = true;
    return readError ? ReadResult::readError : ReadResult::damaged;
}

// A whole spectrum of `bytes` bytes whose peaks are more than a spectrum may
// hold: passed over with a message, counted as not read.
void passOverLarge(FlatInput& in, std::int64_t offset, std::int64_t peaks,
                   std::size_t bytes, ScanSpectrum& record) {
    in.log->error(in.path, "Spectrum of " + in.path + " at byte " + std::to_string(offset) + " holds " +
                                   std::to_string(peaks) + " peaks, more than the " +
                                   std::to_string(kMaxSpectrumPeaks) + " a spectrum may hold; it is not read.");
    in.log->spectraNotRead(in.path, 1);
    ScanKind kind = record.scanKind;
    record.clear();
    record.scanKind = kind;
    in.pos += bytes;
}

std::string countReason(const char* what, std::int32_t count, const char* problem) {
    return std::string(what) + " count " + std::to_string(count) + " " + problem;
}

// Checks a count from the file against the bytes left; on success takes the
// bytes it needs off `left`. Empty reason when it fits.
std::string checkCount(const char* what, std::int32_t count, std::size_t itemSize, std::int64_t& left) {
    if (count < 0) return countReason(what, count, "is negative");
    std::int64_t need = std::int64_t(count) * std::int64_t(itemSize);
    if (need > left) return countReason(what, count, "is larger than the rest of the file");
    left -= need;
    return {};
}

// Decoded scan header; fields a layout version does not hold stay 0.
struct ScanHeader {
    std::int32_t startScan = 0;
    std::int32_t endScan = 0;
    double precursorMz = 0;
    float retentionTime = 0;
    float basePeakIntensity = 0;
    double basePeakMz = 0;
    double conversionA = 0;
    double conversionB = 0;
    double totalIonCurrent = 0;
    float ionInjectionTime = 0;
    std::int32_t chargeCount = 0;
    std::int32_t extChargeCount = 0;
    std::int32_t peakCount = 0;
};

ScanHeader decodeScanHeader(const unsigned char* p, std::int32_t version) {
    ScanHeader h;
    h.startScan = loadLittle<std::int32_t>(p);
    h.endScan = loadLittle<std::int32_t>(p + 4);
    h.precursorMz = loadLittle<double>(p + 8);
    h.retentionTime = loadLittle<float>(p + 16);
    if (version < 2) {
        h.chargeCount = loadLittle<std::int32_t>(p + 20);
        h.peakCount = loadLittle<std::int32_t>(p + 24);
        return h;
    }
    h.basePeakIntensity = loadLittle<float>(p + 20);
    h.basePeakMz = loadLittle<double>(p + 24);
    h.conversionA = loadLittle<double>(p + 32);
    h.conversionB = loadLittle<double>(p + 40);
    h.totalIonCurrent = loadLittle<double>(p + 48);
    h.ionInjectionTime = loadLittle<float>(p + 56);
    h.chargeCount = loadLittle<std::int32_t>(p + 60);
    if (version < 3) {
        h.peakCount = loadLittle<std::int32_t>(p + 64);
    } else {
        h.extChargeCount = loadLittle<std::int32_t>(p + 64);
        h.peakCount = loadLittle<std::int32_t>(p + 68);
    }
    return h;
}

// Charge states and extended charge states at `p`, appended in file order;
// returns the byte after them.
const unsigned char* decodeChargeStates(const unsigned char* p, const ScanHeader& h, ScanSpectrum& record) {
    record.chargeStates.resize(std::size_t(h.chargeCount));
    for (ChargeState& z : record.chargeStates) {
        z.charge = loadLittle<std::int32_t>(p);
        z.mass = loadLittle<double>(p + 4);
        p += kChargeStateSize;
    }
    record.extChargeStates.resize(std::size_t(h.extChargeCount));
    for (ExtChargeState& ez : record.extChargeStates) {
        ez.charge = loadLittle<std::int32_t>(p);
        ez.mass = loadLittle<double>(p + 4);
        ez.retentionTime = loadLittle<float>(p + 12);
        ez.area = loadLittle<float>(p + 16);
        p += kExtChargeStateSize;
    }
    return p;
}

void copyScalars(const ScanHeader& h, ScanSpectrum& record) {
    record.startScan = h.startScan;
    record.endScan = h.endScan;
    record.precursorMz = h.precursorMz;
    record.retentionTime = h.retentionTime;
    record.basePeakIntensity = h.basePeakIntensity;
    record.basePeakMz = h.basePeakMz;
    record.conversionA = h.conversionA;
    record.conversionB = h.conversionB;
    record.totalIonCurrent = h.totalIonCurrent;
    record.ionInjectionTime = h.ionInjectionTime;
}

unsigned char* encodeScanHeader(unsigned char* p, const ScanSpectrum& s, std::int32_t nZ, std::int32_t nEZ,
                                std::int32_t n) {
    p = storeLittle(p, s.startScan);
    p = storeLittle(p, s.endScan);
    p = storeLittle(p, s.precursorMz);
    p = storeLittle(p, s.retentionTime);
    p = storeLittle(p, s.basePeakIntensity);
    p = storeLittle(p, s.basePeakMz);
    p = storeLittle(p, s.conversionA);
    p = storeLittle(p, s.conversionB);
    p = storeLittle(p, s.totalIonCurrent);
    p = storeLittle(p, s.ionInjectionTime);
    p = storeLittle(p, nZ);
    p = storeLittle(p, nEZ);
    return storeLittle(p, n);
}

unsigned char* encodeChargeStates(unsigned char* p, const ScanSpectrum& s) {
    for (const ChargeState& z : s.chargeStates) {
        p = storeLittle(p, z.charge);
        p = storeLittle(p, z.mass);
    }
    for (const ExtChargeState& ez : s.extChargeStates) {
        p = storeLittle(p, ez.charge);
        p = storeLittle(p, ez.mass);
        p = storeLittle(p, ez.retentionTime);
        p = storeLittle(p, ez.area);
    }
    return p;
}

bool fitsInt32(std::size_t count) { return count <= std::size_t(INT32_MAX); }

// zlib's compress at its default level into `dst`, which has room for
// compressBound(srcLen) bytes; gives the stream's length in `length`, false
// when zlib cannot get the memory it needs. One deflate
// stream is kept and reset per block: the bytes are those compress writes
// (same level, window and strategy), without its allocation and set-up of a
// new stream for every block, which costs as much as compressing a block.
bool compressBlock(BinaryDeflater& deflater, unsigned char* dst, const unsigned char* src, std::size_t srcLen,
                   std::size_t& length) {
    const uLong bound = compressBound(uLong(srcLen));
    if (srcLen > UINT_MAX || bound > UINT_MAX) {
        // Too long for one call of deflate; compress feeds it in pieces.
        uLongf wholeLength = bound;
        if (compress(dst, &wholeLength, src, uLong(srcLen)) != Z_OK) return false;
        length = std::size_t(wholeLength);
        return true;
    }
    z_stream& zs = deflater.stream;
    if (!deflater.ready) {
        if (deflateInit(&zs, Z_DEFAULT_COMPRESSION) != Z_OK) return false;
        deflater.ready = true;
    } else if (deflateReset(&zs) != Z_OK) {
        return false;
    }
    unsigned char spare = 0;  // zlib wants an input pointer even for no input
    zs.next_in = const_cast<Bytef*>(srcLen ? src : &spare);
    zs.avail_in = uInt(srcLen);
    zs.next_out = dst;
    zs.avail_out = uInt(bound);
    // The destination has the worst-case size, so one call finishes the
    // stream; nothing but memory can fail.
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END) return false;
    length = std::size_t(zs.total_out);
    return true;
}

}  // namespace

std::size_t binaryScanHeaderSize(std::int32_t fileVersion) {
    if (fileVersion < 2) return 28;
    if (fileVersion < 3) return 68;
    return 72;
}

namespace {

// The blocks of a compressed spectrum found in the buffer without reading:
// its record and both streams are already there, its counts could be read.
struct NextBlocks {
    std::int32_t peakCount = 0;
    std::int32_t mzLength = 0;
    std::int32_t intensityLength = 0;
    const unsigned char* mzStream = nullptr;
    const unsigned char* intensityStream = nullptr;
};

// The spectrum at `p` when all of it is in the buffer and its counts are
// such that its blocks may be inflated; false leaves it to be read in turn
// (which gives any message it calls for).
bool nextBlocksInBuffer(const FlatInput& in, const unsigned char* p, NextBlocks& next) {
    const unsigned char* const end = reinterpret_cast<const unsigned char*>(in.buf.data()) + in.end;
    const std::size_t headerSize = binaryScanHeaderSize(in.fileVersion);
    if (std::size_t(end - p) < headerSize) return false;
    const ScanHeader h = decodeScanHeader(p, in.fileVersion);
    if (h.chargeCount < 0 || h.extChargeCount < 0 || h.peakCount < 0 ||
        std::size_t(h.peakCount) > kMaxSpectrumPeaks)
        return false;
    const std::uint64_t body = std::uint64_t(headerSize) + std::uint64_t(h.chargeCount) * kChargeStateSize +
                               std::uint64_t(h.extChargeCount) * kExtChargeStateSize + kBlockLengthsSize;
    if (body > std::uint64_t(end - p)) return false;
    const std::int32_t mzLength = loadLittle<std::int32_t>(p + body - kBlockLengthsSize);
    const std::int32_t intensityLength = loadLittle<std::int32_t>(p + body - 4);
    if (mzLength < 0 || intensityLength < 0 ||
        body + std::uint64_t(mzLength) + std::uint64_t(intensityLength) > std::uint64_t(end - p))
        return false;
    const std::int64_t n = h.peakCount;
    if (n * 8 > mzLength * std::int64_t(kMaxInflateRatio) || n * 4 > intensityLength * std::int64_t(kMaxInflateRatio))
        return false;
    next.peakCount = h.peakCount;
    next.mzLength = mzLength;
    next.intensityLength = intensityLength;
    next.mzStream = p + body;
    next.intensityStream = next.mzStream + mzLength;
    return true;
}

// Inflates the blocks of the spectrum being read into the codec's values
// (sized already), and, when the next spectrum (at file offset `nextOffset`,
// `next` in the buffer) lies whole in the buffer, its blocks too, the four
// decoded two at a time. The verdict on the blocks being read.
InflatedPair inflateWithNext(const FlatInput& in, BinaryCodecState& codec, std::int64_t nextOffset,
                             const unsigned char* nextRecord, const unsigned char* mzStream, std::size_t mzLength,
                             const unsigned char* intensityStream, std::size_t intensityLength) {
    NextBlocks next;
    if (!nextBlocksInBuffer(in, nextRecord, next)) {
        return inflateZlibExactPair(codec.inflater, mzStream, mzLength, codec.mzValues.data(), codec.mzValues.size(),
                                    intensityStream, intensityLength, codec.intensityValues.data(),
                                    codec.intensityValues.size());
    }
    InflatedAhead& ahead = codec.ahead;
    ahead.mzValues.resize(std::size_t(next.peakCount) * 8);
    ahead.intensityValues.resize(std::size_t(next.peakCount) * 4);
    // The m/z blocks first: both are coded, most intensity blocks are stored.
    InflateJob jobs[4] = {
        {mzStream, mzLength, codec.mzValues.data(), codec.mzValues.size(), false},
        {next.mzStream, std::size_t(next.mzLength), ahead.mzValues.data(), ahead.mzValues.size(), false},
        {intensityStream, intensityLength, codec.intensityValues.data(), codec.intensityValues.size(), false},
        {next.intensityStream, std::size_t(next.intensityLength), ahead.intensityValues.data(),
         ahead.intensityValues.size(), false},
    };
    (void)inflateZlibExactJobs(codec.inflater, jobs, 4);
    const InflatedPair mz{jobs[0].accepted, jobs[1].accepted};
    const InflatedPair intensity{jobs[2].accepted, jobs[3].accepted};
    ahead.offset = nextOffset;
    ahead.peakCount = next.peakCount;
    ahead.mzLength = next.mzLength;
    ahead.intensityLength = next.intensityLength;
    ahead.verdict = {mz.second, intensity.second};
    return {mz.first, intensity.first};
}

// One spectrum, or a spectrum passed over (`passed` true, record cleared).
ReadResult readOneBinarySpectrum(FlatInput& in, ScanSpectrum& record, bool& passed) {
    passed = false;
    const std::int64_t offset = flatPosition(in);
    const std::size_t headerSize = binaryScanHeaderSize(in.fileVersion);

    std::size_t have = fillAtLeast(in, headerSize);
    if (have < headerSize) {
        if (in.readFailed) return reportDamage(in, offset, record, "the file could not be read");
        if (have == 0) return ReadResult::end;  // the clean end of the file
        return reportDamage(in, offset, record, "the file ends inside the spectrum");
    }
    const ScanHeader h = decodeScanHeader(unread(in), in.fileVersion);

    // Every count is checked against the bytes that are left before it sizes
    // anything.
    std::int64_t left = in.fileSize - offset - std::int64_t(headerSize);
    std::string reason = checkCount("charge state", h.chargeCount, kChargeStateSize, left);
    if (reason.empty()) reason = checkCount("extended charge state", h.extChargeCount, kExtChargeStateSize, left);
    if (reason.empty() && !in.compressed) reason = checkCount("peak", h.peakCount, kPlainPeakSize, left);
    if (reason.empty() && in.compressed) {
        if (h.peakCount < 0) reason = countReason("peak", h.peakCount, "is negative");
        else if (left < std::int64_t(kBlockLengthsSize)) reason = "the file ends inside the spectrum";
    }
    if (!reason.empty()) return reportDamage(in, offset, record, reason);

    const std::size_t chargeBytes =
        std::size_t(h.chargeCount) * kChargeStateSize + std::size_t(h.extChargeCount) * kExtChargeStateSize;
    const std::size_t peakBytes = in.compressed ? kBlockLengthsSize : std::size_t(h.peakCount) * kPlainPeakSize;
    const std::size_t bodyBytes = headerSize + chargeBytes + peakBytes;
    if (fillAtLeast(in, bodyBytes) < bodyBytes) {
        return reportDamage(in, offset, record,
                            in.readFailed ? "the file could not be read" : "the file ends inside the spectrum");
    }
    const unsigned char* p = decodeChargeStates(unread(in) + headerSize, h, record);
    copyScalars(h, record);

    if (!in.compressed) {
        if (std::size_t(h.peakCount) > kMaxSpectrumPeaks) {
            passOverLarge(in, offset, h.peakCount, bodyBytes, record);
            passed = true;
            return ReadResult::spectrum;
        }
        record.peaks.resize(std::size_t(h.peakCount));
        for (PeakPoint& peak : record.peaks) {
            peak.mz = loadLittle<double>(p);
            peak.intensity = loadLittle<float>(p + 8);
            p += kPlainPeakSize;
        }
        in.pos += bodyBytes;
        return ReadResult::spectrum;
    }

    const std::int32_t mzLength = loadLittle<std::int32_t>(p);
    const std::int32_t intensityLength = loadLittle<std::int32_t>(p + 4);
    const std::int64_t n = h.peakCount;
    left -= std::int64_t(kBlockLengthsSize);
    if (mzLength < 0 || intensityLength < 0) {
        reason = "compressed block lengths " + std::to_string(mzLength) + " and " + std::to_string(intensityLength) +
                 " include a negative one";
    } else if (std::int64_t(mzLength) + intensityLength > left) {
        reason = "compressed block lengths " + std::to_string(mzLength) + " and " + std::to_string(intensityLength) +
                 " are larger than the rest of the file";
    } else if (n * 8 > mzLength * std::int64_t(kMaxInflateRatio) || n * 4 > intensityLength * std::int64_t(kMaxInflateRatio)) {
        reason = countReason("peak", h.peakCount, "is larger than its compressed blocks can hold");
    }
    if (!reason.empty()) return reportDamage(in, offset, record, reason);

    const std::size_t spectrumBytes = bodyBytes + std::size_t(mzLength) + std::size_t(intensityLength);
    if (fillAtLeast(in, spectrumBytes) < spectrumBytes) {
        return reportDamage(in, offset, record,
                            in.readFailed ? "the file could not be read" : "the file ends inside the spectrum");
    }
    if (std::size_t(n) > kMaxSpectrumPeaks) {
        passOverLarge(in, offset, n, spectrumBytes, record);
        passed = true;
        return ReadResult::spectrum;
    }
    const unsigned char* mzStream = unread(in) + bodyBytes;
    const unsigned char* intensityStream = mzStream + mzLength;

    if (!in.binaryCodec) in.binaryCodec = std::make_unique<BinaryCodecState>();
    BinaryCodecState& codec = *in.binaryCodec;
    std::vector<unsigned char>& mzValues = codec.mzValues;
    std::vector<unsigned char>& intensityValues = codec.intensityValues;
    InflatedAhead& ahead = codec.ahead;
    InflatedPair verdict;
    if (ahead.offset == offset && ahead.peakCount == h.peakCount && ahead.mzLength == mzLength &&
        ahead.intensityLength == intensityLength) {
        mzValues.swap(ahead.mzValues);
        intensityValues.swap(ahead.intensityValues);
        verdict = ahead.verdict;
        ahead.offset = -1;
    } else {
        ahead.offset = -1;
        mzValues.resize(std::size_t(n) * 8);
        intensityValues.resize(std::size_t(n) * 4);
        verdict = inflateWithNext(in, codec, offset + std::int64_t(spectrumBytes), unread(in) + spectrumBytes,
                                  mzStream, std::size_t(mzLength), intensityStream, std::size_t(intensityLength));
    }
    if (!verdict.first) {
        return reportDamage(in, offset, record,
                            "the m/z block does not decompress to " + std::to_string(mzValues.size()) + " bytes");
    }
    if (!verdict.second) {
        return reportDamage(in, offset, record,
                            "the intensity block does not decompress to " + std::to_string(intensityValues.size()) +
                                " bytes");
    }
    record.peaks.resize(std::size_t(n));
    const unsigned char* mz = mzValues.data();
    const unsigned char* intensity = intensityValues.data();
    for (PeakPoint& peak : record.peaks) {
        peak.mz = loadLittle<double>(mz);
        peak.intensity = loadLittle<float>(intensity);
        mz += 8;
        intensity += 4;
    }
    in.pos += spectrumBytes;
    return ReadResult::spectrum;
}

}  // namespace

ReadResult readBinarySpectrum(FlatInput& in, ScanSpectrum& record) {
    for (;;) {
        bool passed = false;
        ReadResult r = readOneBinarySpectrum(in, record, passed);
        if (!passed) return r;
    }
}

BinaryDeflater::~BinaryDeflater() {
    if (ready) deflateEnd(&stream);
}

bool writeBinarySpectrum(std::string& out, const ScanSpectrum& spectrum, bool compress) {
    BinaryCodecState codec;
    return writeBinarySpectrum(out, spectrum, compress, codec);
}

bool writeBinarySpectrum(std::string& out, const ScanSpectrum& spectrum, bool compress, BinaryCodecState& codec) {
    if (!fitsInt32(spectrum.chargeStates.size()) || !fitsInt32(spectrum.extChargeStates.size()) ||
        !fitsInt32(spectrum.peaks.size()))
        return false;
    const std::int32_t nZ = std::int32_t(spectrum.chargeStates.size());
    const std::int32_t nEZ = std::int32_t(spectrum.extChargeStates.size());
    const std::int32_t n = std::int32_t(spectrum.peaks.size());
    const std::size_t fixedBytes = binaryScanHeaderSize(kBinaryWriteVersion) + std::size_t(nZ) * kChargeStateSize +
                                   std::size_t(nEZ) * kExtChargeStateSize;
    const std::size_t start = out.size();

    if (!compress) {
        out.resize(start + fixedBytes + std::size_t(n) * kPlainPeakSize);
        unsigned char* p = reinterpret_cast<unsigned char*>(out.data()) + start;
        p = encodeScanHeader(p, spectrum, nZ, nEZ, n);
        p = encodeChargeStates(p, spectrum);
        for (const PeakPoint& peak : spectrum.peaks) {
            p = storeLittle(p, peak.mz);
            p = storeLittle(p, peak.intensity);
        }
        return true;
    }

    std::vector<unsigned char>& mzValues = codec.mzValues;
    std::vector<unsigned char>& intensityValues = codec.intensityValues;
    mzValues.resize(std::size_t(n) * 8);
    intensityValues.resize(std::size_t(n) * 4);
    unsigned char* mz = mzValues.data();
    unsigned char* intensity = intensityValues.data();
    for (const PeakPoint& peak : spectrum.peaks) {
        mz = storeLittle(mz, peak.mz);
        intensity = storeLittle(intensity, peak.intensity);
    }
    const std::size_t mzBound = compressBound(uLong(mzValues.size()));
    const std::size_t intensityBound = compressBound(uLong(intensityValues.size()));
    out.resize(start + fixedBytes + kBlockLengthsSize + mzBound + intensityBound);
    unsigned char* base = reinterpret_cast<unsigned char*>(out.data()) + start;
    unsigned char* p = encodeScanHeader(base, spectrum, nZ, nEZ, n);
    p = encodeChargeStates(p, spectrum);
    unsigned char* lengths = p;
    p += kBlockLengthsSize;
    std::size_t mzLength = 0, intensityLength = 0;
    if (!compressBlock(codec.deflater, p, mzValues.data(), mzValues.size(), mzLength) || !fitsInt32(mzLength)) {
        out.resize(start);
        return false;
    }
    p += mzLength;
    if (!compressBlock(codec.deflater, p, intensityValues.data(), intensityValues.size(), intensityLength) ||
        !fitsInt32(intensityLength)) {
        out.resize(start);
        return false;
    }
    p += intensityLength;
    storeLittle(lengths, std::int32_t(mzLength));
    storeLittle(lengths + 4, std::int32_t(intensityLength));
    out.resize(std::size_t(p - reinterpret_cast<unsigned char*>(out.data())));
    return true;
}
