#include "mzml/XmlScanner.h"

#include <gtest/gtest.h>

#include <random>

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
