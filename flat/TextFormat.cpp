#include "flat/TextFormat.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/FixedFormat.h"
#include "base/LineCursor.h"
#include "base/SpectrumLimits.h"
#include "flat/FlatInput.h"
#include "base/TextNumbers.h"

namespace {

constexpr const char* kHeaderTooBig = "Header too big!!\n";

// ---------------------------------------------------------------- reading


// Line numbers: `in.line` counts every line but the peak lines of the
// spectrum being read, which its peak count stands for until the spectrum is
// done (settleLines), so that a peak line costs no count of its own.
inline void consumeLine(FlatInput& in, const TextLine& line) {
    takeLine(in, line);
    ++in.line;
}

inline void consumePeakLine(FlatInput& in, const TextLine& line) { takeLine(in, line); }

inline TextLine peekLine(FlatInput& in) { return peekLine(in, kTextLineMax); }

inline void settleLines(FlatInput& in, const ScanSpectrum& record) { in.line += std::int64_t(record.peaks.size()); }

// The number of the line being read (or, at the end of a file whose last
// line has no line end, of that last line, which was counted as consumed).
std::int64_t flatLineNumber(const FlatInput& in, const ScanSpectrum& record) {
    std::int64_t line = in.line + std::int64_t(record.peaks.size());
    return in.pos == in.end && in.atEnd && line > 1 && in.lastByte != '\n' ? line - 1 : line;
}

// After a peak line, the peak pattern goes on over all white space: line
// ends, empty lines and the blanks that open the next line.
void skipWhiteSpace(FlatInput& in) {
    for (;;) {
        while (in.pos < in.end && isCSpace(in.buf[in.pos])) in.line += in.buf[in.pos++] == '\n';
        if (in.pos < in.end || fillAtLeast(in, 1) == 0) return;
    }
}

bool isBlank(std::string_view s) {
    for (char c : s)
        if (!isCSpace(c)) return false;
    return true;
}

// The content of a line as C string functions see it: up to the first NUL.
std::string_view upToNul(std::string_view s) {
    if (const void* z = std::memchr(s.data(), '\0', s.size()))
        return s.substr(0, std::size_t(static_cast<const char*>(z) - s.data()));
    return s;
}

inline bool isFieldSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline bool isValueSeparator(char c) { return isFieldSeparator(c) || c == ','; }

// Splits a line into tokens the way strtok does with a set of separators.
struct Tokens {
    std::string_view s;
    std::size_t i = 0;

    template <class Sep>
    bool next(std::string_view& token, Sep sep) {
        while (i < s.size() && sep(s[i])) ++i;
        if (i >= s.size()) return false;
        std::size_t start = i;
        while (i < s.size() && !sep(s[i])) ++i;
        token = s.substr(start, i - start);
        return true;
    }
    bool nextField(std::string_view& token) { return next(token, isFieldSeparator); }
    bool nextValue(std::string_view& token) { return next(token, isValueSeparator); }
};

// A value that is absent reads as 0, as a token that holds no number does.
double doubleValue(Tokens& t, bool value) {
    std::string_view tok;
    double v = 0;
    if (value ? t.nextValue(tok) : t.nextField(tok)) parseDouble(tok, v);
    return v;
}
float floatValue(Tokens& t) {
    std::string_view tok;
    float v = 0;
    if (t.nextValue(tok)) parseFloat(tok, v);
    return v;
}
std::int32_t intValue(Tokens& t, bool value) {
    std::string_view tok;
    std::int32_t v = 0;
    if (value ? t.nextValue(tok) : t.nextField(tok)) parseInt32(tok, v);
    return v;
}

// "H<tag><one separator><text>": the text runs to the first CR or LF and is
// stored with a line feed, cut to fit its slot.
void takeHeaderLine(FlatInput& in, std::string_view line) {
    if (in.headerCount >= kHeaderLines) {
        std::fputs(kHeaderTooBig, stdout);
        return;
    }
    line = upToNul(line);
    std::size_t i = 0;
    while (i < line.size() && !isFieldSeparator(line[i])) ++i;
    std::string_view text = i < line.size() ? line.substr(i + 1) : std::string_view();
    std::size_t n = 0;
    while (n < text.size() && text[n] != '\r' && text[n] != '\n') ++n;
    if (n > std::size_t(kHeaderLineSize) - 2) n = std::size_t(kHeaderLineSize) - 2;
    char slot[kHeaderLineSize];
    if (n > 0) std::memcpy(slot, text.data(), n);
    slot[n] = '\n';
    in.header.setLine(in.headerCount, std::string_view(slot, n + 1));
    ++in.headerCount;
}

void takeScanLine(ScanSpectrum& record, std::string_view line) {
    Tokens t{upToNul(line)};
    std::string_view tag;
    t.nextField(tag);
    record.startScan = intValue(t, false);
    record.endScan = intValue(t, false);
    std::string_view tok;
    if (t.nextField(tok)) parseDouble(tok, record.precursorMz);
}

void takeChargeLine(ScanSpectrum& record, std::string_view line) {
    Tokens t{upToNul(line)};
    std::string_view tag;
    t.nextField(tag);
    std::int32_t charge = intValue(t, false);
    double mass = doubleValue(t, false);
    record.addChargeState(charge, mass);
}

void takeInfoLine(ScanSpectrum& record, std::string_view line) {
    Tokens t{upToNul(line)};
    std::string_view tag, key;
    if (!t.nextField(tag) || !t.nextField(key)) return;
    if (key == "RTime") {
        record.retentionTime = floatValue(t);
    } else if (key == "BPI") {
        record.basePeakIntensity = floatValue(t);
    } else if (key == "BPM") {
        record.basePeakMz = floatValue(t);  // single precision, as stored by the format's writers
    } else if (key == "ConvA") {
        record.conversionA = doubleValue(t, true);
    } else if (key == "ConvB") {
        record.conversionB = doubleValue(t, true);
    } else if (key == "TIC") {
        record.totalIonCurrent = floatValue(t);  // single precision, as BPM
    } else if (key == "IIT") {
        record.ionInjectionTime = floatValue(t);
    } else if (key == "EZ") {
        std::int32_t charge = intValue(t, true);
        double mass = doubleValue(t, true);
        float rt = floatValue(t);
        float area = floatValue(t);
        record.addExtChargeState(charge, mass, rt, area);
    }
}

// One peak line: m/z, white space, intensity. The numbers come from this line
// only; what follows the intensity on the line is ignored. Returns whether the
// rest of the line was blank (then the white space after it is skipped too).
bool takePeakLine(ScanSpectrum& record, std::string_view line) {
    double mz = 0;
    std::string_view rest = line.substr(parseDouble(line, mz));
    float intensity = 0;
    rest = rest.substr(parseFloat(rest, intensity));
    record.addPeak(mz, intensity);
    for (char c : rest)
        if (!isCSpace(c)) return false;
    return true;
}

// The usual peak line, "m/z intensity" with one or more blanks or tabs
// between, digits first in each number, ended by "\n" or "\r\n", read where
// it stands in the buffer [b, e), which has padding behind it. Gives the
// byte after the line end and adds the peak; nullptr, with nothing added,
// for every other line (takePeakLine reads those). The numbers are those of
// takePeakLine: a line end ends any number, and the blanks are skipped here
// as the float's reading would skip them.
#if defined(__SSE2__)
// Which of the 32 bytes at b are digits, as a bit mask: '0' to '9' moved to
// the bottom of the signed range, then one comparison.
inline std::uint32_t digitMask32(const char* b) {
    const __m128i shift = _mm_set1_epi8(0x80 - '0');
    const __m128i bound = _mm_set1_epi8(-128 + 10);
    auto mask = [&](const char* p) {
        const __m128i v = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), shift);
        return std::uint32_t(_mm_movemask_epi8(_mm_cmplt_epi8(v, bound)));
    };
    return mask(b) | mask(b + 16) << 16;
}

// A plain number at b[i] (i at most 32): 1 to 8 digits, then a point and 0
// to 8 digits or no point. Its end, its digit count before the point and
// after it (-1: no point); false when it is no such number. The mask knows
// no digit past the 32 bytes, so a number cut there ends at byte 32 or 33:
// the caller, which wants its line to end within the 32 bytes, refuses it.
inline bool plainNumberAt(const char* b, std::uint32_t digits, unsigned i, unsigned& end, unsigned& whole,
                          int& fraction) {
    const std::uint64_t run = ~std::uint64_t(digits) >> i;  // bit 0 set where the digits stop
    whole = unsigned(std::countr_zero(run));
    if (whole == 0 || whole > 8) return false;
    end = i + whole;
    fraction = -1;
    if (b[end] == '.') {
        const unsigned f = unsigned(std::countr_zero(~std::uint64_t(digits) >> (end + 1)));
        if (f > 8) return false;
        fraction = int(f);
        end += 1 + f;
    }
    return true;
}

inline bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }
#endif

inline const char* takeUsualPeakLine(ScanSpectrum& record, const char* b, const char* e) {
#if defined(__SSE2__)
    // A line within the next 32 bytes is laid out from the mask of its
    // digits, and its four digit runs are read from places known at once.
    if (e - b >= 32) {
        const std::uint32_t digits = digitMask32(b);
        unsigned mzEnd, mzWhole, inStart, inEnd, inWhole;
        int mzFraction, inFraction;
        if (plainNumberAt(b, digits, 0, mzEnd, mzWhole, mzFraction) && isBlankOrTab(b[mzEnd])) {
            inStart = mzEnd + 1;
            while (inStart < 32 && isBlankOrTab(b[inStart])) ++inStart;
            if (plainNumberAt(b, digits, inStart, inEnd, inWhole, inFraction)) {
                unsigned lineEnd = inEnd + (b[inEnd] == '\r');
                if (lineEnd < 32 && b[lineEnd] == '\n') {
                    double mz;
                    float intensity;
                    plainDigitsDoubleFloat(b, mzWhole, mzFraction, mz, b + inStart, inWhole, inFraction, intensity);
                    record.addPeak(mz, intensity);
                    return b + lineEnd + 1;
                }
            }
        }
    }
#endif
    constexpr std::ptrdiff_t kUsualLineMax = 256;  // longer lines go the general way
    if (e - b > kUsualLineMax) e = b + kUsualLineMax;
    double mz = 0;
    const char* q = b + parseDoublePadded(std::string_view(b, std::size_t(e - b)), mz);
    if (q >= e || (*q != ' ' && *q != '\t')) return nullptr;
    do ++q;
    while (q < e && (*q == ' ' || *q == '\t'));
    if (q >= e || unsigned(*q - '0') >= 10) return nullptr;
    float intensity = 0;
    q += parseFloatPadded(std::string_view(q, std::size_t(e - q)), intensity);
    if (q < e && *q == '\r') ++q;
    if (q >= e || *q != '\n') return nullptr;
    record.addPeak(mz, intensity);
    return q + 1;
}

// ---------------------------------------------------------------- writing

// Formats into the caller's block and moves it to the output string in
// large pieces. At most one TextOut uses a block at a time: each writer call
// finishes its own before it returns.
struct TextOut {
    static constexpr std::size_t kSize = TextBlock::kSize;
    static constexpr std::size_t kLineRoom = 4 * kFixedMax + 64;  // up to three numbers
    static_assert(kLineRoom <= kSize);
    std::string& out;
    std::size_t n = 0;
    char* buf;

    TextOut(std::string& o, TextBlock& block) : out(o), buf(block.bytes.get()) {}
    TextOut(const TextOut&) = delete;
    TextOut& operator=(const TextOut&) = delete;
    ~TextOut() { flush(); }

    void flush() {
        out.append(buf, n);
        n = 0;
    }
    // Room for one line of at most three numbers and some fixed text.
    char* line() {
        if (n + kLineRoom > kSize) flush();
        return buf + n;
    }
    void done(char* p) { n = std::size_t(p - buf); }

    void text(std::string_view s) {
        if (n + s.size() > kSize) flush();
        if (s.size() > kSize) {
            out.append(s);
            return;
        }
        std::memcpy(buf + n, s.data(), s.size());
        n += s.size();
    }
};

using fixedformat::kFourDigits;
using fixedformat::kShortNumbers;

inline void storeWord(char* p, std::uint64_t w) { std::memcpy(p, &w, 8); }

inline std::uint64_t fourDigits(std::uint32_t n) {
    std::uint32_t w;
    std::memcpy(&w, kFourDigits.data() + 4 * std::size_t(n), 4);
    return w;
}

// Stores n (below 10^4) without leading zeros at p, and bytes after it up to
// p + 8 that the caller overwrites; returns the end of the digits.
inline char* putShortNumber(char* p, std::uint32_t n) {
    const char* entry = kShortNumbers.data() + 8 * std::size_t(n);
    std::memcpy(p, entry, 8);
    return p + unsigned(entry[fixedformat::kShortNumberLength]);
}

// Bit pattern of 9999.999: under it (as unsigned integers) lie exactly the
// non-negative numbers below it, whose 4-decimal forms come from two table
// entries; NaN, negative values and -0 lie above.
constexpr std::uint64_t kFourDecimalsFastBits = std::bit_cast<std::uint64_t>(9999.999);  // v * 10^4 < 99999990

// "%.4f" of v.
inline char* putFixed4(char* p, double v) {
    std::uint64_t n;
    if (std::endian::native == std::endian::little && std::bit_cast<std::uint64_t>(v) < kFourDecimalsFastBits &&
        fixedformat::roundedScaled(v * 1e4, n)) {
        const std::uint32_t m = std::uint32_t(n), whole = m / 10000;
        p = putShortNumber(p, whole);
        *p = '.';
        std::memcpy(p + 1, kFourDigits.data() + 4 * std::size_t(m - whole * 10000), 4);
        return p + 5;
    }
    return writeFixed(p, v, 4);
}

inline char* put(char* p, std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    return p + s.size();
}

// Up to 8 digits from the tables, the rest by to_chars.
inline char* putInt(char* p, std::int32_t v) {
    const std::uint32_t u = std::uint32_t(v);
    if (std::endian::native == std::endian::little && u < 100000000) {
        if (u < 10000) return putShortNumber(p, u);
        const std::uint32_t high = u / 10000;
        p = putShortNumber(p, high);
        std::memcpy(p, kFourDigits.data() + 4 * std::size_t(u - high * 10000), 4);
        return p + 4;
    }
    return std::to_chars(p, p + 16, v).ptr;
}

// Numbers with a fixed number of decimals. Precisions beyond what a line's
// room allows are appended straight to the output string.
struct Fixed {
    double value;
    int precision;
};
// A number with 4 decimals.
struct Fixed4 {
    double value;
};

inline bool fitsLine(int precision) { return precision <= kFixedMaxPrecision; }

void appendFixedSlow(TextOut& o, double value, int precision) {
    o.flush();
    appendFixed(o.out, value, precision);
}

inline char* putPiece(char* p, const char* s) { return put(p, s); }
inline char* putPiece(char* p, std::int32_t v) { return putInt(p, v); }
inline char* putPiece(char* p, Fixed f) { return writeFixed(p, f.value, f.precision); }
inline char* putPiece(char* p, Fixed4 f) { return putFixed4(p, f.value); }

inline bool pieceFits(const char*) { return true; }
inline bool pieceFits(std::int32_t) { return true; }
inline bool pieceFits(Fixed f) { return fitsLine(f.precision); }
inline bool pieceFits(Fixed4) { return true; }

inline void putPieceSlow(TextOut& o, const char* s) { o.text(s); }
inline void putPieceSlow(TextOut& o, std::int32_t v) {
    char* p = o.line();
    o.done(putInt(p, v));
}
inline void putPieceSlow(TextOut& o, Fixed4 f) {
    char* p = o.line();
    o.done(putFixed4(p, f.value));
}
inline void putPieceSlow(TextOut& o, Fixed f) {
    if (fitsLine(f.precision)) {
        char* p = o.line();
        o.done(writeFixed(p, f.value, f.precision));
    } else {
        appendFixedSlow(o, f.value, f.precision);
    }
}

// Writes a line made of pieces: literal text, integers and fixed numbers.
template <class... Pieces>
void writeLine(TextOut& o, const Pieces&... pieces) {
    if ((pieceFits(pieces) && ...)) {
        char* p = o.line();
        ((p = putPiece(p, pieces)), ...);
        o.done(p);
    } else {
        (putPieceSlow(o, pieces), ...);
    }
}

// The peak lines at precisions that fit a line's room; inlined where they
// are constants, so that the number writer folds them in.
[[gnu::always_inline]] inline void putPeakLines(TextOut& o, const ScanSpectrum& spectrum, int mp, int ip) {
    for (const PeakPoint& pk : spectrum.peaks) {
        char* p = o.line();
        p = writeFixed(p, pk.mz, mp);
        *p++ = ' ';
        // The intensity text t at ip decimals decides the form. When t ends
        // in 0, the text at ip - 1 decimals is t without that 0 (and without
        // the point when no decimals remain): a value that rounds to a
        // multiple of 10^-(ip-1) at ip decimals lies within half a unit of
        // the last decimal of it, so it rounds to the same at ip - 1.
        char* t = p;
        char* e = writeFixed(t, double(pk.intensity), ip);
        // Branches, not selects: they are well predicted, and a select would
        // make every line's place wait for the digits just stored.
        std::size_t len = std::size_t(e - t);
        if (len < 3 || ip < 1) {
            p = e;
        } else if (t[0] == '0') {
            p = t + 1;  // below 1: "0", which t begins with
        } else if (e[-1] == '0') {
            p = e - 1;
            if (ip - 1 == 0) --p;  // "%.0f" has no decimal point
        } else {
            p = e;
        }
        *p++ = '\n';
        o.done(p);
    }
}

// Bit pattern of the bound of the intensities of the peak form below (m/z
// values have that of putFixed4): under it (as unsigned integers) lie exactly
// the non-negative floats below 10^8; NaN, negative values and -0 lie above.
constexpr std::uint32_t kIntensityEightDigitsBits = std::bit_cast<std::uint32_t>(1e8f);  // intensity * 10 < 10^9

// m/z * 10^4 and intensity * 10 rounded to integers as printf rounds the
// values at 4 and 1 decimals; false when m/z * 10^4 is a half-integer
// (roundedScaled). Both values are non-negative and below the bounds above.
// The intensity needs no such test: a float times 10 is a double exactly,
// and adding 2^52 rounds its halfway cases to even, as printf rounds an
// exact decimal halfway value.
inline bool scaledPeak(double mz, float intensity, std::uint64_t& nm, std::uint64_t& ni) {
    constexpr double kTwo52 = 0x1p52;
    if (!fixedformat::roundedScaled(mz * 1e4, nm)) return false;
    ni = std::bit_cast<std::uint64_t>(double(intensity) * 10 + kTwo52) - std::bit_cast<std::uint64_t>(kTwo52);
    return true;
}

// The end of a peak line after an intensity with `t` tenths: "\n" for none,
// ".t\n" else, in the low bytes; its length in the top byte.
constexpr std::array<std::uint32_t, 10> makeTenthEnds() {
    std::array<std::uint32_t, 10> t{};
    t[0] = '\n' | 1u << 24;
    for (std::uint32_t i = 1; i < 10; ++i) t[i] = '.' | ('0' + i) << 8 | std::uint32_t('\n') << 16 | 3u << 24;
    return t;
}
constexpr std::array<std::uint32_t, 10> kTenthEnds = makeTenthEnds();

// One peak line at the writer's own precisions, the intensity in the form of
// putPeakLines, for any values.
char* putPeakLine41Plain(char* p, double mz, float intensity) {
    p = writeFixed(p, mz, 4);
    *p++ = ' ';
    char* t = p;
    char* e = writeFixed(t, double(intensity), 1);
    if (t[0] == '0') p = t + 1;
    else if (e[-1] == '0') p = e - 2;
    else p = e;
    *p++ = '\n';
    return p;
}

// The peak lines at the writer's own precisions, 4 and 1: for m/z values
// below 10^4 and intensities below 10^8 both numbers come from integers
// scaled once and go out in a few 8-byte stores, digits from tables, without
// a branch on their lengths; other values and halfway cases are written by
// putPeakLine41Plain. The place in the block stays in a register from line
// to line. Kept out of line: inlined into writePeakLines, the loop compiles
// worse.
[[gnu::noinline]] void putPeakLines41(TextOut& o, const ScanSpectrum& spectrum) {
    char* p = o.line();
    const char* const full = o.buf + (TextOut::kSize - TextOut::kLineRoom);
    for (const PeakPoint& pk : spectrum.peaks) {
        if (p > full) {
            o.done(p);
            p = o.line();
        }
        const double mz = pk.mz;
        const float in = pk.intensity;
        std::uint64_t nm, ni;
        if (std::endian::native != std::endian::little || std::bit_cast<std::uint64_t>(mz) >= kFourDecimalsFastBits ||
            std::bit_cast<std::uint32_t>(in) >= kIntensityEightDigitsBits || !scaledPeak(mz, in, nm, ni)) {
            p = putPeakLine41Plain(p, mz, in);
            continue;
        }
        // The whole part, then the point, the four decimals and the blank
        // from one store.
        const std::uint32_t m = std::uint32_t(nm);
        const std::uint32_t whole = m / 10000, fraction = m - whole * 10000;
        p = putShortNumber(p, whole);
        storeWord(p, '.' | fourDigits(fraction) << 8 | std::uint64_t(' ') << 40);
        p += 6;
        // The intensity at 1 decimal: "0" below 1 (as rounded), no ".0" for a
        // whole value; the point, the tenth and the line end in one store.
        const std::uint32_t i = std::uint32_t(ni);
        const std::uint32_t units = i / 10, tenth = i - units * 10;
        const std::uint32_t end = kTenthEnds[units != 0 ? tenth : 0];
        if (units < 10000) {
            p = putShortNumber(p, units);
        } else {
            const std::uint32_t high = units / 10000;
            p = putShortNumber(p, high);
            std::memcpy(p, kFourDigits.data() + 4 * std::size_t(units - high * 10000), 4);
            p += 4;
        }
        std::memcpy(p, &end, 4);
        p += end >> 24;
    }
    o.done(p);
}

}  // namespace

// ---------------------------------------------------------------- reader

namespace {

enum class TextStep { spectrum, passed, end, damaged, readError };

std::string lineLabel(const FlatInput& in, std::int64_t line) {
    return in.path + " line " + std::to_string(line);
}

std::string scanLabel(const ScanSpectrum& record) { return "scan " + std::to_string(record.startScan); }

// The lines after a line of no known kind belong to a spectrum whose scan
// line is damaged: when they held peaks, that spectrum is counted as not read.
void endSkip(FlatInput& in) {
    if (in.skippedPeaks) in.log->spectraNotRead(in.path, 1);
    in.skipToScanLine = in.skippedPeaks = false;
}

// A failed read or damaged gzip data: one message, the spectrum being read
// (if any) counted as not read.
TextStep inputFailed(FlatInput& in, bool inSpectrum, const ScanSpectrum& record) {
    std::string text = "Cannot read " + in.path + " after byte " + std::to_string(flatPosition(in)) + " (line " +
                       std::to_string(flatLineNumber(in, record)) + "): " + inputFailureText(in.source);
    if (inSpectrum) text += "; " + scanLabel(record) + " is cut short and not read";
    in.log->error(in.path, text + ".");
    if (inSpectrum || in.skippedPeaks) in.log->spectraNotRead(in.path, 1);
    in.skipToScanLine = in.skippedPeaks = false;
    settleLines(in, record);
    return flatReadError(in) ? TextStep::readError : TextStep::damaged;
}

// What ends a spectrum once its lines are read: the cut at the end of the
// file, the peak bound, or nothing.
TextStep finishSpectrum(FlatInput& in, ScanSpectrum& record, bool tooLarge,
                        std::int64_t scanLine, bool mayBeCut = true) {
    if (mayBeCut && in.pos == in.end && in.atEnd && !isCSpace(in.lastByte)) {
        // The writers end every line: a file whose last line has no line
        // end was most likely cut inside it. The spectrum is delivered as it
        // stands (a file that only lacks its final line end loses nothing),
        // and the run is told that its last line may be incomplete.
        in.log->error(in.path, lineLabel(in, flatLineNumber(in, record)) + ": the file ends inside this line of " +
                                       scanLabel(record) +
                                       " (no line end): the file may be cut short; the spectrum is read as it stands.");
    }
    settleLines(in, record);
    if (tooLarge) {
        in.log->error(in.path, in.path + " byte " + std::to_string(scanLine) + ": " + scanLabel(record) +
                                       " holds more than " +
                                       std::to_string(kMaxSpectrumPeaks) + " peaks; it is not read.");
        in.log->spectraNotRead(in.path, 1);
        ScanKind kind = record.scanKind;
        record.clear();
        record.scanKind = kind;
        return TextStep::passed;
    }
    return TextStep::spectrum;
}

void reportUnknownLine(const FlatInput& in, const ScanSpectrum& record, char c) {
    unsigned char first = static_cast<unsigned char>(c);
    char shown[16];
    if (first >= 0x21 && first < 0x7f)
        std::snprintf(shown, sizeof shown, "'%c'", c);
    else
        std::snprintf(shown, sizeof shown, "byte 0x%02x", first);
    in.log->error(in.path, lineLabel(in, flatLineNumber(in, record)) + " is no line of the format (it begins with " + shown +
                                   "); the lines after it up to the next S line are not read.");
}

TextStep readOneSpectrum(FlatInput& in, ScanSpectrum& record) {
    bool inSpectrum = false;
    bool scanLineSeen = false;
    bool tooLarge = false;
    std::int64_t scanLine = 0;  // byte offset of the scan line
    // Peaks the record may still take: none while lines are passed over.
    // A count of its own is cheaper than the record's size on every line.
    std::size_t peakRoom = in.skipToScanLine ? 0 : kMaxSpectrumPeaks;
    for (;;) {
        if (in.pos == in.end && fillAtLeast(in, 1) == 0) {
            if (in.readFailed) return inputFailed(in, inSpectrum, record);
            break;
        }
        char c = in.buf[in.pos];
        if (c >= '0' && c <= '9') {
            if (peakRoom != 0) [[likely]] {
                const char* b = in.buf.data();
                if (const char* next = takeUsualPeakLine(record, b + in.pos, b + in.end)) {
                    --peakRoom;
                    in.pos = std::size_t(next - b);
                    if (in.pos == in.end || isCSpace(*next)) skipWhiteSpace(in);
                    continue;
                }
            }
            TextLine line = peekLine(in);
            bool blankRest = true;
            if (peakRoom != 0) [[likely]] {
                --peakRoom;
                blankRest = takePeakLine(record, line.text);
            } else if (in.skipToScanLine) {
                in.skippedPeaks = true;
                ++in.line;
            } else {
                tooLarge = true;
                ++in.line;
            }
            consumePeakLine(in, line);
            if (blankRest && !line.cut) skipWhiteSpace(in);
            continue;
        }
        if (c == 'S') {
            scanLineSeen = true;
            if (inSpectrum) break;  // the next call begins with this line
            if (in.skipToScanLine) endSkip(in);
            peakRoom = kMaxSpectrumPeaks - record.peaks.size();
            TextLine line = peekLine(in);
            scanLine = flatPosition(in);
            takeScanLine(record, line.text);
            consumeLine(in, line);
            inSpectrum = true;
            continue;
        }
        TextLine line = peekLine(in);
        if (in.skipToScanLine) {
            consumeLine(in, line);
            continue;
        }
        bool unknown = false;
        switch (c) {
        case 'H':
            if (!scanLineSeen) takeHeaderLine(in, line.text);
            break;
        case 'I':
            takeInfoLine(record, line.text);
            break;
        case 'Z':
            if (inSpectrum) takeChargeLine(record, line.text);
            break;
        case 'D':
        case '-':
        case '+':
        case '.':
            break;  // lines the format ignores
        default:
            unknown = !isBlank(line.text);
            break;
        }
        if (unknown) {
            // Not a line of the format (a damaged scan line, NUL bytes): it
            // ends the spectrum before it, and the lines after it, up to the
            // next S line, are not read, so that a damaged spectrum never
            // joins its neighbour.
            reportUnknownLine(in, record, c);
            consumeLine(in, line);
            in.skipToScanLine = true;
            peakRoom = 0;
            // The spectrum ended before that line, whatever follows it.
            if (inSpectrum) return finishSpectrum(in, record, tooLarge, scanLine, false);
            continue;
        }
        consumeLine(in, line);
    }
    if (!inSpectrum) {
        settleLines(in, record);
        record.clear();
        if (in.skipToScanLine) endSkip(in);
        return TextStep::end;
    }
    return finishSpectrum(in, record, tooLarge, scanLine);
}

}  // namespace

ReadResult readTextSpectrum(FlatInput& in, ScanSpectrum& record) {
    for (;;) {
        switch (readOneSpectrum(in, record)) {
        case TextStep::spectrum: return ReadResult::spectrum;
        case TextStep::passed: continue;
        case TextStep::end: return ReadResult::end;
        case TextStep::damaged: record.clear(); return ReadResult::damaged;
        case TextStep::readError: record.clear(); return ReadResult::readError;
        }
    }
}

// ---------------------------------------------------------------- writers

void writeTextHeader(std::string& out, const SpectrumFileHeader& header) {
    TextBlock block;
    TextOut o(out, block);
    for (int i = 0; i < kHeaderLines; ++i) {
        if (header.empty(i)) continue;
        const char* s = header.line(i);
        std::size_t n = 0;
        while (n < std::size_t(kHeaderLineSize) && s[n] != '\0' && s[n] != '\n' && s[n] != '\r') ++n;
        o.text("H\t");
        o.text(std::string_view(s, n));
        o.text("\n");
    }
}

void writeScanLines(std::string& out, const ScanSpectrum& spectrum) {
    TextBlock block;
    writeScanLines(out, spectrum, block);
}

void writeScanLines(std::string& out, const ScanSpectrum& s, TextBlock& block) {
    TextOut o(out, block);
    if (s.scanKind == ScanKind::MS2 || s.scanKind == ScanKind::MS3 || s.scanKind == ScanKind::SRM)
        writeLine(o, "S\t", s.startScan, "\t", s.endScan, "\t", Fixed4{s.precursorMz}, "\n");
    else
        writeLine(o, "S\t", s.startScan, "\t", s.endScan, "\n");
    if (s.retentionTime > 0) writeLine(o, "I\tRTime\t", Fixed4{s.retentionTime}, "\n");
    if (s.basePeakIntensity > 0) writeLine(o, "I\tBPI\t", Fixed{s.basePeakIntensity, 2}, "\n");
    if (s.basePeakMz > 0) writeLine(o, "I\tBPM\t", Fixed4{s.basePeakMz}, "\n");
    if (s.conversionA != 0) writeLine(o, "I\tConvA\t", Fixed4{s.conversionA}, "\n");
    if (s.conversionB != 0) writeLine(o, "I\tConvB\t", Fixed4{s.conversionB}, "\n");
    if (s.totalIonCurrent > 0) writeLine(o, "I\tTIC\t", Fixed{s.totalIonCurrent, 2}, "\n");
    if (s.ionInjectionTime > 0) writeLine(o, "I\tIIT\t", Fixed4{s.ionInjectionTime}, "\n");
    for (const ExtChargeState& e : s.extChargeStates)
        writeLine(o, "I\tEZ\t", e.charge, "\t", Fixed4{e.mass}, "\t", Fixed4{e.retentionTime}, "\t",
                  Fixed{e.area, 1}, "\n");
    for (const ChargeState& z : s.chargeStates) writeLine(o, "Z\t", z.charge, "\t", Fixed4{z.mass}, "\n");
}

void writePeakLines(std::string& out, const ScanSpectrum& spectrum, const WriteSettings& settings,
                    TextBlock& block) {
    writePeakLines(out, spectrum, settings.mzPrecision, settings.intensityPrecision, block);
}

void writePeakLines(std::string& out, const ScanSpectrum& spectrum, const WriteSettings& settings) {
    TextBlock block;
    writePeakLines(out, spectrum, settings.mzPrecision, settings.intensityPrecision, block);
}

void writePeakLines(std::string& out, const ScanSpectrum& spectrum, int mp, int ip) {
    TextBlock block;
    writePeakLines(out, spectrum, mp, ip, block);
}

void writePeakLines(std::string& out, const ScanSpectrum& spectrum, int mp, int ip, TextBlock& block) {
    TextOut o(out, block);
    if (!fitsLine(mp) || !fitsLine(ip) || ip - 1 > kFixedMaxPrecision) {
        // Precisions no peak list needs: the plain rule, number by number.
        for (const PeakPoint& pk : spectrum.peaks) {
            std::string t;
            appendFixed(t, double(pk.intensity), ip);
            putPieceSlow(o, Fixed{pk.mz, mp});
            o.text(" ");
            if (t.size() < 3 || ip < 1)
                putPieceSlow(o, Fixed{pk.intensity, ip});
            else if (t[0] == '0')
                o.text("0");
            else if (t.back() == '0')
                putPieceSlow(o, Fixed{pk.intensity, ip - 1});
            else
                putPieceSlow(o, Fixed{pk.intensity, ip});
            o.text("\n");
        }
        return;
    }
    if (mp == 4 && ip == 1)
        putPeakLines41(o, spectrum);  // the writer's precisions
    else
        putPeakLines(o, spectrum, mp, ip);
}
