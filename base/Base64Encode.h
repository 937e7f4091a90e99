#pragma once
// Base64 (RFC 4648, with '=' padding, no line breaks), the encoding of the
// binary arrays in XML spectrum files. Uses AVX2 where the processor has it.

#include <cstddef>
#include <cstdint>

// Characters `base64Encode` writes for `n` bytes.
constexpr std::size_t base64Length(std::size_t n) { return (n + 2) / 3 * 4; }

// Writes the encoding of the `n` bytes at `in` to `out` (base64Length(n)
// characters, no terminating NUL) and returns the number written.
std::size_t base64Encode(const std::uint8_t* in, std::size_t n, char* out);

// The same without the vector path, to check it against.
std::size_t base64EncodePlain(const std::uint8_t* in, std::size_t n, char* out);
