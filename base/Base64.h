#pragma once
// Base64 decoding (RFC 4648 alphabet, '=' padding) of the binary arrays of
// the XML formats, over text that may arrive in any number of pieces. Tab,
// line feed, carriage return and space between characters are passed over
// (XML writers wrap long texts). Two rules for everything else:
//
//   strict   (mzML) any other character is badCharacter; '=' only as the
//            padding of a final group ("xx==", "xxx="), after which only
//            white space may come; a final group may also come without its
//            padding, but a single character left over is badLength.
//   lenient  (mzXML, mzData) the text ends at its first '<' (not consumed);
//            a character outside the alphabet counts as the value 0, and so
//            does '=' unless only white space follows it up to the end; a
//            character left over gives no byte. Never an error.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

enum class Base64Mode { strict, lenient };
enum class Base64Status { ok, badCharacter, badLength };

// State of a decode that runs over several pieces of text.
struct Base64Decoder {
    Base64Mode mode = Base64Mode::strict;
    std::uint32_t bits = 0;       // the characters of the group begun, 6 bits each
    int pending = 0;              // characters in that group, 0 to 3
    std::size_t pads = 0;         // '=' seen: strict, the padding; lenient, not yet known to be padding
    std::size_t characters = 0;   // base64 characters seen, padding included, white space not
    Base64Status status = Base64Status::ok;  // strict: the first error; the rest of the text is ignored
};

// Bytes that one call may write for `size` more characters of text.
inline std::size_t base64Room(const Base64Decoder& d, std::size_t size) {
    return (std::size_t(d.pending) + d.pads + size) / 4 * 3 + 4;
}

// Decodes `text` into `out` (room for base64Room(d, text.size()) bytes);
// returns the number of bytes written. `used` is the number of characters
// consumed and `ended` tells whether the '<' that ends a lenient text was met.
std::size_t decodeBase64Chunk(Base64Decoder& d, std::string_view text, unsigned char* out, std::size_t& used,
                              bool& ended);
// Ends the text: writes the bytes of a final group cut short (at most 2) at
// `out`, returns their number, and makes `d` ready for a new text in the same
// mode. Strict: badLength for a dangling character or a lone '='.
std::size_t finishBase64(Base64Decoder& d, unsigned char* out);

// The same two steps appending to a vector.
void feedBase64(Base64Decoder& d, const char* text, std::size_t size, std::vector<std::uint8_t>& out);
Base64Status finishFeedBase64(Base64Decoder& d, std::vector<std::uint8_t>& out);

// Decodes a whole text (lenient: up to a '<' or its end) into `out`.
Base64Status decodeBase64(std::string_view text, std::vector<unsigned char>& out,
                          Base64Mode mode = Base64Mode::lenient);
