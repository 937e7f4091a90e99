/*
 * Hashes a byte stream in 64-byte blocks and gives the digest as hex text. update fills up a
 * partial block first, compresses whole blocks straight from the caller's memory and keeps the
 * rest for the next call; hexDigest feeds the padding through update as well. compressBlocks picks
 * the portable or the SHA-instruction routine by the object's flag, and both take and leave the
 * five state words in the same form, so either can continue a hash.
 */
#include "base/Sha1.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

// n must be 1 to 31: with 0 the right shift would be by 32, which is undefined.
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
            // The offsets 13, 8, 2 and 0 are i-3, i-8, i-14 and i-16 modulo 16. Round 16 reads
            // w[13], w[8], w[2] and w[0], then overwrites w[0], which no later round needs.
            w[i & 15] = rotl(w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i & 15], 1);
        };
        int i = 0;
        // The first 16 rounds use the loaded words as they are; expanding starts at round 16,
        // though the round function changes only at 20.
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

#if defined(__x86_64__)
// The same compression with the SHA extensions: four rounds per instruction.
// Group g (rounds 4g..4g+3) uses message words msg[g % 4]; while it runs, the
// words of groups g+1 (msg2), g+2 (xor) and g+3 (msg1) are being finished.
__attribute__((target("sha,sse4.1"))) void compressWithSha(std::uint32_t* state, const unsigned char* p,
                                                           std::size_t blocks) {
    // Reverses all 16 bytes: each big-endian word becomes a native one, and the first word lands
    // in the highest lane, where the SHA instructions expect it.
    const __m128i byteOrder = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    // 0x1B reverses the four lanes, so that state[0] is in the highest; e sits in the highest lane
    // of its own register.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    __m128i e0 = _mm_set_epi32(int(state[4]), 0, 0, 0);
    for (; blocks > 0; --blocks, p += 64) {
        // Added back after the last group. By then e0 holds abcd from before rounds 76 to 79, and
        // its a rotated by 30 is the final e, which sha1nexte computes and adds to e0Saved in one
        // step.
        const __m128i abcdSaved = abcd, e0Saved = e0;
        __m128i msg[4];
        __m128i e1 = _mm_setzero_si128();
// e0 and e1 swap roles by the parity of g: cur supplies this group's e plus message words, and
// other keeps abcd from before the rounds, from which the next group derives its e. Group 0 adds
// its words plainly, because its e is already given.
#define SHA1_GROUP(g, f)                                                                           \
    {                                                                                              \
        if (g < 4)                                                                                 \
            msg[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * g)), \
                                      byteOrder);                                                  \
        __m128i& cur = (g % 2 == 0) ? e0 : e1;                                                     \
        __m128i& other = (g % 2 == 0) ? e1 : e0;                                                   \
        cur = g == 0 ? _mm_add_epi32(cur, msg[0]) : _mm_sha1nexte_epu32(cur, msg[g % 4]);          \
        other = abcd;                                                                              \
        if (g >= 3 && g + 1 <= 19) msg[(g + 1) % 4] = _mm_sha1msg2_epu32(msg[(g + 1) % 4], msg[g % 4]); \
        abcd = _mm_sha1rnds4_epu32(abcd, cur, f);                                                  \
        if (g >= 1 && g + 3 <= 19) msg[(g + 3) % 4] = _mm_sha1msg1_epu32(msg[(g + 3) % 4], msg[g % 4]); \
        if (g >= 2 && g + 2 <= 19) msg[(g + 2) % 4] = _mm_xor_si128(msg[(g + 2) % 4], msg[g % 4]);   \
    }
        // The words of group 4, for example, replace msg[0] in three steps: msg1 in group 1, xor
        // in group 2, msg2 in group 3. The second argument selects the function and constant of
        // each twenty rounds.
        SHA1_GROUP(0, 0) SHA1_GROUP(1, 0) SHA1_GROUP(2, 0) SHA1_GROUP(3, 0) SHA1_GROUP(4, 0)
        SHA1_GROUP(5, 1) SHA1_GROUP(6, 1) SHA1_GROUP(7, 1) SHA1_GROUP(8, 1) SHA1_GROUP(9, 1)
        SHA1_GROUP(10, 2) SHA1_GROUP(11, 2) SHA1_GROUP(12, 2) SHA1_GROUP(13, 2) SHA1_GROUP(14, 2)
        SHA1_GROUP(15, 3) SHA1_GROUP(16, 3) SHA1_GROUP(17, 3) SHA1_GROUP(18, 3) SHA1_GROUP(19, 3)
#undef SHA1_GROUP
        e0 = _mm_sha1nexte_epu32(e0, e0Saved);
        abcd = _mm_add_epi32(abcd, abcdSaved);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = std::uint32_t(_mm_extract_epi32(e0, 3));
}
#endif

void compressBlocks(bool accelerated, std::uint32_t* state, const unsigned char* p, std::size_t blocks) {
#if defined(__x86_64__)
    if (accelerated) return compressWithSha(state, p, blocks);
#else
    (void)accelerated;
#endif
    compress(state, p, blocks);
}

}  // namespace

bool Sha1::sha1Accelerated() {
#if defined(__x86_64__)
    static const bool has = [] {
        unsigned a, b, c, d;
        // SSSE3 is needed for the byte shuffle and SSE4.1 for the extract of e, besides the SHA
        // extensions themselves.
        if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSE4_1) || !(c & bit_SSSE3)) return false;
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
        return (b & (1u << 29)) != 0;  // SHA extensions
    }();
    return has;
#else
    return false;
#endif
}

void Sha1::update(const void* data, std::size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    length += size;
    if (blockUsed > 0) {
        // With 60 bytes waiting and 100 given, 4 complete the block, 64 are compressed in place
        // and 32 are left in block.
        std::size_t take = std::min(size, sizeof block - blockUsed);
        std::memcpy(block + blockUsed, p, take);
        blockUsed += take;
        p += take;
        size -= take;
        if (blockUsed < sizeof block) return;
        compressBlocks(accelerated, state, block, 1);
        blockUsed = 0;
    }
    std::size_t whole = size / 64;
    compressBlocks(accelerated, state, p, whole);
    p += whole * 64;
    size -= whole * 64;
    std::memcpy(block, p, size);
    blockUsed = size;
}

std::string Sha1::hexDigest() {
    // Taken before the padding goes through update, which adds to length.
    std::uint64_t bits = length * 8;
    unsigned char tail[72] = {0x80};
    // Pads to 56 bytes modulo 64, leaving eight for the bit count: 3 waiting bytes give 53 and end
    // one block, 60 give 60 and end a second. pad runs from 1 (55 waiting), so the 0x80 is never
    // overwritten, to 64 (56 waiting), which fills tail exactly.
    std::size_t pad = (blockUsed < 56 ? 56 : 120) - blockUsed;
    for (int i = 0; i < 8; ++i) tail[pad + std::size_t(i)] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    update(tail, pad + 8);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex(40, '0');
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 8; ++j) hex[std::size_t(8 * i + j)] = kHex[(state[i] >> (28 - 4 * j)) & 15];
    return hex;
}
