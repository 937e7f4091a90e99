#include "mzml/XmlScanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <utility>
#include <vector>

#include "mzml/MzmlTerms.h"

namespace {

struct Element {
    std::string name, value, text;
};

}  // namespace

// Tags and texts of random sizes, many of them larger than one read, so that
// every token meets a buffer boundary somewhere: the tokens read back are the
// ones written, with text handed out in pieces.
TEST(XmlScanner, TokensSurviveBufferBoundaries) {
    std::mt19937 rng(3);
    std::vector<Element> elements;
    std::string doc = "<?xml version=\"1.0\"?><!-- a comment with <tags> --><root>";
    for (int i = 0; i < 400; ++i) {
        Element e;
        e.name = i % 3 ? "binary" : "p:cvParam";
        e.value = std::string(rng() % (i % 50 == 0 ? 300000 : 200), 'v') + "'>'";
        e.text = std::string(rng() % (i % 7 == 0 ? 400000 : 100), 'A');
        elements.push_back(e);
        doc += "<" + e.name + " a=\"" + e.value + "\" b='x'>" + e.text + "</" + e.name + ">";
        if (i % 11 == 0) doc += "<![CDATA[]]><?pi ?><empty/>";
    }
    doc += "</root>";
    ByteSource input;
    openByteSourceMemory(input, reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size());
    XmlScanner sc;
    startXmlScanner(sc, input);
    sc.wantText = true;
    XmlToken t;
    ASSERT_TRUE(nextXmlToken(sc, t));
    EXPECT_EQ(t.name, "root");
    std::size_t i = 0;
    std::string text;
    while (nextXmlToken(sc, t)) {
        if (t.kind == XmlTokenKind::startTag && (t.name == "binary" || t.name == "cvParam")) {
            ASSERT_LT(i, elements.size());
            const Element& e = elements[i];
            EXPECT_EQ(t.name, e.name == "binary" ? "binary" : "cvParam");
            EXPECT_EQ(doc.substr(std::size_t(t.offset), e.name.size() + 1), "<" + e.name);
            std::string_view v;
            ASSERT_TRUE(findXmlAttribute(t.attributes, "a", v));
            EXPECT_EQ(v, e.value);
            ASSERT_TRUE(findXmlAttribute(t.attributes, "b", v));
            EXPECT_EQ(v, "x");
            text.clear();
        } else if (t.kind == XmlTokenKind::text) {
            text.append(t.text);
        } else if (t.kind == XmlTokenKind::endTag && (t.name == "binary" || t.name == "cvParam")) {
            EXPECT_EQ(text.size(), elements[i].text.size());
            ++i;
        } else if (t.kind == XmlTokenKind::startTag) {
            EXPECT_EQ(t.name, "empty");
            EXPECT_TRUE(t.selfClosing);
        }
    }
    EXPECT_EQ(sc.error, XmlError::none);
    EXPECT_EQ(i, elements.size());
}

TEST(XmlScanner, AttributesAndEntities) {
    struct Row {
        const char* raw;
        const char* decoded;
    } rows[] = {
        {"plain", "plain"},
        {"&quot;a&quot; &lt;b&gt; &amp;&apos;", "\"a\" <b> &'"},
        {"&#65;&#x42;&#x20AC;", "AB\xE2\x82\xAC"},
        {"&unknown; & &#; &#xZZ;", "&unknown; & &#; &#xZZ;"},
    };
    for (const Row& r : rows) {
        std::string out;
        decodeXmlEntities(r.raw, out);
        EXPECT_EQ(out, r.decoded);
    }
    std::string_view v;
    EXPECT_TRUE(findXmlAttribute(" id = 'a b' value=\"x\"", "value", v));
    EXPECT_EQ(v, "x");
    EXPECT_FALSE(findXmlAttribute(" unitvalue=\"x\"", "value", v));
    EXPECT_FALSE(findXmlAttribute(" value=\"x", "value", v));  // no closing quote
}

TEST(XmlScanner, EndsAndErrors) {
    struct Row {
        std::string doc;
        XmlError error;
    } rows[] = {
        {"<a><b/></a>", XmlError::none},
        {"<a><b", XmlError::truncated},
        {"<a><!-- open", XmlError::truncated},
        {"<a>< b>", XmlError::malformed},
        {"<a><" + std::string(XmlScanner::kMaxTag + 10, 'x'), XmlError::tooLong},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.doc.substr(0, 20));
        ByteSource input;
        openByteSourceMemory(input, reinterpret_cast<const std::uint8_t*>(r.doc.data()), r.doc.size());
        XmlScanner sc;
        startXmlScanner(sc, input);
        XmlToken t;
        while (nextXmlToken(sc, t)) {
        }
        EXPECT_EQ(sc.error, r.error);
    }
}

namespace {

bool plainSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The attribute walk as plain byte loops, for comparison.
bool plainNextAttribute(std::string_view& rest, std::string_view& name, std::string_view& value) {
    std::size_t i = 0;
    while (i < rest.size() && plainSpace(rest[i])) ++i;
    std::size_t nameStart = i;
    while (i < rest.size() && rest[i] != '=' && !plainSpace(rest[i])) ++i;
    if (i == nameStart) return false;
    name = rest.substr(nameStart, i - nameStart);
    while (i < rest.size() && plainSpace(rest[i])) ++i;
    if (i >= rest.size() || rest[i] != '=') return false;
    ++i;
    while (i < rest.size() && plainSpace(rest[i])) ++i;
    if (i >= rest.size() || (rest[i] != '"' && rest[i] != '\'')) return false;
    char quote = rest[i++];
    std::size_t close = rest.find(quote, i);
    if (close == std::string_view::npos) return false;
    value = rest.substr(i, close - i);
    rest.remove_prefix(close + 1);
    return true;
}

// Random text of the bytes that the searches stop at or must pass over
// (control characters below ' ' that are no white space among them), in runs
// of every length around 16.
std::string trickyText(std::mt19937& rng, std::size_t length) {
    static const char kBytes[] = "ab=   \t\n\r\"\"''>/\x01\x1f:x-";
    std::string s;
    while (s.size() < length) {
        char c = kBytes[rng() % (sizeof kBytes - 1)];
        s.append(rng() % 4 ? 1 : 1 + rng() % 20, c);
    }
    s.resize(length);
    return s;
}

}  // namespace

// The tag and attribute searches look at many bytes at a time; on random tags
// made of the bytes they stop at, of every length, they find what byte-by-byte
// loops find: each tag's name, attribute text and end, each attribute's name
// and value, and where the walk stops.
TEST(XmlScanner, FastSearchesAgreeWithByteLoops) {
    std::mt19937 rng(11);
    for (int round = 0; round < 3000; ++round) {
        SCOPED_TRACE(round);
        std::string attributes = trickyText(rng, rng() % 70);
        std::string_view fast = attributes, plain = attributes;
        std::string_view fastName, fastValue, plainName, plainValue;
        for (;;) {
            bool f = nextXmlAttribute(fast, fastName, fastValue);
            bool p = plainNextAttribute(plain, plainName, plainValue);
            ASSERT_EQ(f, p);
            if (!f) break;
            ASSERT_EQ(fastName, plainName);
            ASSERT_EQ(fastValue, plainValue);
            ASSERT_EQ(fast.size(), plain.size());
        }

        // A document of a few such tags; the expected tokens by plain loops.
        std::string doc;
        struct Expected {
            std::string name, attributes;
            bool selfClosing;
            std::size_t offset;
        };
        std::vector<Expected> expected;
        int tags = 1 + int(rng() % 4);
        for (int k = 0; k < tags; ++k) {
            std::string name = "n" + std::string(rng() % 20, "ab:c"[rng() % 4]);
            std::string body = trickyText(rng, rng() % 100);
            std::size_t at = doc.size();
            doc += "<" + name + (body.empty() || plainSpace(body[0]) ? "" : " ") + body;
            // The tag runs to the first '>' outside quotes; a quote left open
            // is closed first, as in well-formed text.
            std::size_t i = at + 1;
            char quote = 0;
            for (;; ++i) {
                if (i == doc.size()) doc += quote ? std::string(1, quote) + " a='>'>" : std::string(" a='>'>");
                if (quote) {
                    if (doc[i] == quote) quote = 0;
                } else if (doc[i] == '"' || doc[i] == '\'') {
                    quote = doc[i];
                } else if (doc[i] == '>') {
                    break;
                }
            }
            std::size_t nameEnd = at + 1;
            while (nameEnd < i && !plainSpace(doc[nameEnd]) && doc[nameEnd] != '/' && doc[nameEnd] != '>') ++nameEnd;
            bool selfClosing = i > nameEnd && doc[i - 1] == '/';
            std::string full = doc.substr(at + 1, nameEnd - at - 1);
            std::size_t colon = full.rfind(':');
            if (colon != std::string::npos) full = full.substr(colon + 1);
            expected.push_back({full, doc.substr(nameEnd, i - selfClosing - nameEnd), selfClosing, at});
            doc.resize(i + 1);
            doc += "text";
        }
        ByteSource input;
        openByteSourceMemory(input, reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size());
        XmlScanner sc;
        startXmlScanner(sc, input);
        XmlToken t;
        for (const Expected& e : expected) {
            ASSERT_TRUE(nextXmlToken(sc, t));
            ASSERT_EQ(t.kind, XmlTokenKind::startTag);
            EXPECT_EQ(t.name, e.name);
            EXPECT_EQ(t.attributes, e.attributes);
            EXPECT_EQ(t.selfClosing, e.selfClosing);
            EXPECT_EQ(std::size_t(t.offset), e.offset);
        }
        EXPECT_FALSE(nextXmlToken(sc, t));
        EXPECT_EQ(sc.error, XmlError::none);
    }
}

// A cvParam is read by a walk made for written tags, the general walk taking
// whatever else comes; on random mixes of written attributes and tricky text,
// what is read is what the byte loops read.
TEST(XmlScanner, CvParamReadAgreesWithByteLoops) {
    auto plainCode = [](std::string_view a) -> std::uint32_t {
        std::uint32_t base = 0;
        if (a.size() >= 4 && a.substr(0, 3) == "MS:") base = kMsTerm;
        else if (a.size() >= 4 && a.substr(0, 3) == "UO:") base = kUoTerm;
        else return 0;
        std::uint32_t n = 0;
        for (std::size_t i = 3; i < a.size(); ++i) {
            if (a[i] < '0' || a[i] > '9' || i >= 11) return 0;
            n = n * 10 + std::uint32_t(a[i] - '0');
        }
        return base + n;
    };
    static const char* const kPieces[] = {
        " cvRef=\"MS\"", " accession=\"MS:1000511\"", " accession=\"UO:0000010\"", " accession=\"MS:100051\"",
        " accession=\"MS:10005111\"", " accession=\"XX:1000511\"", " accession=\"MS:10a0511\"", " accession=\"MS:100/511\"", " accession=\"UO:000001:\"",
        " accession=\"MS:9999999\"", " accession=\"MS:0000000\"", " accession=\"MS:1000\26511\"",
        " accession=\"MS:\"", " name=\"ms level\"", " value=\"2\"", " value=''", " value = \"3\"",
        "\n    name=\"x y\"", " unitAccession=\"UO:0000031\"", " unitAccession='MS:1000040'", " unitName=\"m/z\"",
        " value=\"a>b\"", " value=\"", " \"", " =", "name=\"z\"", " valu=\"4\"", " values=\"5\""};
    std::mt19937 rng(23);
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        int pieces = int(rng() % 8);
        for (int k = 0; k < pieces; ++k)
            text += rng() % 8 ? kPieces[rng() % std::size(kPieces)] : trickyText(rng, rng() % 12);
        SCOPED_TRACE(text);
        std::uint32_t accession = 0, unit = 0;
        std::string_view value, name, rest = text, n, v;
        while (plainNextAttribute(rest, n, v)) {
            if (n == "accession") accession = plainCode(v);
            else if (n == "value") value = v;
            else if (n == "unitAccession") unit = plainCode(v);
            else if (n == "name") name = v;
        }
        CvParamView p = readCvParam(text);
        ASSERT_EQ(p.accession, accession);
        ASSERT_EQ(p.unit, unit);
        ASSERT_EQ(p.value, value);
        ASSERT_EQ(p.name, name);
    }
}

namespace {

// The tag as plain loops read it from the '<' at doc[at]: its end, name,
// attribute text and whether it closes itself.
struct PlainTag {
    std::size_t close = 0;  // 0: no end in the document
    std::string name, attributes;
    bool endTag = false, selfClosing = false;
};

PlainTag plainTag(const std::string& doc, std::size_t at) {
    PlainTag t;
    t.endTag = doc[at + 1] == '/';
    char quote = 0;
    std::size_t i = at + 1;
    for (; i < doc.size(); ++i) {
        if (quote) {
            if (doc[i] == quote) quote = 0;
        } else if (doc[i] == '"' || doc[i] == '\'') {
            quote = doc[i];
        } else if (doc[i] == '>') {
            break;
        }
    }
    if (i == doc.size()) return t;
    t.close = i;
    std::size_t nameStart = at + (t.endTag ? 2 : 1), nameEnd = nameStart;
    while (nameEnd < i && !plainSpace(doc[nameEnd]) && doc[nameEnd] != '/' && doc[nameEnd] != '>') ++nameEnd;
    t.selfClosing = !t.endTag && i > nameEnd && doc[i - 1] == '/';
    t.name = doc.substr(nameStart, nameEnd - nameStart);
    std::size_t colon = t.name.rfind(':');
    if (colon != std::string::npos) t.name = t.name.substr(colon + 1);
    t.attributes = doc.substr(nameEnd, i - t.selfClosing - nameEnd);
    return t;
}

}  // namespace

// Tags written the usual way are read by a walk that also splits their
// attributes; on random tags made of written attributes, near misses (white
// space around '=', glued or single-quoted values, quotes and '>' in values,
// prefixes, control bytes, tags cut by the end of the input) and tricky text,
// every token is what plain loops read, every split holds what the attribute
// walk takes, and a cvParam and attributes read the same from the split as
// from the text.
TEST(XmlScanner, WrittenTagWalkAgreesWithByteLoops) {
    static const char* const kNames[] = {"cvParam", "userParam", "x:cvParam", "a", "binaryDataArrayList", "s:"};
    static const char* const kPieces[] = {
        " cvRef=\"MS\"", " accession=\"MS:1000511\"", " name=\"ms level\"", " value=\"2\"", " value=\"\"",
        " unitCvRef=\"UO\"", " unitAccession=\"UO:0000010\"", " unitName=\"second\"", " type=\"xsd:double\"",
        " index=\"12\"", " id=\"controllerType=0 controllerNumber=1 scan=13\"", " defaultArrayLength=\"102\"",
        " dataProcessingRef=\"dp\"", " encodedLength=\"1088\"", " count=\"2\"", " accessionX=\"MS:1\"",
        " accessio=\"MS:2\"", " idRef=\"7\"", " xmlns:x=\"u\"", " name='it''s'", " value='a\"b'", " value=\"a>b/\"",
        " value=\"0123456789abcdef0123456789abcdef!\"", " aVeryLongAttributeNameIndeed=\"1\"", "\n\t name=\"n\"",
        " value = \"3\"", " value= \"4\"", "value=\"5\"", " cvRef=\"MS\"accession=\"MS:1000016\"", " /", " \x01=\"1\"",
        " a\x01=\"1\"", " na>me=\"1\"", " name=\"", " ='1'", " <x=\"1\""};
    static const char* const kEnds[] = {"/>", ">", " />", " >", "/ >", "\n/>"};
    std::mt19937 rng(31);
    std::size_t split = 0, tags = 0;
    for (int round = 0; round < 3000; ++round) {
        SCOPED_TRACE(round);
        std::string doc;
        int count = 1 + int(rng() % 6);
        for (int k = 0; k < count; ++k) {
            std::string name = kNames[rng() % std::size(kNames)];
            if (rng() % 6 == 0) {
                doc += "</" + name + (rng() % 3 ? ">" : rng() % 2 ? " >" : " a='1'>");
            } else {
                doc += "<" + name;
                int pieces = int(rng() % 9);
                for (int p = 0; p < pieces; ++p)
                    doc += rng() % 10 ? kPieces[rng() % std::size(kPieces)] : trickyText(rng, rng() % 20);
                doc += kEnds[rng() % std::size(kEnds)];
            }
            doc += rng() % 3 ? "\n    " : "";
        }
        // Some inputs end inside or just after their last tag.
        if (rng() % 4 == 0) doc.resize(doc.size() - rng() % std::min<std::size_t>(doc.size(), 30));
        ByteSource input;
        openByteSourceMemory(input, reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size());
        XmlScanner sc;
        startXmlScanner(sc, input);
        XmlToken t;
        std::size_t at = doc.find('<');
        while (at != std::string::npos) {
            if (at + 2 >= doc.size()) break;
            const char first = doc[at + (doc[at + 1] == '/' ? 2 : 1)];
            if (!(std::isalpha(static_cast<unsigned char>(first)) || first == '_' || first == ':')) break;
            PlainTag e = plainTag(doc, at);
            if (e.close == 0) break;
            ASSERT_TRUE(nextXmlToken(sc, t));
            ++tags;
            ASSERT_EQ(t.kind, e.endTag ? XmlTokenKind::endTag : XmlTokenKind::startTag);
            ASSERT_EQ(std::size_t(t.offset), at);
            ASSERT_EQ(t.name, e.name);
            ASSERT_EQ(t.attributes, e.attributes);
            ASSERT_EQ(t.selfClosing, e.selfClosing);
            // A split tag holds what the attribute walk takes: names of the
            // table only, each once, with their values.
            std::vector<std::pair<std::string_view, std::string_view>> list;
            std::string_view rest = t.attributes, n, v;
            while (plainNextAttribute(rest, n, v)) list.emplace_back(n, v);
            if (t.split) {
                ++split;
                static const char* const kXmlNameTexts[kXmlNames] = {
                    "cvRef", "accession", "name", "value", "unitCvRef", "unitAccession", "unitName", "type",
                    "index", "id", "defaultArrayLength", "dataProcessingRef", "encodedLength", "count", "idRef"};
                std::uint32_t bits = 0;
                for (const auto& [an, av] : list) {
                    std::size_t x = 0;
                    while (x < kXmlNames && an != kXmlNameTexts[x]) ++x;
                    ASSERT_LT(x, kXmlNames) << an;
                    ASSERT_FALSE(bits >> x & 1u) << an;
                    bits |= 1u << x;
                    EXPECT_EQ(namedValue(t, XmlName(x)), av) << an;
                }
                EXPECT_EQ(t.named, bits);
                // All of a tag's text is its attributes: none is left over.
                EXPECT_EQ(rest.find_first_not_of(" \t\n\r"), std::string_view::npos);
            }
            CvParamView fromToken = readCvParam(t), fromText = readCvParam(t.attributes);
            EXPECT_EQ(fromToken.accession, fromText.accession);
            EXPECT_EQ(fromToken.unit, fromText.unit);
            EXPECT_EQ(fromToken.value, fromText.value);
            EXPECT_EQ(fromToken.name, fromText.name);
            for (XmlName wanted : {XmlName::id, XmlName::value, XmlName::unitName, XmlName::count}) {
                const char* text = wanted == XmlName::id ? "id" : wanted == XmlName::value ? "value"
                                   : wanted == XmlName::unitName                          ? "unitName"
                                                                                          : "count";
                std::string_view a, b;
                bool fa = findTokenAttribute(t, wanted, a), fb = findXmlAttribute(t.attributes, text, b);
                ASSERT_EQ(fa, fb) << text;
                if (fa) {
                    EXPECT_EQ(a, b) << text;
                }
            }
            for (const char* wanted : {"id", "index", "value", "encodedLength", "idRef"}) {
                std::string_view a, b;
                bool fa = findTokenAttribute(t, wanted, a), fb = findXmlAttribute(t.attributes, wanted, b);
                ASSERT_EQ(fa, fb) << wanted;
                if (fa) {
                    EXPECT_EQ(a, b) << wanted;
                }
            }
            at = doc.find('<', e.close + 1);
        }
    }
    // Both ways are taken, and often.
    EXPECT_GT(split, tags / 5);
    EXPECT_LT(split, tags * 4 / 5);
}
