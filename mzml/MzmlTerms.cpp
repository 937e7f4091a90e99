#include "mzml/MzmlTerms.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mzml/XmlScanner.h"

std::uint32_t accessionCode(std::string_view a) {
    std::uint32_t base;
    // The usual form, two letters, a colon and seven digits: the colon and
    // the digits as one 8-byte word, checked and turned into a number at once.
    if (a.size() == 10 && a[2] == ':' && ((a[0] == 'M' && a[1] == 'S') || (a[0] == 'U' && a[1] == 'O'))) {
        std::uint64_t x;
        std::memcpy(&x, a.data() + 2, 8);
        if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
        constexpr std::uint64_t kDigits = 0xffffffffffffff00ull;  // all bytes but the colon
        // A byte is a digit when neither adding 0x46 nor taking 0x30 sets its top bit.
        if (((x + 0x4646464646464646ull) | (x - 0x3030303030303030ull)) & 0x8080808080808080ull & kDigits) return 0;
        std::uint64_t v = (x - 0x3030303030303030ull) & kDigits;  // eight digits, the first 0
        v = v * 10 + (v >> 8);
        v = (((v & 0x000000ff000000ffull) * (100 + (1000000ull << 32))) +
             (((v >> 16) & 0x000000ff000000ffull) * (1 + (10000ull << 32)))) >> 32;
        return (a[0] == 'M' ? kMsTerm : kUoTerm) + std::uint32_t(v);
    }
    if (a.size() >= 4 && a.substr(0, 3) == "MS:") base = kMsTerm;
    else if (a.size() >= 4 && a.substr(0, 3) == "UO:") base = kUoTerm;
    else return 0;
    std::uint32_t n = 0;
    for (std::size_t i = 3; i < a.size(); ++i) {
        char c = a[i];
        if (c < '0' || c > '9' || i >= 11) return 0;
        n = n * 10 + std::uint32_t(c - '0');
    }
    return base + n;
}

double timeFactor(std::uint32_t unit, bool& known) {
    known = true;
    switch (unit) {
    case 0:
    case kSecond:
    case kOldSecond: return 1;
    case kMinute:
    case kOldMinute: return 60;
    case kHour: return 3600;
    case kMillisecond: return 0.001;
    default: known = false; return 1;
    }
}

namespace {

void takeCvAttribute(CvParamView& p, std::string_view name, std::string_view value) {
    switch (name.size()) {
    case 4:
        if (name == "name") p.name = value;
        break;
    case 5:
        if (name == "value") p.value = value;
        break;
    case 9:
        if (name == "accession") p.accession = accessionCode(value);
        break;
    case 13:
        if (name == "unitAccession") p.unit = accessionCode(value);
        break;
    default: break;
    }
}

bool isAttributeSpace(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The first '"' in b[i, n), or n: values are mostly short enough for one
// look at 16 bytes; longer ones go to memchr.
std::size_t findClosingQuote(const std::uint8_t* b, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
    if (i + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        if (unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')))))
            return i + unsigned(std::countr_zero(mask));
        i += 16;
    }
#endif
    const void* close = std::memchr(b + i, '"', n - i);
    return close ? std::size_t(static_cast<const std::uint8_t*>(close) - b) : n;
}

// Written cvParams are short runs of name="value" one space apart: this walk
// takes them with loops that suit such short names and values. False at
// anything else (white space around '=', single quotes, text that is no
// attribute), which the general walk then takes from the start.
bool readWrittenCvParam(std::string_view attributes, CvParamView& p) {
    const std::uint8_t* b = reinterpret_cast<const std::uint8_t*>(attributes.data());
    const std::size_t n = attributes.size();
    std::size_t i = 0;
    for (;;) {
        while (i < n && isAttributeSpace(b[i])) ++i;
        if (i == n) return true;
        std::size_t nameStart = i;
        // The names cvParams are written with, each with its '=', first.
        auto written = [&](std::string_view w) {
            if (n - i <= w.size() || std::memcmp(b + i, w.data(), w.size()) != 0) return false;
            i += w.size() - 1;  // at its '='
            return true;
        };
        bool known = false;
        switch (b[i]) {
        case 'a': known = written("accession="); break;
        case 'c': known = written("cvRef="); break;
        case 'n': known = written("name="); break;
        case 'v': known = written("value="); break;
        case 'u': known = written("unitAccession=") || written("unitCvRef=") || written("unitName="); break;
        default: break;
        }
        if (!known)
            while (i < n && b[i] != '=' && !isAttributeSpace(b[i])) ++i;
        if (i == nameStart || i + 1 >= n || b[i] != '=' || b[i + 1] != '"') return false;
        std::size_t valueStart = i + 2;
        std::size_t valueEnd = findClosingQuote(b, valueStart, n);
        if (valueEnd == n) return false;
        takeCvAttribute(p, attributes.substr(nameStart, i - nameStart),
                        attributes.substr(valueStart, valueEnd - valueStart));
        i = valueEnd + 1;
    }
}

}  // namespace

CvParamView readCvParam(std::string_view attributes) {
    CvParamView p;
    if (readWrittenCvParam(attributes, p)) return p;
    p = CvParamView{};
    std::string_view name, value;
    while (nextXmlAttribute(attributes, name, value)) takeCvAttribute(p, name, value);
    return p;
}

CvParamView readCvParam(const XmlToken& t) {
    if (!t.split) return readCvParam(t.attributes);
    CvParamView p;
    if (hasName(t, XmlName::accession)) p.accession = accessionCode(namedValue(t, XmlName::accession));
    if (hasName(t, XmlName::unitAccession)) p.unit = accessionCode(namedValue(t, XmlName::unitAccession));
    if (hasName(t, XmlName::value)) p.value = namedValue(t, XmlName::value);
    if (hasName(t, XmlName::name)) p.name = namedValue(t, XmlName::name);
    return p;
}
