#include "xmlrun/XmlTags.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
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
    if (v.substr(0, 4) == "<!--") return "-->";
    if (v.substr(0, 9) == "<![CDATA[") return "]]>";
    if (v.substr(0, 2) == "<?") return "?>";
    return {};
}

// The first '<', '>', '"' or '\'' in p[i, n), or n.
std::size_t nextSpecial(const unsigned char* p, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
    const __m128i lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>');
    const __m128i dq = _mm_set1_epi8('"'), sq = _mm_set1_epi8('\'');
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt)),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, dq), _mm_cmpeq_epi8(v, sq)));
        if (unsigned mask = unsigned(_mm_movemask_epi8(hit))) return i + unsigned(std::countr_zero(mask));
    }
#endif
    while (i < n && p[i] != '<' && p[i] != '>' && p[i] != '"' && p[i] != '\'') ++i;
    return i;
}

}  // namespace

std::size_t plainTagEnd(std::string_view v) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(v.data());
    const std::size_t n = v.size();
    char quote = 0;
    std::size_t i = 1;
    for (;;) {
        i = nextSpecial(p, i, n);
        if (i >= n) return std::string_view::npos;
        char c = char(p[i]);
        if (c == '<') return i;
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i + 1;
        }
        ++i;
    }
}

namespace {

void fillTag(XmlTag& tag, std::int64_t pos, std::string_view text) {
    tag.start = pos;
    tag.end = pos + std::int64_t(text.size());
    tag.text = text;
    std::size_t i = 1;
    if (i < text.size() && text[i] == '/') ++i;
    while (i < text.size() && !isXmlSpace(text[i]) && text[i] != '>' && text[i] != '/' && text[i] != '<') ++i;
    tag.name = text.substr(1, i - 1);
    tag.selfClosing = text.size() >= 2 && text.substr(text.size() - 2) == "/>";
}

}  // namespace

bool readTagAt(XmlInput& run, std::int64_t pos, XmlTag& tag) {
    std::size_t want = kFirstTagBytes;
    for (;;) {
        std::string_view v = runBytes(run, pos, want);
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
        std::string_view v = runBytes(run, pos, 1);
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
