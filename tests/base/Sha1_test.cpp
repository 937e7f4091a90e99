/*
 * Checks SHA-1 digests against known vectors and against each other. A helper hashes a text in one
 * update on a chosen code path; the vector test runs it unaccelerated everywhere and accelerated
 * where that is available. The other test uses the helper's digest of a whole text as the
 * reference for the same text fed in two updates.
 */
#include "base/Sha1.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string sha1Of(const std::string& text, bool accelerated = Sha1::sha1Accelerated()) {
    Sha1 h;
    h.accelerated = accelerated;
    h.update(text.data(), text.size());
    return h.hexDigest();
}

TEST(Sha1, KnownVectors) {
    struct Row {
        std::string input;
        const char* digest;
    };
    const Row rows[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
         "mnopqrstnopqrstu",
         "a49b2446a02c645bf419f995b67091253a04a259"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input.substr(0, 60));
        EXPECT_EQ(sha1Of(row.input, false), row.digest);
        if (Sha1::sha1Accelerated()) {
            EXPECT_EQ(sha1Of(row.input, true), row.digest);
        }
    }
}

// Block boundaries must not matter: every split of texts around 64 bytes
// gives the digest of the whole.
TEST(Sha1, PiecesGiveTheDigestOfTheWhole) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += char('a' + i % 26);
    // Padding takes at least 9 bytes, so 55 bytes still fit one block (55 + 9 = 64) while 56 need
    // a second; 119 and 120 are the same edge one block later.
    for (std::size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 200u}) {
        std::string whole = sha1Of(text.substr(0, length));
        // Cut 0 makes the first update empty.
        for (std::size_t cut = 0; cut <= length; cut += 7) {
            SCOPED_TRACE(std::to_string(length) + " cut at " + std::to_string(cut));
            Sha1 h;
            h.update(text.data(), cut);
            h.update(text.data() + cut, length - cut);
            EXPECT_EQ(h.hexDigest(), whole);
        }
    }
}

}  // namespace
