#pragma once
// zlib streams (RFC 1950/1951) in which every byte is a literal coded with
// one Huffman code made beforehand: no string matching, so coding costs a
// table look-up per byte. Suits data whose bytes seldom repeat as strings but
// are unevenly spread, as in binary peak values (the high bytes of doubles
// and floats vary little); the code comes from a sample of such data.

#include <cstddef>
#include <cstdint>

struct LiteralCode {
    static constexpr int kMaxLength = 14;  // 4 codes fit the coding loop's 64-bit buffer at once
    static constexpr std::size_t kHeaderRoom = 512;

    std::uint32_t entry[256] = {};  // per byte: bit-reversed code | length << 16
    std::uint32_t endOfBlock = 0;   // the same for symbol 256
    std::uint8_t length[257] = {};  // code lengths, 1..kMaxLength
    // The dynamic block header (final block, its code lengths), lowest bit first.
    std::uint8_t header[kHeaderRoom] = {};
    std::size_t headerBits = 0;
};

// Makes a code for data whose bytes were counted in `counts`. Every byte
// value gets a code, so any data can be coded with it.
void makeLiteralCode(const std::uint64_t counts[256], LiteralCode& code);

// Bytes one stream of data with these byte counts takes (header, end of
// block and zlib wrapping included).
std::uint64_t literalStreamSize(const LiteralCode& code, const std::uint64_t counts[256]);

// Adler-32 of `n` bytes, continuing from `adler` (1 to start), as zlib
// streams end with; vector code where the processor has it.
std::uint32_t adler32Fast(std::uint32_t adler, const std::uint8_t* in, std::size_t n);

// Room `deflateLiterals` needs for `n` bytes.
std::size_t literalDeflateBound(std::size_t n);

// Writes the `n` bytes as one whole zlib stream to `out`, which has room for
// literalDeflateBound(n) bytes, and returns its size. Data the code would
// make larger is written as stored blocks instead.
std::size_t deflateLiterals(const LiteralCode& code, const std::uint8_t* in, std::size_t n, std::uint8_t* out);

// zlib streams of literals and of matches at one distance, 8 bytes back:
// in an array of doubles the bytes that repeat are those of the value
// before (the zero low bytes of values that were floats, the sign, exponent
// and leading digits of close values). Finding such a match is one 64-bit
// comparison, so coding stays about as cheap as literal coding, with no
// per-stream set-up. The parse is greedy: a match of 3 or more bytes is
// taken wherever one starts.
struct StrideCode {
    static constexpr int kSymbols = 286;          // literals, end of block, lengths 3..258
    static constexpr std::size_t kDistance = 8;
    static constexpr std::size_t kHeaderRoom = 512;

    std::uint32_t entry[kSymbols] = {};  // literal/length symbol: bit-reversed code | length << 16
    std::uint8_t length[kSymbols] = {};  // code lengths, 1..LiteralCode::kMaxLength
    // Per match length 3..258: its symbol's code, extra bits and the distance, sent as one.
    std::uint32_t match[259] = {};
    std::uint8_t matchBits[259] = {};
    std::uint8_t header[kHeaderRoom] = {};
    std::size_t headerBits = 0;
};

// What the greedy parse of some data uses: symbol counts and the bits of
// the length extras and distances.
struct StrideCounts {
    std::uint64_t symbols[StrideCode::kSymbols] = {};
    std::uint64_t matchExtraBits = 0;  // extra length bits, distance code and its extra bit
};

// Adds the parse of `n` bytes (one stream of their own) to `counts`.
void countStrideSymbols(const std::uint8_t* in, std::size_t n, StrideCounts& counts);

// Makes a code from counts; every symbol gets a code, so any data can be coded.
void makeStrideCode(const StrideCounts& counts, StrideCode& code);

// Bytes one stream with these counts takes (header, end of block and zlib
// wrapping included).
std::uint64_t strideStreamSize(const StrideCode& code, const StrideCounts& counts);

// Room `deflateStride` needs for `n` bytes.
std::size_t strideDeflateBound(std::size_t n);

// As deflateLiterals, with the stride code: one whole zlib stream, stored
// blocks where the code would make the data larger.
std::size_t deflateStride(const StrideCode& code, const std::uint8_t* in, std::size_t n, std::uint8_t* out);
