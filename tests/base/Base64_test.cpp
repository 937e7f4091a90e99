#include "base/Base64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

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

// Strict decoding (mzML) of `text`, fed in pieces of `piece` characters.
Decoded decode(const std::string& text, std::size_t piece) {
    Base64Decoder d;
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < text.size(); i += piece)
        feedBase64(d, text.data() + i, std::min(piece, text.size() - i), out);
    Base64Status s = finishFeedBase64(d, out);
    return {s, std::string(out.begin(), out.end()), d.characters};
}

// The lenient decoder as the XML formats describe it, one character at a
// time: white space removed, L = 4 * ceil(n / 3) characters taken, a character outside
// the alphabet worth 0, exactly n bytes produced.
std::vector<unsigned char> referenceLenientDecode(const std::string& text, std::size_t n) {
    std::string chars;
    for (char c : text) {
        if (c == '<') break;
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') chars += c;
    }
    auto value = [](char c) -> std::uint32_t {
        if (c >= 'A' && c <= 'Z') return std::uint32_t(c - 'A');
        if (c >= 'a' && c <= 'z') return std::uint32_t(c - 'a' + 26);
        if (c >= '0' && c <= '9') return std::uint32_t(c - '0' + 52);
        if (c == '+') return 62;
        if (c == '/') return 63;
        return 0;
    };
    chars.resize((n + 2) / 3 * 4, 'A');
    std::vector<unsigned char> out;
    for (std::size_t g = 0; out.size() < n; g += 4) {
        std::uint32_t v = (value(chars[g]) << 18) | (value(chars[g + 1]) << 12) | (value(chars[g + 2]) << 6) | value(chars[g + 3]);
        for (int k = 0; k < 3 && out.size() < n; ++k) out.push_back(static_cast<unsigned char>(v >> (16 - 8 * k)));
    }
    return out;
}

}  // namespace

TEST(Base64Strict, RandomBytesSurviveAnySplitOfTheText) {
    std::mt19937 rng(7);
    for (std::size_t n = 0; n < 40; ++n) {
        std::vector<std::uint8_t> bytes(n);
        for (auto& b : bytes) b = std::uint8_t(rng());
        std::string text = encode(bytes);
        for (std::size_t piece : {1u, 2u, 3u, 5u, 64u}) {
            SCOPED_TRACE(text + " in pieces of " + std::to_string(piece));
            Decoded d = decode(text, piece);
            EXPECT_EQ(d.status, Base64Status::ok);
            EXPECT_EQ(d.bytes, std::string(bytes.begin(), bytes.end()));
            EXPECT_EQ(d.characters, text.size());
        }
    }
}

TEST(Base64Strict, TableOfTexts) {
    struct Row {
        const char* text;
        Base64Status status;
        const char* bytes;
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

TEST(Base64Lenient, MatchesTheStraightforwardDecoderOnRandomText) {
    std::mt19937 rng(20240601);
    for (int round = 0; round < 2000; ++round) {
        std::vector<unsigned char> bytes(rng() % 300);
        for (auto& b : bytes) b = static_cast<unsigned char>(rng());
        std::string text = encode(bytes);
        // White space and, in some rounds, stray characters anywhere.
        std::string noisy;
        for (char c : text) {
            if (rng() % 7 == 0) noisy += " \t\r\n"[rng() % 4];
            if (round % 3 == 0 && rng() % 50 == 0 && c != '=') c = "!#*-_.~"[rng() % 7];
            noisy += c;
        }
        if (round % 5 == 0) noisy += "\n  ";
        noisy += "</peaks>";
        SCOPED_TRACE(noisy);
        std::vector<unsigned char> want = referenceLenientDecode(noisy, bytes.size());
        if (round % 3 != 0) {
            ASSERT_EQ(want, bytes);
        }
        std::vector<unsigned char> got;
        decodeBase64(noisy, got);
        ASSERT_EQ(got, want);
        // In pieces, as the file's window hands them out.
        std::vector<unsigned char> pieces(noisy.size() + 8);
        Base64Decoder d{Base64Mode::lenient};
        std::size_t written = 0, at = 0;
        bool ended = false;
        while (at < noisy.size() && !ended) {
            std::size_t len = std::min<std::size_t>(noisy.size() - at, 1 + rng() % 9);
            std::size_t used = 0;
            written += decodeBase64Chunk(d, std::string_view(noisy).substr(at, len), pieces.data() + written, used, ended);
            at += used;
        }
        EXPECT_EQ(noisy.substr(at, 2), "</");
        written += finishBase64(d, pieces.data() + written);
        pieces.resize(written);
        ASSERT_EQ(pieces, want);
    }
}

TEST(Base64Lenient, PaddingAndShortGroups) {
    struct Row {
        const char* text;
        std::vector<unsigned char> bytes;
    };
    const Row rows[] = {
        {"", {}},
        {"QQ==", {'A'}},
        {"QUI=", {'A', 'B'}},
        {"QUJD", {'A', 'B', 'C'}},
        {"QQ", {'A'}},          // padding left out
        {"QUI", {'A', 'B'}},
        {"Q", {}},              // six bits make no byte
        {"QQ==\r\n  <", {'A'}},
        {"Q=Q=", {0x40, 0x04}},  // '=' inside the text is worth 0
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        std::vector<unsigned char> got;
        decodeBase64(row.text, got);
        EXPECT_EQ(got, row.bytes);
    }
}

// '=' held over from earlier pieces becomes bytes once a character follows
// it: the room a piece is given counts them (each piece decodes into a
// buffer of exactly that room, which the sanitizer build checks).
TEST(Base64Lenient, PaddingHeldOverPiecesFitsTheRoomGiven) {
    Base64Decoder d{Base64Mode::lenient};
    std::vector<unsigned char> all;
    for (std::string_view piece : {"QU", "JD", "==========", "==========", "=====", "=A", "Q</"}) {
        std::vector<unsigned char> room(base64Room(d, piece.size()));
        std::size_t used = 0;
        bool ended = false;
        const std::size_t n = decodeBase64Chunk(d, piece, room.data(), used, ended);
        all.insert(all.end(), room.begin(), room.begin() + std::ptrdiff_t(n));
    }
    std::vector<unsigned char> tail(2);
    all.insert(all.end(), tail.begin(), tail.begin() + std::ptrdiff_t(finishBase64(d, tail.data())));
    std::vector<unsigned char> want;
    decodeBase64("QUJD" + std::string(26, '=') + "AQ<", want);
    EXPECT_EQ(all, want);
    EXPECT_EQ(want.size(), 3u + (26 + 2) / 4 * 3);
}

// Every byte value at every place of a long text (where whole blocks of
// characters are decoded at once): the lenient bytes are the straightforward
// decoder's, and the strict decoder accepts exactly the alphabet and white
// space, with the same bytes.
TEST(Base64, EveryByteAtEveryPlaceOfALongText) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int c = 0; c < 256; ++c) {
        for (std::size_t k = 0; k < 72; ++k) {
            std::string text(72, 'x');
            for (std::size_t i = 0; i < text.size(); ++i) text[i] = alphabet[(i * 7 + std::size_t(c)) % 64];
            text[k] = char(c);
            SCOPED_TRACE(testing::Message() << "byte " << c << " at " << k);
            const bool space = c == ' ' || c == '\t' || c == '\r' || c == '\n';
            std::vector<unsigned char> lenient;
            decodeBase64(text, lenient);
            // Six bits a character; a group cut short gives its whole bytes.
            // A final '=' is padding.
            const bool padding = c == '=' && k + 1 == text.size();
            const std::size_t characters = c == '<' ? k : text.size() - (space || padding ? 1 : 0);
            ASSERT_EQ(lenient, referenceLenientDecode(text, characters * 6 / 8));
            std::vector<unsigned char> strict;
            const bool valid = space || padding || alphabet.find(char(c)) != std::string::npos;
            const Base64Status status = decodeBase64(text, strict, Base64Mode::strict);
            ASSERT_EQ(status == Base64Status::ok, valid);
            if (valid) {
                ASSERT_EQ(strict, lenient);
            }
        }
    }
}
