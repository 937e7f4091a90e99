/*
 * Checks the streaming base64 decoder against a plain encoder written here and a table of fixed
 * texts. A helper feeds each text to one Base64Stream in pieces, finishes it, and returns status,
 * bytes and character count together, so the tests can show that the place of the cuts does not
 * change the outcome.
 */
#include "mzml/Base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// Whole groups of 3 bytes become 4 characters; a tail of 1 byte becomes 2 characters and "==", a
// tail of 2 becomes 3 and "=". The bytes of "ABC" give QUJD.
std::string encode(const std::vector<std::uint8_t>& bytes) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], a[v & 63]};
    }
    if (bytes.size() - i == 1) out += {a[bytes[i] >> 2], a[(bytes[i] & 3) << 4], '=', '='};
    if (bytes.size() - i == 2) {
        std::uint32_t v = (bytes[i] << 8) | bytes[i + 1];
        out += {a[v >> 10], a[(v >> 4) & 63], a[(v & 15) << 2], '='};
    }
    return out;
}

struct Decoded {
    Base64Status status;
    std::string bytes;
    std::size_t characters;
};

// Feeds `text` in pieces of `piece` characters.
Decoded decode(const std::string& text, std::size_t piece) {
    Base64Stream d;
    std::vector<std::uint8_t> out;
    // A piece of 0 would never advance i. The last piece is cut to what is left, and an empty text
    // goes straight to finishBase64.
    for (std::size_t i = 0; i < text.size(); i += piece)
        feedBase64(d, text.data() + i, std::min(piece, text.size() - i), out);
    Base64Status s = finishBase64(d, out);
    return {s, std::string(out.begin(), out.end()), d.characters};
}

}  // namespace

TEST(Base64, RandomBytesSurviveAnySplitOfTheText) {
    std::mt19937 rng(7);
    for (std::size_t n = 0; n < 40; ++n) {
        std::vector<std::uint8_t> bytes(n);
        for (auto& b : bytes) b = std::uint8_t(rng());
        std::string text = encode(bytes);
        // Sizes 1, 2, 3 and 5 cut inside the groups of 4; the longest text, 52 characters for 39
        // bytes, fits whole in 64.
        for (std::size_t piece : {1u, 2u, 3u, 5u, 64u}) {
            SCOPED_TRACE(text + " in pieces of " + std::to_string(piece));
            Decoded d = decode(text, piece);
            EXPECT_EQ(d.status, Base64Status::ok);
            EXPECT_EQ(d.bytes, std::string(bytes.begin(), bytes.end()));
            EXPECT_EQ(d.characters, text.size());
        }
    }
}

TEST(Base64, TableOfTexts) {
    struct Row {
        const char* text;
        Base64Status status;
        const char* bytes;
        // Counts the base64 characters taken, padding included, up to the one that is refused:
        // QU*D stops at 2.
        std::size_t characters;
    } rows[] = {
        {"", Base64Status::ok, "", 0},
        {"QUJD", Base64Status::ok, "ABC", 4},
        {" QU\nJD\r\n\tRA== ", Base64Status::ok, "ABCD", 8},  // white space is skipped and not counted
        {"QUJDRA", Base64Status::ok, "ABCD", 6},              // final group without padding
        {"QUJDREU", Base64Status::ok, "ABCDE", 7},
        {"QUJDR", Base64Status::badLength, "", 5},            // one dangling character
        {"QQ=", Base64Status::badLength, "", 3},
        {"QQ===", Base64Status::badLength, "", 5},
        {"QQ==QQ==", Base64Status::badCharacter, "", 4},      // data after the padding
        {"QU*D", Base64Status::badCharacter, "", 2},
        {"QUJD&amp;", Base64Status::badCharacter, "", 4},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        Decoded d = decode(r.text, 3);
        EXPECT_EQ(d.status, r.status);
        if (r.status == Base64Status::ok) {
            EXPECT_EQ(d.bytes, r.bytes);
        }
        EXPECT_EQ(d.characters, r.characters);
    }
}
