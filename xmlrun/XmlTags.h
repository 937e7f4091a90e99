#pragma once
// Finding tags and their attributes in an XML run. This is no general XML
// parser: it finds the next '<', takes the tag up to its '>' (a '>' inside a
// quoted value does not end it; a '<' always does) and splits its attributes.
// Text between tags is left to the caller. A tag is found whole however many
// lines it spans.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "xmlrun/XmlInput.h"

struct XmlTag {
    std::int64_t start = -1;  // offset of the '<'
    std::int64_t end = -1;    // offset just past the tag
    std::string_view text;    // the whole tag; valid until the run's window moves
    std::string_view name;    // "scan", "/scan", "peaks", ...
    bool selfClosing = false; // ends in "/>"
};

struct XmlAttribute {
    std::string_view name;
    std::string_view value;  // between the quotes
    std::size_t at = 0;      // where the name begins in the tag text
    bool quoted = false;
};

inline bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline bool endsWith(std::string_view s, std::string_view tail) {
    if (s.size() < tail.size()) return false;
    if (tail.empty()) return true;
    if (s.back() != tail.back()) return false;  // most names differ in their last letter
    // Names are short: words of 8 (or 4) bytes compared inline, the last
    // word overlapping the one before, instead of a library call.
    const char* a = s.data() + (s.size() - tail.size());
    const char* b = tail.data();
    const std::size_t m = tail.size();
    auto same = [](const char* x, const char* y, std::size_t width) {
        std::uint64_t u = 0, v = 0;
        std::memcpy(&u, x, width);
        std::memcpy(&v, y, width);
        return u == v;
    };
    if (m >= 8) {
        for (std::size_t k = 0; k + 8 < m; k += 8)
            if (!same(a + k, b + k, 8)) return false;
        return same(a + m - 8, b + m - 8, 8);
    }
    if (m >= 4) return same(a, b, 4) && same(a + m - 4, b + m - 4, 4);
    for (std::size_t k = 0; k + 1 < m; ++k)
        if (a[k] != b[k]) return false;
    return true;
}

// End (one past) of the plain tag that begins v: the first '>' outside
// quotes, or right before a '<' (which no well-formed tag holds); npos when
// v holds neither.
std::size_t plainTagEnd(std::string_view v);
// Reads the tag whose '<' is at `pos`. False at the end of the file, or when
// the tag does not end within kMaxTagBytes.
bool readTagAt(XmlInput& run, std::int64_t pos, XmlTag& tag);
// The next tag at or after `pos`, passing over text, comments, CDATA sections
// and processing instructions. False at the end of the file.
bool nextTag(XmlInput& run, std::int64_t pos, XmlTag& tag);

namespace xmltags_detail {
constexpr std::array<bool, 256> byteSet(std::string_view bytes) {
    std::array<bool, 256> t{};
    for (char c : bytes) t[std::uint8_t(c)] = true;
    return t;
}
inline constexpr auto kSpace = byteSet(" \t\n\r");
inline constexpr auto kTagNameEnd = byteSet(" \t\n\r>/");
inline constexpr auto kBetween = byteSet(" \t\n\r/");
inline constexpr auto kNameEnd = byteSet(" \t\n\r=>");
inline constexpr auto kValueEnd = byteSet(" \t\n\r>");
}  // namespace xmltags_detail

// Splits the attributes of a tag text ("<name a="1" b='2'/>"): a name, '='
// with optional white space around it, and a value in double or single
// quotes (an unquoted value runs to white space or the tag's end). Calls
// f(const XmlAttribute&) for each, left to right; f returns false to stop.
// Each test of a byte is one table look-up, and the white space before a name
// and the name itself are searched 16 bytes at a time: writers put one
// attribute a line behind deep indentation, and scan and peak tags are walked
// once per scan.
template <class F>
void forEachAttribute(std::string_view tag, F f) {
    using namespace xmltags_detail;
    const unsigned char* t = reinterpret_cast<const unsigned char*>(tag.data());
    std::size_t i = 1;
    const std::size_t n = tag.size();
    while (i < n && !kTagNameEnd[t[i]]) ++i;  // the tag's name
    while (i < n) {
#if defined(__SSE2__)
        // The white space (and slashes) before a name, 16 bytes at a time.
        while (i + 16 <= n) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
            const __m128i between =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                             _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))),
                                          _mm_cmpeq_epi8(v, _mm_set1_epi8('/'))));
            if (unsigned other = ~unsigned(_mm_movemask_epi8(between)) & 0xffffu) {
                i += unsigned(std::countr_zero(other));
                break;
            }
            i += 16;
        }
#endif
        while (i < n && kBetween[t[i]]) ++i;
        if (i >= n || t[i] == '>') return;
        std::size_t nameStart = i;
#if defined(__SSE2__)
        // White space and control characters (at or below ' '), '=' and '>'
        // are candidates for the name's end; the table decides.
        for (;;) {
            if (i + 16 > n) {
                while (i < n && !kNameEnd[t[i]]) ++i;
                break;
            }
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
            const __m128i low = _mm_set1_epi8(' ');
            unsigned mask = unsigned(_mm_movemask_epi8(
                _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, low), v),
                             _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('=')), _mm_cmpeq_epi8(v, _mm_set1_epi8('>'))))));
            while (mask && !kNameEnd[t[i + unsigned(std::countr_zero(mask))]]) mask &= mask - 1;
            if (mask) {
                i += unsigned(std::countr_zero(mask));
                break;
            }
            i += 16;
        }
#else
        while (i < n && !kNameEnd[t[i]]) ++i;
#endif
        XmlAttribute a;
        a.name = std::string_view(tag.data() + nameStart, i - nameStart);
        a.at = nameStart;
        std::size_t j = i;
        while (j < n && kSpace[t[j]]) ++j;
        if (j >= n || t[j] != '=') {
            if (i == nameStart) ++i;  // a stray character: step over it
            continue;                 // a name without a value
        }
        ++j;
        while (j < n && kSpace[t[j]]) ++j;
        if (j < n && (t[j] == '"' || t[j] == '\'')) {
            const unsigned char q = t[j];
            // The closing quote: values are short, so 16 bytes at a time
            // inline rather than a library search.
            std::size_t close = j + 1;
#if defined(__SSE2__)
            for (;;) {
                if (close + 16 > n) {
                    while (close < n && t[close] != q) ++close;
                    break;
                }
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + close));
                if (unsigned m = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(char(q)))))) {
                    close += unsigned(std::countr_zero(m));
                    break;
                }
                close += 16;
            }
#else
            while (close < n && t[close] != q) ++close;
#endif
            a.value = std::string_view(tag.data() + j + 1, close - j - 1);
            a.quoted = true;
            i = close + 1;
        } else {
            std::size_t k = j;
            while (k < n && !kValueEnd[t[k]]) ++k;
            if (k > j && t[k - 1] == '/' && k == n - 1) --k;
            a.value = tag.substr(j, k - j);
            i = k;
        }
        if (!f(static_cast<const XmlAttribute&>(a))) return;
    }
}

// The value of the first attribute whose name ends with `name`.
bool findAttribute(std::string_view tag, std::string_view name, std::string_view& value);
// The value of the first attribute named exactly `name`.
bool findAttributeExact(std::string_view tag, std::string_view name, std::string_view& value);
// The value of the first attribute whose name ends with "value" and that
// begins after the first occurrence of `keyword` in the tag text at or after
// position `from`.
bool valueAfter(std::string_view tag, std::string_view keyword, std::string_view& value, std::size_t from = 0);
