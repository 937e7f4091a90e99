/*
 * Turns the binary arrays of an mzML spectrum into doubles. The calls run beginArray, beginBinary,
 * endBinary, endArray, and ArrayState carries what is known of the current array between them. The
 * base64 bytes gather in the buffers of MzmlInput, and endArray has convertArray inflate, decode
 * and count them. Failures are recorded in the SpectrumState as a problem text or as the too-large
 * flag; only a lack of memory while inflating throws.
 */
#include "mzml/MzmlArrays.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "base/ByteOrder.h"
#include "base/Inflate.h"
#include "base/SpectrumLimits.h"
#include "mzml/MzmlTerms.h"
#include "mzml/Numpress.h"

// Also serves as a marker: endArray compares the failure text with it to tell an oversized
// spectrum from a broken one.
const std::string kTooManyPeaks = "it holds more than the " + std::to_string(kMaxSpectrumPeaks) +
                                  " peaks a spectrum may hold";

namespace {

// Width in bytes of one value of a plain array, 0 for types not read.
std::size_t valueWidth(std::uint32_t dataType) {
    switch (dataType) {
    case kFloat32:
    case kInt32: return 4;
    case kFloat64:
    case kInt64: return 8;
    default: return 0;
    }
}

// Inflates `in` (zlib framing, or gzip) into `out`, at most `limit` bytes; the
// stream's checksum is verified.
const char* inflateArray(MzmlInput& r, const std::vector<std::uint8_t>& in, std::size_t limit,
                         std::vector<std::uint8_t>& out, bool& tooLong) {
    tooLong = false;
    switch (inflateUpTo(r.inflater, in.data(), in.size(), limit, out)) {
    case InflateStatus::ok: return nullptr;
    case InflateStatus::tooLong: tooLong = true; return "the zlib data inflates to more values than the spectrum declares";
    case InflateStatus::truncated: return "the zlib data ends early";
    case InflateStatus::noMemory: throw std::bad_alloc();
    case InflateStatus::corrupt: break;
    }
    return "the zlib data is corrupt";
}

// Turns one decoded (base64) array into values; a message text on failure.
std::string convertArray(MzmlInput& r, const SpectrumState& st, const ArrayState& a, std::vector<std::uint8_t>& bytes,
                         std::vector<double>& values) {
    // Cleared before the checks, so that an early return leaves no values of an earlier array
    // behind.
    values.clear();
    if (r.base64.status != Base64Status::ok) return "its base64 text is broken";
    if (a.encodedLength == -2) return "its encodedLength is no number";
    if (a.encodedLength >= 0 && std::uint64_t(a.encodedLength) != r.base64.characters)
        return "its encodedLength " + std::to_string(a.encodedLength) + " does not match the " +
               std::to_string(r.base64.characters) + " characters of its base64 text";
    if (a.unknownCompression)
        return "unsupported compression MS:" + std::to_string(a.unknownCompression - kMsTerm) + " (" + a.unknownName +
               ")";
    if (a.numpressTerms > 1) return "it names more than one Numpress codec";
    std::size_t width = valueWidth(a.dataType);
    // The data type matters only for plain arrays, since the Numpress decoders produce doubles
    // themselves. Past this check a plain array has a width of 4 or 8, which the division below
    // relies on.
    if (a.numpress == Numpress::none) {
        if (a.dataType == 0) return "it names no data type";
        if (width == 0) return "unsupported data type MS:" + std::to_string(a.dataType - kMsTerm);
    }
    // The array's own length wins over the spectrum's default. A negative result means that no
    // count is known, and the final count check is skipped.
    std::int64_t expected = a.arrayLength >= 0 ? a.arrayLength : st.defaultArrayLength;
    // Checked before inflating, so an excessive declared count costs no memory.
    if (expected > std::int64_t(kMaxSpectrumPeaks)) return kTooManyPeaks;
    const std::vector<std::uint8_t>* data = &bytes;
    if (a.zlib) {
        // zlib cannot expand more than kMaxInflateRatio to 1; the declared count may
        // lie; and no array may inflate beyond what a spectrum may hold.
        const std::size_t cap = a.numpress == Numpress::none ? kMaxSpectrumPeaks * (width ? width : 8)
                                                              : numpressBytesBound(kMaxSpectrumPeaks);
        // The 1024 bytes leave room for very short inputs. A declared count lowers the limit
        // further: 500 values of 8 bytes allow at most 4000 bytes, and a count of 0 allows none.
        std::size_t limit = std::min(bytes.size() * kMaxInflateRatio + 1024, cap);
        if (expected >= 0) {
            std::uint64_t e = std::uint64_t(expected);
            std::uint64_t need = a.numpress == Numpress::none ? e * width : numpressBytesBound(std::size_t(e));
            if (need < limit) limit = std::size_t(need);
        }
        bool tooLong = false;
        // Running over the limit means too many peaks only if the limit was the cap and no count
        // was declared; otherwise the text from inflateArray is kept.
        if (const char* failure = inflateArray(r, bytes, limit, r.inflated, tooLong))
            return limit == cap && expected < 0 && tooLong ? kTooManyPeaks : failure;
        // From here on data points into the reader's shared buffer, which the next inflated array
        // overwrites.
        data = &r.inflated;
    }
    const std::uint8_t* p = data->data();
    std::size_t size = data->size();
    NumpressStatus status = NumpressStatus::ok;
    switch (a.numpress) {
    case Numpress::linear: status = decodeNumpressLinear(p, size, values); break;
    case Numpress::pic: status = decodeNumpressPic(p, size, values); break;
    case Numpress::slof: status = decodeNumpressSlof(p, size, values); break;
    case Numpress::none: {
        if (size % width != 0)
            return std::to_string(size) + " bytes are no whole number of " + std::to_string(width) + "-byte values";
        std::size_t n = size / width;
        values.resize(n);
        double* out = values.data();
        switch (a.dataType) {
        case kFloat64:
            for (std::size_t i = 0; i < n; ++i) out[i] = loadLittle<double>(p + 8 * i);
            break;
        case kFloat32:
            for (std::size_t i = 0; i < n; ++i) out[i] = loadLittle<float>(p + 4 * i);
            break;
        case kInt32:
            for (std::size_t i = 0; i < n; ++i) out[i] = double(loadLittle<std::int32_t>(p + 4 * i));
            break;
        // Only kInt64 gets here, as other types were turned away above. Integers beyond 2^53 may
        // be rounded in the conversion to double.
        default:
            for (std::size_t i = 0; i < n; ++i) out[i] = double(loadLittle<std::int64_t>(p + 8 * i));
            break;
        }
        break;
    }
    }
    if (status == NumpressStatus::badFixedPoint) return "its Numpress scale factor is impossible";
    if (status != NumpressStatus::ok) return "its Numpress data is broken";
    // Compares values, not bytes, so it covers the Numpress codecs too, and it catches inflated
    // data that is shorter than declared.
    if (expected >= 0 && std::uint64_t(expected) != values.size())
        return "it holds " + std::to_string(values.size()) + " values where " + std::to_string(expected) +
               " are declared";
    return {};
}

}  // namespace

void beginArray(SpectrumState& st, const XmlToken& tag) {
    ArrayState& a = st.array;
    // Starts from a fresh state so that no codec, kind or length of the previous array carries
    // over.
    a = ArrayState{};
    std::string_view v;
    if (findTokenAttribute(tag, XmlName::encodedLength, v)) {
        a.encodedLength = mzmlCount(v);
        // Any negative count becomes -2, which convertArray reports as no number. An attribute
        // that is absent leaves the default instead.
        if (a.encodedLength < 0) a.encodedLength = -2;
    }
    if (findTokenAttribute(tag, "arrayLength", v)) a.arrayLength = mzmlCount(v);
}

// The array's kind must be known by now. Arrays other than m/z and intensity leave decoding false,
// so their text is not asked for and the later steps pass over them.
void beginBinary(MzmlInput& r, SpectrumState& st) {
    ArrayState& a = st.array;
    a.decoding = false;
    if (a.kind == ArrayKind::mz || a.kind == ArrayKind::intensity) {
        bool mz = a.kind == ArrayKind::mz;
        // A second array of the same kind is noted as a problem and not decoded, so the values of
        // the first stay as they are.
        if (mz ? st.haveMz : st.haveIntensity) {
            noteProblem(st, mz ? "it holds two m/z arrays" : "it holds two intensity arrays");
            return;
        }
        (mz ? r.mzBytes : r.intensityBytes).clear();
        // The decoder keeps its state between pieces of text, so each array starts with a new one.
        r.base64 = Base64Decoder{};
        a.decoding = true;
        r.scanner.wantText = true;
    }
}

void endBinary(MzmlInput& r, SpectrumState& st) {
    ArrayState& a = st.array;
    // Switched off before the early return, so the scanner stops collecting text after skipped
    // arrays as well.
    r.scanner.wantText = false;
    if (!a.decoding) return;
    a.decoding = false;
    a.decoded = true;
    // Flushes the last group into the same buffer that beginBinary cleared. A decoding error stays
    // in the decoder's status, where convertArray finds it.
    finishFeedBase64(r.base64, a.kind == ArrayKind::mz ? r.mzBytes : r.intensityBytes);
}

void endArray(MzmlInput& r, SpectrumState& st) {
    ArrayState& a = st.array;
    // Set only by endBinary for an array that was decoded, so skipped and duplicate arrays end
    // here without touching the values.
    if (!a.decoded) return;
    // The array is marked as seen before its conversion, so one that fails still counts and a
    // second of its kind is reported as a duplicate.
    bool mz = a.kind == ArrayKind::mz;
    (mz ? st.haveMz : st.haveIntensity) = true;
    std::string failure =
        convertArray(r, st, a, mz ? r.mzBytes : r.intensityBytes, mz ? r.mzValues : r.intensityValues);
    // An oversized array sets a flag of its own and notes no problem text.
    if (failure == kTooManyPeaks) st.tooLarge = true;
    else if (!failure.empty()) noteProblem(st, std::string(mz ? "its m/z array: " : "its intensity array: ") + failure);
}
