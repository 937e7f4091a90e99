#include "mzml/XmlScanner.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

bool isSpace(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isNameStart(std::uint8_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}

// Reads more input after the unconsumed bytes, first moving them to the front
// and growing the buffer when it is full. False when nothing more comes.
bool refill(XmlScanner& s) {
    if (s.inputEnded) return false;
    if (s.begin > 0) {
        std::size_t keep = s.end - s.begin;
        if (keep) std::memmove(s.buffer.data(), s.buffer.data() + s.begin, keep);
        s.bufferStart += std::int64_t(s.begin);
        s.begin = 0;
        s.end = keep;
    }
    if (s.buffer.size() - s.end < XmlScanner::kReadSize / 2) {
        if (s.end >= XmlScanner::kMaxTag) {
            s.error = XmlError::tooLong;
            return false;
        }
        s.buffer.resize(s.buffer.size() * 2);
    }
    std::size_t n = readByteSource(*s.input, s.buffer.data() + s.end, s.buffer.size() - s.end);
    if (n == 0) {
        s.inputEnded = true;
        if (s.input->status != InputStatus::end) s.error = XmlError::input;
        return false;
    }
    s.end += n;
    return true;
}

// Finds `pattern` at or after buffer index `from`, reading more as needed.
// Returns the index just past it, or 0 when the input ends first.
std::size_t findPattern(XmlScanner& s, std::size_t from, const char* pattern) {
    std::size_t len = std::strlen(pattern);
    std::size_t relative = from - s.begin;
    for (;;) {
        std::size_t start = s.begin + relative;
        if (s.end >= start + len) {
            const void* hit = memmem(s.buffer.data() + start, s.end - start, pattern, len);
            if (hit) return std::size_t(static_cast<const std::uint8_t*>(hit) - s.buffer.data()) + len;
            relative = s.end - s.begin - (len - 1);
        }
        if (!refill(s)) return 0;
    }
}

// What ends a tag's name, an attribute's name, and the search for a tag's end.
constexpr std::array<bool, 256> makeStops(std::string_view bytes) {
    std::array<bool, 256> t{};
    for (char c : bytes) t[std::uint8_t(c)] = true;
    return t;
}
constexpr std::array<bool, 256> kTagNameStops = makeStops(" \t\n\r/>");
constexpr std::array<bool, 256> kAttributeNameStops = makeStops(" \t\n\r=");
constexpr std::array<bool, 256> kTagStops = makeStops(">\"'");

// The searches below look at 16 bytes at a time: tags of machine-written mzML
// are runs of short names and values, for which a byte loop or a library
// call costs more than the search. Each returns the index of the first byte
// it looks for in b[i, end), or `end`; all of b[0, end) must be readable, as
// the last bytes are looked at as the 16 that end at `end`.
#if defined(__SSE2__)
// The bits of the mask of the 16 bytes at `at` that stand for bytes at or after i.
inline unsigned fromIndex(unsigned mask, std::size_t at, std::size_t i) {
    return mask & (0xffffu << (i - at)) & 0xffffu;
}
inline __m128i load16(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Moves `i` to the first byte of b[i, end) whose bit `hits` sets in the mask
// of the 16 bytes it is among, or to `end`, and returns true; false, with `i`
// where the 16-byte looks stopped, when fewer than 16 bytes are left in all
// (the caller's byte loop takes those).
template <class Hits>
[[gnu::always_inline]] inline bool findMarked(const std::uint8_t* b, std::size_t& i, std::size_t end, Hits hits) {
    for (; i + 16 <= end; i += 16)
        if (unsigned mask = hits(load16(b + i))) {
            i += unsigned(std::countr_zero(mask));
            return true;
        }
    if (i < end && end >= 16) {
        std::size_t at = end - 16;
        unsigned mask = fromIndex(hits(load16(b + at)), at, i);
        i = mask ? at + unsigned(std::countr_zero(mask)) : end;
        return true;
    }
    return false;
}
#endif

// The first of '>', '"' and '\''.
[[gnu::always_inline]] inline std::size_t findTagStop(const std::uint8_t* b, std::size_t i, std::size_t end) {
#if defined(__SSE2__)
    const __m128i gt = _mm_set1_epi8('>');
    const __m128i dq = _mm_set1_epi8('"');
    const __m128i sq = _mm_set1_epi8('\'');
    auto hits = [&](__m128i v) {
        return unsigned(_mm_movemask_epi8(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, gt), _mm_cmpeq_epi8(v, dq)), _mm_cmpeq_epi8(v, sq))));
    };
    if (findMarked(b, i, end, hits)) return i;
#endif
    while (i < end && !kTagStops[b[i]]) ++i;
    return i;
}

// The first quote `c` ('"' or '\'').
[[gnu::always_inline]] inline std::size_t findQuote(const std::uint8_t* b, std::size_t i, std::size_t end,
                                                   std::uint8_t c) {
#if defined(__SSE2__)
    const __m128i cv = _mm_set1_epi8(char(c));
    auto hits = [&](__m128i v) { return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cv))); };
    if (findMarked(b, i, end, hits)) return i;
#endif
    while (i < end && b[i] != c) ++i;
    return i;
}

// The end of a name: the first byte that `stops` marks, which marks white
// space (all of which is at or below ' ') and the bytes `x` and `y`.
[[gnu::always_inline]] inline std::size_t findNameEnd(const std::uint8_t* b, std::size_t i, std::size_t end,
                                                     const std::array<bool, 256>& stops, std::uint8_t x,
                                                     std::uint8_t y) {
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi8(' ');
    const __m128i xv = _mm_set1_epi8(char(x));
    const __m128i yv = _mm_set1_epi8(char(y));
    auto hits = [&](__m128i v) {
        return unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, low), v),
                                                       _mm_or_si128(_mm_cmpeq_epi8(v, xv), _mm_cmpeq_epi8(v, yv)))));
    };
    // Control characters other than white space are flagged too: passed over.
    auto first = [&](std::size_t at, unsigned mask) {
        for (; mask; mask &= mask - 1) {
            std::size_t k = at + unsigned(std::countr_zero(mask));
            if (stops[b[k]]) return k;
        }
        return end;
    };
    for (; i + 16 <= end; i += 16) {
        if (unsigned mask = hits(load16(b + i))) {
            std::size_t k = first(i, mask);
            if (k != end) return k;
        }
    }
    if (i < end && end >= 16) {
        std::size_t at = end - 16;
        return first(at, fromIndex(hits(load16(b + at)), at, i));
    }
#else
    (void)x;
    (void)y;
#endif
    while (i < end && !stops[b[i]]) ++i;
    return i;
}

// The first '<' in b[i, end), or `end`. Most texts between tags are a line
// end and indentation (past 16 bytes for deep tags), which two looks at 16
// bytes settle without a call; longer texts (base64) go to memchr.
std::size_t findTextEnd(const std::uint8_t* b, std::size_t i, std::size_t end) {
#if defined(__SSE2__)
    for (int k = 0; k < 2 && i + 16 <= end; ++k) {
        unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(load16(b + i), _mm_set1_epi8('<'))));
        if (mask) return i + unsigned(std::countr_zero(mask));
        i += 16;
    }
#endif
    const void* lt = std::memchr(b + i, '<', end - i);
    return lt ? std::size_t(static_cast<const std::uint8_t*>(lt) - b) : end;
}

// Bytes that end a name in the walk of written tags: white space and all
// other bytes at or below ' ', and the markup bytes = " ' < > /.
constexpr std::array<bool, 256> makeWrittenNameStops() {
    std::array<bool, 256> t = makeStops("=\"'<>/");
    for (int c = 0; c <= ' '; ++c) t[std::size_t(c)] = true;
    return t;
}
constexpr std::array<bool, 256> kWrittenNameStops = makeWrittenNameStops();

// The first byte of b[i, end) that kWrittenNameStops marks, or `end`.
[[gnu::always_inline]] inline std::size_t findWrittenNameEnd(const std::uint8_t* b, std::size_t i, std::size_t end) {
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi8(' ');
    auto hits = [&](__m128i v) {
        __m128i m = _mm_cmpeq_epi8(_mm_min_epu8(v, low), v);
        m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('=')));
        m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
        m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('\'')));
        m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
        m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('>')));
        m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('/')));
        return unsigned(_mm_movemask_epi8(m));
    };
    if (findMarked(b, i, end, hits)) return i;
#endif
    while (i < end && !kWrittenNameStops[b[i]]) ++i;
    return i;
}

constexpr std::array<bool, 256> kSpaces = makeStops(" \t\n\r");

// An attribute name followed by its '=', as 8-byte words to compare with.
struct WrittenName {
    std::uint64_t word[3]{}, mask[3]{};
    std::uint8_t length = 0;  // bytes of the name without its '='
};

constexpr WrittenName writtenName(std::string_view text) {
    WrittenName w;
    w.length = std::uint8_t(text.size());
    if (text.size() + 1 > 24) throw "a written name and its '=' fit in three words";
    for (std::size_t k = 0; k <= text.size(); ++k) {
        std::uint64_t c = std::uint8_t(k < text.size() ? text[k] : '=');
        w.word[k / 8] |= c << (8 * (k % 8));
        w.mask[k / 8] |= std::uint64_t(0xff) << (8 * (k % 8));
    }
    return w;
}

// In the order of XmlName.
constexpr const char* kWrittenNameTexts[kXmlNames] = {
    "cvRef", "accession", "name", "value", "unitCvRef", "unitAccession", "unitName", "type",
    "index", "id", "defaultArrayLength", "dataProcessingRef", "encodedLength", "count", "idRef",
};

constexpr std::array<WrittenName, kXmlNames> makeWrittenNames() {
    std::array<WrittenName, kXmlNames> names{};
    for (std::size_t n = 0; n < kXmlNames; ++n) names[n] = writtenName(kWrittenNameTexts[n]);
    return names;
}
constexpr std::array<WrittenName, kXmlNames> kWrittenNames = makeWrittenNames();
static_assert(kXmlNames <= 32);

inline std::uint64_t load8(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

// Whether the bytes at p are name `w` and its '='; 24 bytes must be readable.
inline bool startsWritten(const std::uint8_t* p, const WrittenName& w) {
    // Words past the name have mask and word 0: three compares without a branch.
    return (((load8(p) & w.mask[0]) ^ w.word[0]) | ((load8(p + 8) & w.mask[1]) ^ w.word[1]) |
            ((load8(p + 16) & w.mask[2]) ^ w.word[2])) == 0;
}

// The XmlNames by first letter, up to three each, kXmlNames filling.
constexpr std::array<std::array<std::uint8_t, 3>, 256> makeNamesByLetter() {
    std::array<std::array<std::uint8_t, 3>, 256> t{};
    for (auto& row : t) row = {kXmlNames, kXmlNames, kXmlNames};
    for (std::size_t n = 0; n < kXmlNames; ++n) {
        auto& row = t[kWrittenNames[n].word[0] & 0xff];
        std::size_t k = 0;
        while (k < row.size() && row[k] != kXmlNames) ++k;
        if (k == row.size()) throw "at most three written names begin with one letter";
        row[k] = std::uint8_t(n);
    }
    return t;
}
constexpr auto kNamesByLetter = makeNamesByLetter();

// The name tried first after each: the next in XmlName order.
constexpr std::array<std::uint8_t, kXmlNames> makeNextGuess() {
    std::array<std::uint8_t, kXmlNames> t{};
    for (std::size_t n = 0; n < kXmlNames; ++n) t[n] = std::uint8_t(n + 1 < kXmlNames ? n + 1 : 0);
    return t;
}
constexpr auto kNextGuess = makeNextGuess();

// Which XmlName stands at b[i], followed by '='; `guess` (the one after the
// name before it: names come in their usual order) is tried first. kXmlNames
// when none does or fewer than 24 bytes are left. Such a name holds no stop
// byte, so the search for its end would end at the same '='.
inline std::size_t writtenNameAt(const std::uint8_t* b, std::size_t i, std::size_t end, std::size_t guess) {
    if (end - i < 24) return kXmlNames;
    const std::uint8_t* p = b + i;
    if (startsWritten(p, kWrittenNames[guess])) return guess;
    for (std::uint8_t n : kNamesByLetter[*p]) {
        if (n == kXmlNames) break;
        if (startsWritten(p, kWrittenNames[n])) return n;
    }
    return kXmlNames;
}

// A tag written the usual way, read in one walk from its name at b[nameStart]:
// the name, then name="value" pairs (either quote) each after white space,
// then optional white space and ">" or "/>" (">" alone for an end tag, which
// has no attributes). The attributes are split into `t` on the way (`split`
// false when a name is no XmlName or comes twice). Returns
// the index of the closing '>' and the end of the name in `nameEnd`, or 0 at
// anything else or when the tag runs past `end`, for the general search.
// Where it succeeds, it finds what findTagEnd and findNameEnd find: names
// hold no quotes nor '>', and each value is closed before the next byte is
// looked at.
std::size_t walkWrittenTag(const std::uint8_t* b, std::size_t nameStart, std::size_t end, bool endTag,
                           std::size_t& nameEnd, XmlToken& t) {
    std::size_t i = findWrittenNameEnd(b, nameStart, end);
    if (i == end) return 0;
    nameEnd = i;
    std::size_t guess = 0;
    bool split = true;
    std::uint32_t named = 0, twice = 0;
    for (;;) {
        std::uint8_t c = b[i];
        if (c == '>') break;
        if (c == '/') {
            if (endTag || i + 1 >= end || b[i + 1] != '>') return 0;
            ++i;
            break;
        }
        if (!kSpaces[c]) return 0;
        do ++i;
        while (i < end && kSpaces[b[i]]);
        if (i == end) return 0;
        c = b[i];
        if (c == '>' || c == '/') continue;
        if (endTag) return 0;
        std::size_t name = i;
        std::size_t known = writtenNameAt(b, i, end, guess);
        if (known < kXmlNames) {
            i += kWrittenNames[known].length;
            guess = kNextGuess[known];
        } else {
            split = false;
            i = findWrittenNameEnd(b, i, end);
            if (i == name || i + 2 >= end || b[i] != '=') return 0;
        }
        std::uint8_t quote = b[i + 1];
        if (quote != '"' && quote != '\'') return 0;
        std::size_t value = i + 2;
        std::size_t close = findQuote(b, value, end, quote);
        if (close + 1 >= end) return 0;
        if (known < kXmlNames) {
            const std::uint32_t bit = 1u << known;
            twice |= named & bit;
            named |= bit;
            t.namedValue[known] = std::string_view(reinterpret_cast<const char*>(b + value), close - value);
        }
        i = close + 1;
    }
    t.split = split && twice == 0;
    t.named = named;
    return i;
}

// Finds the ">" that ends a start or end tag beginning at s.begin, outside
// quoted attribute values. Returns its index, or 0 when the input ends first.
std::size_t findTagEnd(XmlScanner& s) {
    std::size_t relative = 1;
    std::uint8_t quote = 0;
    for (;;) {
        const std::uint8_t* b = s.buffer.data();
        std::size_t i = s.begin + relative;
        while (i < s.end) {
#if defined(__SSE2__)
            // 16 bytes at a time outside single quotes: which bytes lie in a
            // double-quoted value is the running parity of the double quotes.
            if (quote != '\'' && i + 16 <= s.end) {
                const __m128i v = load16(b + i);
                unsigned gt = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('>'))));
                unsigned dq = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('"'))));
                unsigned sq = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\''))));
                unsigned inside = dq;
                inside ^= inside << 1;
                inside ^= inside << 2;
                inside ^= inside << 4;
                inside ^= inside << 8;
                inside &= 0xffffu;
                if (quote == '"') inside ^= 0xffffu;
                unsigned ends = gt & ~inside;
                if (unsigned opens = sq & ~inside) {
                    // A single quote opens a value: a '>' before it ends the
                    // tag; else the value is searched for its end.
                    unsigned k = unsigned(std::countr_zero(opens));
                    ends &= (1u << k) - 1;
                    if (ends) return i + unsigned(std::countr_zero(ends));
                    i += k + 1;
                    quote = '\'';
                    continue;
                }
                if (ends) return i + unsigned(std::countr_zero(ends));
                quote = (inside >> 15) ? '"' : 0;
                i += 16;
                continue;
            }
#endif
            if (quote) {
                i = findQuote(b, i, s.end, quote);
                if (i == s.end) break;
                ++i;
                quote = 0;
                continue;
            }
            i = findTagStop(b, i, s.end);
            if (i == s.end) break;
            if (b[i] == '>') return i;
            quote = b[i++];
        }
        relative = s.end - s.begin;
        if (!refill(s)) return 0;
    }
}

// Makes at least `count` bytes available from s.begin.
bool ensure(XmlScanner& s, std::size_t count) {
    while (s.end - s.begin < count)
        if (!refill(s)) return false;
    return true;
}

// The local name of a tag name at b[i, i + n) (b[0, end) readable): without
// its prefix. Most names have none and are short: one look at 16 bytes
// settles that without a call.
std::string_view localName(const std::uint8_t* b, std::size_t i, std::size_t n, std::size_t end) {
    std::string_view name(reinterpret_cast<const char*>(b + i), n);
#if defined(__SSE2__)
    if (n <= 16 && i + 16 <= end) {
        unsigned colons = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(load16(b + i), _mm_set1_epi8(':'))));
        if ((colons & ((1u << n) - 1)) == 0) return name;
    }
#else
    (void)end;
#endif
    std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool failTruncated(XmlScanner& s) {
    if (s.error == XmlError::none) s.error = XmlError::truncated;
    return false;
}

}  // namespace

void startXmlScanner(XmlScanner& s, ByteSource& input) {
    s.input = &input;
    s.buffer.assign(XmlScanner::kReadSize, 0);
    s.begin = s.end = 0;
    s.bufferStart = 0;
    s.inputEnded = false;
    s.wantText = false;
    s.error = XmlError::none;
}

bool nextXmlToken(XmlScanner& s, XmlToken& t) {
    if (s.error != XmlError::none) return false;
    for (;;) {
        if (s.begin == s.end && !refill(s)) {
            t.kind = XmlTokenKind::end;
            return false;
        }
        std::uint8_t* b = s.buffer.data();
        if (b[s.begin] != '<') {
            std::size_t stop = findTextEnd(b, s.begin, s.end);
            if (s.wantText) {
                t.kind = XmlTokenKind::text;
                t.text = std::string_view(reinterpret_cast<const char*>(b + s.begin), stop - s.begin);
                t.offset = xmlPosition(s);
                s.begin = stop;
                return true;
            }
            s.begin = stop;
            continue;
        }
        if (!ensure(s, 2)) return failTruncated(s);
        b = s.buffer.data();
        std::uint8_t second = b[s.begin + 1];
        if (second == '!' || second == '?') {
            if (!ensure(s, 4)) return failTruncated(s);
            b = s.buffer.data();
            const char* close;
            bool cdata = false;
            if (second == '?') close = "?>";
            else if (b[s.begin + 2] == '-' && b[s.begin + 3] == '-') close = "-->";
            else if (ensure(s, 9) && std::memcmp(s.buffer.data() + s.begin, "<![CDATA[", 9) == 0) {
                close = "]]>";
                cdata = true;
            } else close = ">";
            if (s.error != XmlError::none) return false;
            std::size_t after = findPattern(s, s.begin + 2, close);
            if (after == 0) return failTruncated(s);
            if (cdata && s.wantText) {
                b = s.buffer.data();
                t.kind = XmlTokenKind::text;
                t.text = std::string_view(reinterpret_cast<const char*>(b + s.begin + 9), after - 3 - (s.begin + 9));
                t.offset = xmlPosition(s) + 9;
                s.begin = after;
                return true;
            }
            s.begin = after;
            continue;
        }
        bool endTag = second == '/';
        std::size_t nameOffset = endTag ? 2 : 1;
        if (!ensure(s, nameOffset + 1)) return failTruncated(s);
        b = s.buffer.data();
        if (!isNameStart(b[s.begin + nameOffset])) {
            s.error = XmlError::malformed;
            return false;
        }
        std::size_t nameStart = s.begin + nameOffset;
        std::size_t nameEnd = 0;
        std::size_t close = walkWrittenTag(b, nameStart, s.end, endTag, nameEnd, t);
        if (close == 0) {
            t.split = false;
            close = findTagEnd(s);
            if (close == 0) return failTruncated(s);
            b = s.buffer.data();
            nameStart = s.begin + nameOffset;
            nameEnd = findNameEnd(b, nameStart, close, kTagNameStops, '/', '>');
        }
        std::size_t attrEnd = close;
        t.selfClosing = !endTag && close > nameEnd && b[close - 1] == '/';
        if (t.selfClosing) --attrEnd;
        t.kind = endTag ? XmlTokenKind::endTag : XmlTokenKind::startTag;
        t.name = localName(b, nameStart, nameEnd - nameStart, s.end);
        t.attributes = std::string_view(reinterpret_cast<const char*>(b + nameEnd), attrEnd - nameEnd);
        t.text = {};
        t.offset = xmlPosition(s);
        s.begin = close + 1;
        return true;
    }
}

bool seekXmlScanner(XmlScanner& s, std::int64_t position) {
    // A failure met while reading ahead is met again if reading comes back there.
    s.error = XmlError::none;
    if (position >= s.bufferStart && position <= s.bufferStart + std::int64_t(s.end)) {
        s.begin = std::size_t(position - s.bufferStart);
        return true;
    }
    if (!seekByteSource(*s.input, position)) return false;
    s.bufferStart = position;
    s.begin = s.end = 0;
    s.inputEnded = false;
    return true;
}

bool nextXmlAttribute(std::string_view& rest, std::string_view& name, std::string_view& value) {
    const std::uint8_t* b = reinterpret_cast<const std::uint8_t*>(rest.data());
    const std::size_t n = rest.size();
    std::size_t i = 0;
    while (i < n && isSpace(b[i])) ++i;
    std::size_t nameStart = i;
    i = findNameEnd(b, i, n, kAttributeNameStops, '=', '=');
    if (i == nameStart) return false;
    name = rest.substr(nameStart, i - nameStart);
    if (i < n && b[i] != '=')
        while (i < n && isSpace(b[i])) ++i;
    if (i >= n || b[i] != '=') return false;
    ++i;
    if (i < n && b[i] != '"' && b[i] != '\'')
        while (i < n && isSpace(b[i])) ++i;
    if (i >= n || (b[i] != '"' && b[i] != '\'')) return false;
    std::uint8_t quote = b[i++];
    std::size_t close = findQuote(b, i, n, quote);
    if (close == n) return false;
    value = rest.substr(i, close - i);
    rest.remove_prefix(close + 1);
    return true;
}

bool findTokenAttribute(const XmlToken& t, std::string_view wanted, std::string_view& value) {
    if (!t.split) return findXmlAttribute(t.attributes, wanted, value);
    // Every attribute of a split tag has a name of the table: others are absent.
    for (std::size_t n = 0; n < kXmlNames; ++n)
        if (wanted.size() == kWrittenNames[n].length && (t.named >> n & 1u) && wanted[0] == kWrittenNameTexts[n][0] &&
            std::memcmp(wanted.data(), kWrittenNameTexts[n], wanted.size()) == 0) {
            value = t.namedValue[n];
            return true;
        }
    return false;
}

bool findTokenAttribute(const XmlToken& t, XmlName wanted, std::string_view& value) {
    if (!t.split) return findXmlAttribute(t.attributes, kWrittenNameTexts[std::size_t(wanted)], value);
    if (!hasName(t, wanted)) return false;
    value = namedValue(t, wanted);
    return true;
}

bool findXmlAttribute(std::string_view attributes, std::string_view wanted, std::string_view& value) {
    std::string_view name, v;
    while (nextXmlAttribute(attributes, name, v))
        if (name == wanted) {
            value = v;
            return true;
        }
    return false;
}

namespace {

void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) out += char(cp);
    else if (cp < 0x800) {
        out += char(0xc0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += char(0xe0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3f));
        out += char(0x80 | (cp & 0x3f));
    } else {
        out += char(0xf0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3f));
        out += char(0x80 | ((cp >> 6) & 0x3f));
        out += char(0x80 | (cp & 0x3f));
    }
}

// One reference starting at raw[i] == '&'; returns its length, 0 when it is none.
std::size_t decodeReference(std::string_view raw, std::size_t i, std::string& out) {
    std::size_t semi = raw.find(';', i);
    if (semi == std::string_view::npos || semi - i > 12) return 0;
    std::string_view body = raw.substr(i + 1, semi - i - 1);
    if (body == "lt") out += '<';
    else if (body == "gt") out += '>';
    else if (body == "amp") out += '&';
    else if (body == "quot") out += '"';
    else if (body == "apos") out += '\'';
    else if (body.size() >= 2 && body[0] == '#') {
        bool hex = body[1] == 'x';
        std::uint32_t cp = 0;
        std::size_t k = hex ? 2 : 1;
        if (k >= body.size()) return 0;
        for (; k < body.size(); ++k) {
            char c = body[k];
            unsigned d;
            if (c >= '0' && c <= '9') d = unsigned(c - '0');
            else if (hex && c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
            else if (hex && c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
            else return 0;
            cp = cp * (hex ? 16 : 10) + d;
            if (cp > 0x10ffff) return 0;
        }
        if (cp == 0) return 0;
        appendUtf8(out, cp);
    } else {
        return 0;
    }
    return semi - i + 1;
}

}  // namespace

void decodeXmlEntities(std::string_view raw, std::string& out) {
    out.clear();
    std::size_t i = 0;
    while (i < raw.size()) {
        std::size_t amp = raw.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(raw.substr(i));
            break;
        }
        out.append(raw.substr(i, amp - i));
        std::size_t used = decodeReference(raw, amp, out);
        if (used == 0) {
            out += '&';
            i = amp + 1;
        } else {
            i = amp + used;
        }
    }
}
