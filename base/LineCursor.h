#pragma once
// Lines of a buffered text input as views into its buffer, in bounded memory.
//
// The input is any record with a byte buffer `buf`, the window [pos, end) of
// bytes not yet consumed, an `atEnd` flag (no more bytes will come) and a
// `fillAtLeast(in, want)` that makes at least `want` unconsumed bytes
// available when the input still has them and returns how many are.

#include <concepts>
#include <cstddef>
#include <cstring>
#include <string_view>

template <class In>
concept LineInput = requires(In& in, std::size_t n) {
    { in.buf.data() } -> std::convertible_to<const char*>;
    { in.pos } -> std::convertible_to<std::size_t>;
    { in.end } -> std::convertible_to<std::size_t>;
    { in.atEnd } -> std::convertible_to<bool>;
    { fillAtLeast(in, n) } -> std::convertible_to<std::size_t>;
};

// One line as a view into the input's buffer, without its line feed.
// `consumed` is the number of bytes that taking the line uses up (its line
// feed included); `cut` says that the line went on past the length limit and
// the rest of it still has to be skipped (skipRestOfLine).
struct TextLine {
    std::string_view text;
    std::size_t consumed = 0;
    bool cut = false;
};

// The line that begins at the next unconsumed byte, the buffer filled until
// its line end, the end of the input or `maxLength` bytes. The view stays
// valid until the buffer is filled again; nothing is consumed.
template <LineInput In>
TextLine peekLongLine(In& in, std::size_t maxLength) {
    std::size_t searched = 0;
    for (;;) {
        std::size_t have = in.end - in.pos;
        const char* b = in.buf.data() + in.pos;
        std::size_t limit = have < maxLength ? have : maxLength;
        if (limit > searched) {
            if (const void* nl = std::memchr(b + searched, '\n', limit - searched)) {
                std::size_t n = std::size_t(static_cast<const char*>(nl) - b);
                return {std::string_view(b, n), n + 1, false};
            }
            searched = limit;
        }
        if (have >= maxLength) return {std::string_view(b, maxLength), maxLength, true};
        if (in.atEnd) return {std::string_view(b, have), have, false};
        std::size_t want = have * 2 > (std::size_t(1) << 20) ? have * 2 : (std::size_t(1) << 20);
        if (want > maxLength) want = maxLength;
        fillAtLeast(in, want);
    }
}

// As peekLongLine, with the common case (a line end already in the buffer)
// inline; a line end found there ends the line whatever its length.
template <LineInput In>
inline TextLine peekLine(In& in, std::size_t maxLength) {
    const char* b = in.buf.data() + in.pos;
    std::size_t have = in.end - in.pos;
    if (const void* nl = std::memchr(b, '\n', have)) {
        std::size_t n = std::size_t(static_cast<const char*>(nl) - b);
        return {std::string_view(b, n), n + 1, false};
    }
    return peekLongLine(in, maxLength);
}

// Discards bytes up to and including the next line feed (or to the end).
template <LineInput In>
void skipRestOfLine(In& in) {
    for (;;) {
        if (fillAtLeast(in, 1) == 0) return;
        const char* b = in.buf.data() + in.pos;
        std::size_t have = in.end - in.pos;
        if (const void* nl = std::memchr(b, '\n', have)) {
            in.pos += std::size_t(static_cast<const char*>(nl) - b) + 1;
            return;
        }
        in.pos = in.end;
    }
}

// Takes the line: its bytes, and the rest of it when it was cut.
template <LineInput In>
inline void takeLine(In& in, const TextLine& line) {
    in.pos += line.consumed;
    if (line.cut) skipRestOfLine(in);
}
