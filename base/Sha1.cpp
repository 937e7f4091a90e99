#include "base/Sha1.h"

#include <algorithm>
#include <cstring>

namespace {

inline std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline std::uint32_t loadBig(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

// One round group: f is the round function of rounds [from, from + 20).
#define SHA1_STEP(f, k)                                        \
    {                                                          \
        std::uint32_t t = rotl(a, 5) + (f) + e + (k) + w[i & 15]; \
        e = d;                                                 \
        d = c;                                                 \
        c = rotl(b, 30);                                       \
        b = a;                                                 \
        a = t;                                                 \
    }

void compress(std::uint32_t* state, const unsigned char* p, std::size_t blocks) {
    for (; blocks > 0; --blocks, p += 64) {
        std::uint32_t w[16];
        for (int i = 0; i < 16; ++i) w[i] = loadBig(p + 4 * i);
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
        // The message schedule is kept as a ring of 16 words.
        auto expand = [&w](int i) {
            w[i & 15] = rotl(w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i & 15], 1);
        };
        int i = 0;
        for (; i < 16; ++i) SHA1_STEP((b & c) | (~b & d), 0x5A827999u)
        for (; i < 20; ++i) { expand(i); SHA1_STEP((b & c) | (~b & d), 0x5A827999u) }
        for (; i < 40; ++i) { expand(i); SHA1_STEP(b ^ c ^ d, 0x6ED9EBA1u) }
        for (; i < 60; ++i) { expand(i); SHA1_STEP((b & c) | (b & d) | (c & d), 0x8F1BBCDCu) }
        for (; i < 80; ++i) { expand(i); SHA1_STEP(b ^ c ^ d, 0xCA62C1D6u) }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }
}

#undef SHA1_STEP

}  // namespace

void Sha1::update(const void* data, std::size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    length += size;
    if (blockUsed > 0) {
        std::size_t take = std::min(size, sizeof block - blockUsed);
        std::memcpy(block + blockUsed, p, take);
        blockUsed += take;
        p += take;
        size -= take;
        if (blockUsed < sizeof block) return;
        compress(state, block, 1);
        blockUsed = 0;
    }
    std::size_t whole = size / 64;
    compress(state, p, whole);
    p += whole * 64;
    size -= whole * 64;
    std::memcpy(block, p, size);
    blockUsed = size;
}

std::string Sha1::hexDigest() {
    std::uint64_t bits = length * 8;
    unsigned char tail[72] = {0x80};
    std::size_t pad = (blockUsed < 56 ? 56 : 120) - blockUsed;
    for (int i = 0; i < 8; ++i) tail[pad + std::size_t(i)] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    update(tail, pad + 8);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex(40, '0');
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 8; ++j) hex[std::size_t(8 * i + j)] = kHex[(state[i] >> (28 - 4 * j)) & 15];
    return hex;
}
