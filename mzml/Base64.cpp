/*
 * Decodes base64 that arrives in pieces, with the state between pieces held in a Base64Stream.
 * feedBase64 turns complete groups of four into three bytes and carries an unfinished group over
 * to the next call; finishBase64 then flushes or rejects what is left. The first error sticks in
 * the status, and bytes decoded before it stay in the output. Finishing does not reset the padding
 * or character count, so each new text needs a fresh stream.
 */
#include "mzml/Base64.h"

#include <array>

namespace {

// The classes start at 64, just above the sextets, so one comparison of OR-ed table entries tells
// whether all of them are alphabet characters.
constexpr std::uint8_t kSpace = 64, kPad = 65, kBad = 66;

constexpr std::array<std::uint8_t, 256> makeTable() {
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t) v = kBad;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[std::uint8_t(alphabet[i])] = std::uint8_t(i);
    t[' '] = t['\t'] = t['\n'] = t['\r'] = kSpace;
    t['='] = kPad;
    return t;
}

constexpr std::array<std::uint8_t, 256> kTable = makeTable();

}  // namespace

void feedBase64(Base64Stream& d, const char* text, std::size_t size, std::vector<std::uint8_t>& out) {
    if (d.status != Base64Status::ok) return;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const auto* end = p + size;
    std::size_t base = out.size();
    // Sized for the most this call can write: the text's groups rounded up, plus three bytes for a
    // group begun earlier. For 5 characters that is 9 bytes; the excess is cut off at the end.
    out.resize(base + (size + 3) / 4 * 3 + 3);
    std::uint8_t* o = out.data() + base;
    std::uint32_t bits = d.bits;
    int pending = d.pending;
    while (p < end) {
        // Fast path: four alphabet characters on a group boundary.
        if (pending == 0 && d.padding == 0) {
            // "QUJD" has the sextets 16, 20, 9, 3, which join to 0x414243, the bytes "ABC".
            // Anything else in the four falls through to the single-character path, and this loop
            // resumes at the next group boundary.
            while (end - p >= 4) {
                std::uint32_t a = kTable[p[0]], b = kTable[p[1]], c = kTable[p[2]], e = kTable[p[3]];
                if ((a | b | c | e) >= 64) break;
                std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | e;
                o[0] = std::uint8_t(v >> 16);
                o[1] = std::uint8_t(v >> 8);
                o[2] = std::uint8_t(v);
                o += 3;
                p += 4;
                d.characters += 4;
            }
            if (p == end) break;
        }
        std::uint8_t v = kTable[*p++];
        if (v == kSpace) continue;
        // Padding is never cleared, so a further group after a padded one is an error.
        if (v == kBad || (d.padding > 0 && v != kPad)) {
            d.status = Base64Status::badCharacter;
            break;
        }
        ++d.characters;
        if (v == kPad) {
            // "xx==" ends a group of one byte, "xxx=" one of two bytes.
            if (pending < 2 || d.padding + pending >= 4) {
                d.status = Base64Status::badLength;
                break;
            }
            ++d.padding;
            // "QQ==" holds 16 and 16, so bits is 1040 and 1040 >> 4 gives 65, "A". The low bits
            // that fill up the last sextet are dropped unchecked.
            if (pending + d.padding == 4) {
                if (pending == 2) *o++ = std::uint8_t(bits >> 4);
                else {
                    *o++ = std::uint8_t(bits >> 10);
                    *o++ = std::uint8_t(bits >> 2);
                }
                pending = 0;
                bits = 0;
            }
            continue;
        }
        bits = (bits << 6) | v;
        if (++pending == 4) {
            o[0] = std::uint8_t(bits >> 16);
            o[1] = std::uint8_t(bits >> 8);
            o[2] = std::uint8_t(bits);
            o += 3;
            pending = 0;
            bits = 0;
        }
    }
    d.bits = bits;
    d.pending = pending;
    out.resize(std::size_t(o - out.data()));
}

Base64Status finishBase64(Base64Stream& d, std::vector<std::uint8_t>& out) {
    if (d.status != Base64Status::ok) return d.status;
    if (d.padding > 0 && d.pending > 0) d.status = Base64Status::badLength;  // "xx=" without its second '='
    else if (d.pending == 1) d.status = Base64Status::badLength;
    else if (d.pending == 2) out.push_back(std::uint8_t(d.bits >> 4));
    else if (d.pending == 3) {
        out.push_back(std::uint8_t(d.bits >> 10));
        out.push_back(std::uint8_t(d.bits >> 2));
    }
    d.pending = 0;
    d.bits = 0;
    return d.status;
}
