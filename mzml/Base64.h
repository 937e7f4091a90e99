#pragma once
// Streaming base64 decoding (RFC 4648 alphabet, '=' padding) for the binary
// arrays of mzML. Text may arrive in any number of pieces; white space between
// characters is skipped, as XML writers may wrap long texts.

#include <cstddef>
#include <cstdint>
#include <vector>

enum class Base64Status { ok, badCharacter, badLength };

struct Base64Stream {
    std::uint32_t bits = 0;  // pending sextets, most significant first
    int pending = 0;         // sextets held in `bits` (0..3)
    int padding = 0;         // '=' characters seen; only white space may follow
    std::size_t characters = 0;  // base64 characters seen, padding included, white space not
    Base64Status status = Base64Status::ok;
};

// Appends the bytes of `text` to `out`. After an error the decoder ignores
// further text and keeps its status.
void feedBase64(Base64Stream& decoder, const char* text, std::size_t size, std::vector<std::uint8_t>& out);
// Ends the text: flushes a final group written without padding ("QQ" for one
// byte) and reports a dangling single character as badLength.
Base64Status finishBase64(Base64Stream& decoder, std::vector<std::uint8_t>& out);
