#include "mzml/Numpress.h"

#include <cmath>
#include <cstring>

#include "base/ByteOrder.h"

namespace {

// The one big-endian item of mzML: the scale factor of linear and slof.
bool readFixedPoint(const std::uint8_t* data, double& f) {
    f = loadBig<double>(data);
    return std::isfinite(f) && f > 0;
}

// Half-byte stream from byte `pos` on; nibble `half` 0 is the high half.
struct NibbleReader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
    int half = 0;

    bool atEnd() const { return pos >= size; }
    // True when the next nibble is the low half of the last byte and is 0:
    // the padding an odd nibble count leaves.
    bool atPadding() const { return pos == size - 1 && half == 1 && (data[pos] & 0xf) == 0; }
    int next() {
        int v = half == 0 ? data[pos] >> 4 : data[pos] & 0xf;
        if (half == 1) ++pos;
        half ^= 1;
        return v;
    }
    // One integer: a head nibble (leading zero or F nibbles), then the rest
    // least significant first. False when it runs past the end.
    bool readInt(std::uint32_t& value) {
        int head = next();
        int n = head <= 8 ? head : head - 8;
        std::uint32_t v = 0;
        if (head > 8)
            for (int k = 8 - n; k < 8; ++k) v |= std::uint32_t(0xf) << (4 * k);
        for (int k = 0; k < 8 - n; ++k) {
            if (atEnd()) return false;
            v |= std::uint32_t(next()) << (4 * k);
        }
        value = v;
        return true;
    }
};

}  // namespace

NumpressStatus decodeNumpressLinear(const std::uint8_t* data, std::size_t size, std::vector<double>& out) {
    if (size < 8) return NumpressStatus::truncated;
    double f;
    if (!readFixedPoint(data, f)) return NumpressStatus::badFixedPoint;
    if (size == 8) return NumpressStatus::ok;
    if (size < 12) return NumpressStatus::truncated;
    // The second difference is taken in 64-bit two's complement; a corrupt
    // stream may wrap, which unsigned arithmetic keeps defined.
    std::uint64_t older = loadLittle<std::uint32_t>(data + 8);
    out.push_back(double(std::int64_t(older)) / f);
    if (size == 12) return NumpressStatus::ok;
    if (size < 16) return NumpressStatus::truncated;
    std::uint64_t last = loadLittle<std::uint32_t>(data + 12);
    out.push_back(double(std::int64_t(last)) / f);
    NibbleReader in{data, size, 16};
    while (!in.atEnd()) {
        if (in.atPadding()) break;
        std::uint32_t raw;
        if (!in.readInt(raw)) return NumpressStatus::truncated;
        std::uint64_t residual = std::uint64_t(std::int64_t(std::int32_t(raw)));
        std::uint64_t value = 2 * last - older + residual;
        out.push_back(double(std::int64_t(value)) / f);
        older = last;
        last = value;
    }
    return NumpressStatus::ok;
}

NumpressStatus decodeNumpressPic(const std::uint8_t* data, std::size_t size, std::vector<double>& out) {
    NibbleReader in{data, size, 0};
    while (!in.atEnd()) {
        if (in.atPadding()) break;
        std::uint32_t value;
        if (!in.readInt(value)) return NumpressStatus::truncated;
        out.push_back(double(value));
    }
    return NumpressStatus::ok;
}

NumpressStatus decodeNumpressSlof(const std::uint8_t* data, std::size_t size, std::vector<double>& out) {
    if (size < 8) return NumpressStatus::truncated;
    double f;
    if (!readFixedPoint(data, f)) return NumpressStatus::badFixedPoint;
    if ((size - 8) % 2 != 0) return NumpressStatus::truncated;
    for (std::size_t i = 8; i < size; i += 2) {
        unsigned u = unsigned(data[i]) | (unsigned(data[i + 1]) << 8);
        out.push_back(std::exp(double(u) / f) - 1);
    }
    return NumpressStatus::ok;
}
