/*
 * Compares the base64 encoder that has a vector path with the plain one, and both with known
 * texts. The known texts establish the plain encoder, which then serves as the reference for
 * random and exhaustive input.
 */
#include "base/Base64Encode.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::string encoded(const std::string& bytes, bool plain = false) {
    // The buffer has exactly the foreseen length, and the count returned must match it: 1 byte
    // gives 4 characters, padding included.
    std::string out(base64Length(bytes.size()), '\0');
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::size_t n = plain ? base64EncodePlain(p, bytes.size(), out.data()) : base64Encode(p, bytes.size(), out.data());
    EXPECT_EQ(n, out.size());
    return out;
}

TEST(Base64Encode, KnownTexts) {
    struct Row {
        std::string input, expected;
    };
    const Row rows[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foobar", "Zm9vYmFy"},
        {std::string("\x00\xff\xfe\x3e\x3f", 5), "AP/+Pj8="},
        // Long enough for the vector path, every character class included.
        {"The quick brown fox jumps over the lazy dog\xfb\xef\xbe",
         "VGhlIHF1aWNrIGJyb3duIGZveCBqdW1wcyBvdmVyIHRoZSBsYXp5IGRvZ/vvvg=="},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(encoded(row.input), row.expected);
        EXPECT_EQ(encoded(row.input, true), row.expected);
    }
}

// Every length around the vector steps, and every byte value in every position.
TEST(Base64Encode, VectorPathMatchesThePlainOne) {
    std::mt19937 rng(5);
    for (std::size_t n = 0; n <= 300; ++n) {
        std::string bytes(n, '\0');
        for (char& c : bytes) c = char(rng());
        SCOPED_TRACE(n);
        ASSERT_EQ(encoded(bytes), encoded(bytes, true));
    }
    std::string all;
    // Byte b lands at index shift + b, so three shifts put it at each place of a 3-byte group. The
    // lengths 256, 257 and 258 also leave remainders of 1, 2 and 0, covering each padding case.
    for (int shift = 0; shift < 3; ++shift) {
        all.assign(std::size_t(shift), 'x');
        for (int b = 0; b < 256; ++b) all += char(b);
        EXPECT_EQ(encoded(all), encoded(all, true));
    }
}

}  // namespace
