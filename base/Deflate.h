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
