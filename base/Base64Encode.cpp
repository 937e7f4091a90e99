#include "base/Base64Encode.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two characters per 12 bits: one look-up per 12 bits of input.
struct PairTable {
    char pairs[4096][2];
    PairTable() {
        for (int i = 0; i < 4096; ++i) {
            pairs[i][0] = kAlphabet[i >> 6];
            pairs[i][1] = kAlphabet[i & 63];
        }
    }
};

std::size_t encodeTail(const std::uint8_t* p, std::size_t n, char* q) {
    static const PairTable table;
    char* start = q;
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        std::uint32_t v = std::uint32_t(p[i]) << 16 | std::uint32_t(p[i + 1]) << 8 | p[i + 2];
        std::memcpy(q, table.pairs[v >> 12], 2);
        std::memcpy(q + 2, table.pairs[v & 4095], 2);
        q += 4;
    }
    if (i < n) {
        std::uint32_t v = std::uint32_t(p[i]) << 16 | (i + 1 < n ? std::uint32_t(p[i + 1]) << 8 : 0);
        q[0] = kAlphabet[v >> 18];
        q[1] = kAlphabet[(v >> 12) & 63];
        q[2] = i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
        q[3] = '=';
        q += 4;
    }
    return std::size_t(q - start);
}

#if defined(__x86_64__)
// 24 bytes to 32 characters per step. Each 128-bit lane takes 12 bytes: the
// lanes are loaded from p and p + 12, so a step reads 28 bytes.
__attribute__((target("avx2"))) std::size_t encodeAvx2(const std::uint8_t* p, std::size_t n, char* q) {
    const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                            1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    // Per character class (index 0-25, 26-51, 52-61, 62, 63), what to add to the 6-bit value.
    const __m256i shift = _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                           '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,
                                           'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                           '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    std::size_t i = 0;
    char* start = q;
    for (; i + 28 <= n; i += 24, q += 32) {
        __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 12));
        __m256i in = _mm256_shuffle_epi8(_mm256_set_m128i(hi, lo), spread);
        // Each 32-bit word holds bytes b, a, c, b of one group a b c: move its
        // four 6-bit fields into four bytes.
        __m256i t0 = _mm256_and_si256(in, _mm256_set1_epi32(0x0fc0fc00));
        __m256i t1 = _mm256_mulhi_epu16(t0, _mm256_set1_epi32(0x04000040));
        __m256i t2 = _mm256_and_si256(in, _mm256_set1_epi32(0x003f03f0));
        __m256i t3 = _mm256_mullo_epi16(t2, _mm256_set1_epi32(0x01000010));
        __m256i index = _mm256_or_si256(t1, t3);
        // Class: 0 for 0-25, 1..13 from index - 51 for the rest, 13 marking 0-25.
        __m256i cls = _mm256_subs_epu8(index, _mm256_set1_epi8(51));
        __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), index);
        cls = _mm256_or_si256(cls, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
        __m256i text = _mm256_add_epi8(_mm256_shuffle_epi8(shift, cls), index);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), text);
    }
    return std::size_t(q - start) + encodeTail(p + i, n - i, q);
}

bool hasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

}  // namespace

std::size_t base64EncodePlain(const std::uint8_t* in, std::size_t n, char* out) { return encodeTail(in, n, out); }

std::size_t base64Encode(const std::uint8_t* in, std::size_t n, char* out) {
#if defined(__x86_64__)
    if (hasAvx2()) return encodeAvx2(in, n, out);
#endif
    return encodeTail(in, n, out);
}
