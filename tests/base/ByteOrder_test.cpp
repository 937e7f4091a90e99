/*
 * Checks loads and stores in little and big byte order against fixed byte patterns, for integers
 * and floating-point values. Stores are checked byte by byte and by loading the value back.
 */
#include "base/ByteOrder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

// Each byte equals its index, so a loaded value shows which bytes were read and in what order.
const unsigned char kBytes[9] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

}  // namespace

// Known byte patterns, read at an odd address: the values are the same on
// any host.
TEST(ByteOrder, LoadsReadTheStatedOrder) {
    const unsigned char* p = kBytes + 1;
    EXPECT_EQ(loadLittle<std::uint16_t>(p), 0x0201u);
    EXPECT_EQ(loadBig<std::uint16_t>(p), 0x0102u);
    EXPECT_EQ(loadLittle<std::uint32_t>(p), 0x04030201u);
    EXPECT_EQ(loadBig<std::uint32_t>(p), 0x01020304u);
    EXPECT_EQ(loadLittle<std::uint64_t>(p), 0x0807060504030201u);
    EXPECT_EQ(loadBig<std::uint64_t>(p), 0x0102030405060708u);
    const unsigned char minusTwo[4] = {0xfe, 0xff, 0xff, 0xff};
    EXPECT_EQ(loadLittle<std::int32_t>(minusTwo), -2);
    // 1.5 as float32 (0x3fc00000) and float64 (0x3ff8000000000000).
    const unsigned char f32[4] = {0x00, 0x00, 0xc0, 0x3f};
    const unsigned char f64[8] = {0x3f, 0xf8, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(loadLittle<float>(f32), 1.5f);
    EXPECT_EQ(loadBig<double>(f64), 1.5);
}

TEST(ByteOrder, StoresWriteTheStatedOrderAndReadBack) {
    unsigned char b[9] = {};
    // The store returns the position just past what it wrote: 1 + 4 bytes = b + 5, so calls can be
    // chained.
    EXPECT_EQ(storeLittle(b + 1, std::int32_t(0x01020304)), b + 5);
    EXPECT_EQ(b[1], 0x04);
    EXPECT_EQ(b[4], 0x01);
    EXPECT_EQ(storeBig(b + 1, std::uint32_t(0x01020304)), b + 5);
    EXPECT_EQ(b[1], 0x01);
    EXPECT_EQ(b[4], 0x04);
    for (double v : {0.0, -0.0, 1e-310, 123.456, -std::numeric_limits<double>::infinity()}) {
        storeLittle(b + 1, v);
        // Compares bit patterns because == treats 0.0 and -0.0 as equal.
        EXPECT_EQ(loadLittle<std::uint64_t>(b + 1), std::bit_cast<std::uint64_t>(v));
        storeBig(b + 1, v);
        EXPECT_EQ(loadBig<double>(b + 1), v);
    }
    storeLittle(b, 2.5f);
    EXPECT_EQ(loadLittle<float>(b), 2.5f);
}
