// libFuzzer target: the three Numpress decoders and the streaming base64
// decoder on arbitrary bytes. The first byte picks the codec and, for base64,
// the size of the pieces the text is fed in.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/Base64.h"
#include "mzml/Numpress.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t* p = data + 1;
    std::size_t n = size - 1;
    std::vector<double> out;
    switch (data[0] & 3) {
    case 0: (void)decodeNumpressLinear(p, n, out); break;
    case 1: (void)decodeNumpressPic(p, n, out); break;
    case 2: (void)decodeNumpressSlof(p, n, out); break;
    default: {
        Base64Decoder d;
        std::vector<std::uint8_t> bytes;
        std::size_t piece = 1 + (data[0] >> 2);
        for (std::size_t i = 0; i < n; i += piece)
            feedBase64(d, reinterpret_cast<const char*>(p) + i, piece < n - i ? piece : n - i, bytes);
        (void)finishFeedBase64(d, bytes);
        if (bytes.size() > n) __builtin_trap();
        break;
    }
    }
    // At most two values per input byte: no decoder invents data.
    if (out.size() > 2 * n + 2) __builtin_trap();
    return 0;
}
