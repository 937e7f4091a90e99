#pragma once
// A small pull tokenizer for machine-written XML (mzML): start tags with their
// raw attribute text, end tags, and character data. Comments, processing
// instructions and the document type are passed over; CDATA sections are
// character data. Names are local names (a namespace prefix is dropped).
//
// The scanner keeps one buffer and never holds the file: a tag must fit in
// kMaxTag bytes, and character data is handed out in pieces (only when
// `wantText` is set; otherwise it is skipped with memchr), so long base64
// texts never grow the buffer. Token views stay valid until the next call.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/ByteSource.h"

enum class XmlTokenKind { startTag, endTag, text, end };

// Attribute names that mzML writers use on nearly every tag of a spectrum
// (and of the index), in the order they are usually written.
enum class XmlName : std::uint8_t {
    cvRef, accession, name, value, unitCvRef, unitAccession, unitName, type,
    index, id, defaultArrayLength, dataProcessingRef, encodedLength, count, idRef,
};
inline constexpr std::size_t kXmlNames = 15;

struct XmlToken {
    XmlTokenKind kind = XmlTokenKind::end;
    std::string_view name;        // local name of a tag
    std::string_view attributes;  // raw text between the name and ">" or "/>"
    bool selfClosing = false;     // "<name .../>"
    std::string_view text;        // one piece of character data (entities not decoded)
    std::int64_t offset = 0;      // position of the "<" of a tag, or of the first character of a text piece
    // A tag written the usual way (name="value" pairs apart by white space)
    // whose attribute names are XmlNames, none twice, is `split` as its end
    // is found: bit n of `named` tells that name n is there, with its value in
    // namedValue[n]. Other tags are not split; their attributes are walked
    // when wanted.
    bool split = false;
    std::uint32_t named = 0;
    std::array<std::string_view, kXmlNames> namedValue;
};

inline bool hasName(const XmlToken& t, XmlName n) { return (t.named >> unsigned(n)) & 1u; }
inline std::string_view namedValue(const XmlToken& t, XmlName n) { return t.namedValue[std::size_t(n)]; }

enum class XmlError {
    none,
    input,      // the input failed (read error, corrupt or truncated gzip): see ByteSource::status
    truncated,  // the input ended inside a tag
    tooLong,    // a tag longer than kMaxTag
    malformed,  // "<" not followed by a tag
};

struct XmlScanner {
    static constexpr std::size_t kReadSize = 1 << 18;
    static constexpr std::size_t kMaxTag = 1 << 24;

    ByteSource* input = nullptr;
    std::vector<std::uint8_t> buffer;
    std::size_t begin = 0;          // first unconsumed byte
    std::size_t end = 0;            // one past the last byte read
    std::int64_t bufferStart = 0;   // input position of buffer[0]
    bool wantText = false;          // hand out character data instead of skipping it
    bool inputEnded = false;
    XmlError error = XmlError::none;
};

void startXmlScanner(XmlScanner& scanner, ByteSource& input);
// The next token; false at the end of the input or on an error (`error` says which).
[[nodiscard]] bool nextXmlToken(XmlScanner& scanner, XmlToken& token);
// Input position of the next byte the scanner will look at.
inline std::int64_t xmlPosition(const XmlScanner& s) { return s.bufferStart + std::int64_t(s.begin); }
// Continues at input position `position` (plain inputs; within the buffer
// without reading). False when the input cannot go there.
[[nodiscard]] bool seekXmlScanner(XmlScanner& scanner, std::int64_t position);

// Walks the attributes of a tag: takes one `name="value"` (either quote) off
// the front of `rest`. False at the end or at text that is no attribute.
bool nextXmlAttribute(std::string_view& rest, std::string_view& name, std::string_view& value);
// The raw value of attribute `name`; false when the tag has none.
bool findXmlAttribute(std::string_view attributes, std::string_view name, std::string_view& value);
// findXmlAttribute on the attributes of a tag, from its split when it has one.
bool findTokenAttribute(const XmlToken& token, std::string_view name, std::string_view& value);
bool findTokenAttribute(const XmlToken& token, XmlName name, std::string_view& value);
// Replaces the predefined entities and character references of an attribute
// value; an unknown or broken reference stays as written.
void decodeXmlEntities(std::string_view raw, std::string& out);
