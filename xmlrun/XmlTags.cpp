#include "xmlrun/XmlTags.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr std::size_t kFirstTagBytes = 4096;

// Comments, CDATA sections and processing instructions end at their own
// closing marks, searched for at most this far; one that does not end there
// is taken as a plain tag (so that a stray "<!--" costs little and hides
// nothing after it).
constexpr std::size_t kMaxMarkupBytes = 64 << 10;

// The closing mark of the markup that begins v: 0 when v begins no markup.
std::string_view markupClose(std::string_view v) {
    if (v.size() < 2 || (v[1] != '!' && v[1] != '?')) return {};  // a plain tag, the common case
    if (v.substr(0, 4) == "<!--") return "-->";
    if (v.substr(0, 9) == "<![CDATA[") return "]]>";
    if (v.substr(0, 2) == "<?") return "?>";
    return {};
}

// Bit k: the parity of the bits 0 to k of x.
template <class Mask>
inline Mask prefixParity(Mask x) {
    for (unsigned shift = 1; shift < 8 * sizeof(Mask); shift *= 2) x ^= Mask(x << shift);
    return x;
}

// One block of bytes given as bit masks of '<', '>', '"' and '\'' (bit k
// for byte k), with `quote` the quote open at its start. True with `at` the
// end of the tag when it lies in the block; else false, and `quote` is the
// one open after it. In a block without a single quote (outside one), the
// bytes inside double quotes are those after an odd number of them, and the
// end is the first '<' or unquoted '>'; any other block is walked from one
// bit that matters to the next (outside quotes any of the four, inside only
// '<' and the closing quote).
template <class Mask>
inline bool tagEndInBlock(Mask ltBits, Mask gtBits, Mask dqBits, Mask sqBits, char& quote, std::size_t& at) {
    constexpr unsigned kBits = 8 * sizeof(Mask);
    if (sqBits == 0 && quote != '\'') {
        const Mask inside = prefixParity(dqBits) ^ (quote ? Mask(~Mask(0)) : Mask(0));
        const Mask stops = ltBits | (gtBits & Mask(~inside));
        if (stops) {
            const unsigned k = unsigned(std::countr_zero(stops));
            at = k + ((ltBits >> k) & 1 ? 0 : 1);
            return true;
        }
        if (std::popcount(dqBits) & 1) quote = quote ? 0 : '"';
        return false;
    }
    const Mask anyBits = ltBits | gtBits | dqBits | sqBits;
    Mask ahead = Mask(~Mask(0));  // the bits not yet walked over
    for (;;) {
        const Mask m = (quote == 0 ? anyBits : ltBits | (quote == '"' ? dqBits : sqBits)) & ahead;
        if (!m) return false;
        const unsigned k = unsigned(std::countr_zero(m));
        if ((ltBits >> k) & 1) {
            at = k;
            return true;
        }
        if (quote) {
            quote = 0;
        } else {
            if ((gtBits >> k) & 1) {
                at = k + 1;
                return true;
            }
            quote = (dqBits >> k) & 1 ? '"' : '\'';
        }
        ahead = k == kBits - 1 ? Mask(0) : Mask(~Mask(0) << (k + 1));
    }
}

#if defined(__x86_64__)
// Bit k set where byte k of the 64 in a, b equals c.
__attribute__((target("avx2"))) inline std::uint64_t bytesEqual64(__m256i a, __m256i b, __m256i c) {
    return std::uint64_t(std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, c)))) |
           std::uint64_t(std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, c)))) << 32;
}

// Whole blocks of 64 bytes from p[i] on, with AVX2; `i` and `quote` are left
// where the blocks end when the tag does not end in them.
__attribute__((target("avx2"))) std::size_t tagEndBlocksAvx2(const unsigned char* p, std::size_t& i, std::size_t n,
                                                              char& quote) {
    const __m256i lt = _mm256_set1_epi8('<'), gt = _mm256_set1_epi8('>');
    const __m256i dq = _mm256_set1_epi8('"'), sq = _mm256_set1_epi8('\'');
    for (; i + 64 <= n; i += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
        std::size_t at = 0;
        if (tagEndInBlock<std::uint64_t>(bytesEqual64(a, b, lt), bytesEqual64(a, b, gt), bytesEqual64(a, b, dq),
                                         bytesEqual64(a, b, sq), quote, at))
            return i + at;
    }
    return std::string_view::npos;
}

bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

#if defined(__SSE2__)
// Bit k set where byte k of the 32 at p equals c.
inline std::uint32_t bytesEqual32(const unsigned char* p, __m128i c) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    return std::uint32_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(a, c)))) |
           std::uint32_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(b, c)))) << 16;
}
#endif

}  // namespace

// Whole blocks of 64 bytes (AVX2) or 32 bytes (SSE2) are classed at once
// into bit masks and walked by tagEndInBlock; the bytes after the last whole
// block go through the byte loop.
std::size_t plainTagEnd(std::string_view v) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(v.data());
    const std::size_t n = v.size();
    char quote = 0;
    std::size_t i = 1;
#if defined(__x86_64__)
    if (n >= 65 && haveAvx2()) {
        const std::size_t end = tagEndBlocksAvx2(p, i, n, quote);
        if (end != std::string_view::npos) return end;
    }
#endif
#if defined(__SSE2__)
    const __m128i lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>');
    const __m128i dq = _mm_set1_epi8('"'), sq = _mm_set1_epi8('\'');
    for (; i + 32 <= n; i += 32) {
        std::size_t at = 0;
        if (tagEndInBlock<std::uint32_t>(bytesEqual32(p + i, lt), bytesEqual32(p + i, gt), bytesEqual32(p + i, dq),
                                         bytesEqual32(p + i, sq), quote, at))
            return i + at;
    }
#endif
    for (; i < n; ++i) {
        const char c = char(p[i]);
        if (c == '<') return i;
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

namespace {

void fillTag(XmlTag& tag, std::int64_t pos, std::string_view text) {
    tag.start = pos;
    tag.end = pos + std::int64_t(text.size());
    tag.text = text;
    static constexpr auto kNameEnd = xmltags_detail::byteSet(" \t\n\r>/<");
    std::size_t i = 1;
    if (i < text.size() && text[i] == '/') ++i;
    while (i < text.size() && !kNameEnd[std::uint8_t(text[i])]) ++i;
    tag.name = std::string_view(text.data() + 1, i - 1);
    tag.selfClosing = text.size() >= 2 && text.back() == '>' && text[text.size() - 2] == '/';
}

}  // namespace

bool readTagAt(XmlInput& run, std::int64_t pos, XmlTag& tag) {
    std::size_t want = kFirstTagBytes;
    for (;;) {
        std::string_view v = heldBytes(run, pos, want);
        if (v.empty() || v[0] != '<') return false;
        const bool toEnd = std::int64_t(v.size()) >= run.fileSize - pos;
        std::string_view close = markupClose(v);
        std::size_t end = std::string_view::npos;
        if (!close.empty()) {
            std::size_t limit = std::min(v.size(), kMaxMarkupBytes);
            std::size_t at = v.substr(0, limit).find(close, 2);
            if (at != std::string_view::npos)
                end = at + close.size();
            else if (toEnd || limit == kMaxMarkupBytes)
                end = plainTagEnd(v);  // no closing mark within reach
        } else {
            end = plainTagEnd(v);
        }
        if (end != std::string_view::npos) {
            fillTag(tag, pos, v.substr(0, end));
            return true;
        }
        if (toEnd) {  // cut by the end of the file
            fillTag(tag, pos, v);
            return true;
        }
        if (want >= kMaxTagBytes) return false;
        want *= 4;
    }
}

bool nextTag(XmlInput& run, std::int64_t pos, XmlTag& tag) {
    for (;;) {
        std::string_view v = heldBytes(run, pos, 1);
        if (v.empty()) return false;
        const void* p = std::memchr(v.data(), '<', v.size());
        if (!p) {
            pos += std::int64_t(v.size());
            continue;
        }
        pos += static_cast<const char*>(p) - v.data();
        if (!readTagAt(run, pos, tag)) return false;
        if (!tag.name.empty() && (tag.name[0] == '!' || tag.name[0] == '?')) {
            pos = tag.end;
            continue;
        }
        return true;
    }
}

bool findAttribute(std::string_view tag, std::string_view name, std::string_view& value) {
    bool found = false;
    forEachAttribute(tag, [&](const XmlAttribute& a) {
        if (!endsWith(a.name, name)) return true;
        value = a.value;
        found = true;
        return false;
    });
    return found;
}

bool findAttributeExact(std::string_view tag, std::string_view name, std::string_view& value) {
    bool found = false;
    forEachAttribute(tag, [&](const XmlAttribute& a) {
        if (a.name != name) return true;
        value = a.value;
        found = true;
        return false;
    });
    return found;
}

bool valueAfter(std::string_view tag, std::string_view keyword, std::string_view& value, std::size_t from) {
    std::size_t k = tag.find(keyword, from);
    if (k == std::string_view::npos) return false;
    bool found = false;
    forEachAttribute(tag, [&](const XmlAttribute& a) {
        if (a.at < k + keyword.size() || !endsWith(a.name, "value")) return true;
        value = a.value;
        found = true;
        return false;
    });
    return found;
}
