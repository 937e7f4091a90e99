// Number reading against the C library's own strtod, strtof, strtol and
// strtoll on the same characters.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/TextNumbers.h"

namespace {

template <class T>
bool sameBits(T a, T b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Each parser on `text` (and on `text` followed by more characters that the
// view must hide from it) against its C function on the terminated text.
void expectLikeTheCLibrary(const std::string& text) {
    std::string shown = "\"";
    shown += text;
    shown += '"';
    SCOPED_TRACE(shown);
    const char* c = text.c_str();
    char* stop = nullptr;
    std::string padded = text;
    padded += "5e5";  // what lies after the view is never read
    std::string_view view(padded.data(), text.size());

    double d = 1;
    double wantD = std::strtod(c, &stop);
    EXPECT_EQ(parseDouble(view, d), std::size_t(stop - c));
    EXPECT_TRUE(sameBits(d, wantD)) << d << " against " << wantD;

    float f = 1;
    float wantF = std::strtof(c, &stop);
    EXPECT_EQ(parseFloat(view, f), std::size_t(stop - c));
    EXPECT_TRUE(sameBits(f, wantF)) << f << " against " << wantF;

    // The variants for a view before a stop read the same; the bytes they
    // may read ahead after the stop are digits, which must not count.
    std::string lineEnd = text;
    lineEnd += '\n';
    lineEnd.append(kReadAhead, '7');
    std::string_view beforeStop(lineEnd.data(), text.size());
    double ds = 1;
    std::strtod(c, &stop);
    EXPECT_EQ(parseDoubleBeforeStop(beforeStop, ds), std::size_t(stop - c));
    EXPECT_TRUE(sameBits(ds, wantD));
    EXPECT_EQ(decimalLengthBeforeStop(beforeStop), std::size_t(stop - c));
    float fs = 1;
    std::strtof(c, &stop);
    EXPECT_EQ(parseFloatBeforeStop(beforeStop, fs), std::size_t(stop - c));
    EXPECT_TRUE(sameBits(fs, wantF));

    // The variants for a view with padding behind it, the padding digits
    // and a point, which must not be taken for more of the number.
    std::string behind = text;
    behind.append("7.9999999999999999", kNumberPadding);
    std::string_view beforePadding(behind.data(), text.size());
    double dp = 1;
    std::strtod(c, &stop);
    EXPECT_EQ(parseDoublePadded(beforePadding, dp), std::size_t(stop - c));
    EXPECT_TRUE(sameBits(dp, wantD));
    float fp = 1;
    std::strtof(c, &stop);
    EXPECT_EQ(parseFloatPadded(beforePadding, fp), std::size_t(stop - c));
    EXPECT_TRUE(sameBits(fp, wantF));

    long wantL = std::strtol(c, &stop, 10);
    std::int32_t i = 1;
    EXPECT_EQ(parseInt32(view, i), std::size_t(stop - c));
    EXPECT_EQ(i, wantL > INT32_MAX ? INT32_MAX : wantL < INT32_MIN ? INT32_MIN : std::int32_t(wantL));

    long long wantLL = std::strtoll(c, &stop, 10);
    std::int64_t l = 1;
    EXPECT_EQ(parseInt64(view, l), std::size_t(stop - c));
    EXPECT_EQ(l, wantLL);
}

TEST(TextNumbers, SpellingsReadAsTheCLibraryReadsThem) {
    const char* texts[] = {
        "", " ", "5", "-5", "+5", "5.", ".5", "-.5", "+.5", "0", "-0", "-0.0", "00012", "1.2.3",
        " \t\n\v\f\r42", "42 ", "--1", "+-1", "-+1", "+", "-", ".", "+.", "-.", "5x", "5,0", "1..",
        // exponents, hexadecimal, inf and nan
        "1e5", "1E-5", "1e", "1e+", "1e-", "1.5e3x", "1e999", "-1e999", "1e-999", "4.9e-324", "2.4e-324",
        "2.2250738585072011e-308", "3.4028235e38", "3.4028236e38", "1e-46", "1e39", "0x10", "0X1.8p1",
        "-0x1p-2", "0x", "0x1p", "0xg", "00x5", "0.x", "inf", "-INF", "infinity", "infinit", "in", "nan",
        "-nan", "NaN(123)", "nan(", "nanx",
        // the edges of the plain fast path: 2^24, 2^53, 19 digits, 22 decimals
        "16777216", "16777217", "16777219", "1.0000000596046448", "1.0000001788139343", "1.0000001788139344",
        "9007199254740992", "9007199254740993", "900719925474099.3", "1234567890123456789",
        "12345678901234567890", "0.0000000000000000000001", "0.00000000000000000000001",
        "0000000000000000000000001.5", "2916586.5", "123456789012345678901234567890123",
        "0.12345678901234567890123456789012345", "18446744073709551617.5",
        // integer saturation
        "2147483647", "2147483648", "-2147483648", "-2147483649", "9223372036854775807",
        "9223372036854775808", "-9223372036854775808", "-9223372036854775809", "99999999999999999999999",
        // bytes next to the digits, high bytes
        "5/", "5:", "5\xff", "5\x80", ("\xfa" "5"),
    };
    for (const char* t : texts) expectLikeTheCLibrary(t);
    expectLikeTheCLibrary(std::string("12\0" "5", 4));  // the C functions stop at a NUL
}

// Numbers in every form a writer may use, and digit runs around the exact
// ranges of floats (2^24) and doubles (2^53), followed by what may end them.
TEST(TextNumbers, RandomNumbersReadAsTheCLibraryReadsThem) {
    std::mt19937_64 rng(99);
    auto digits = [&](int n) {
        std::string d;
        for (int i = 0; i < n; ++i) d += char('0' + rng() % 10);
        return d;
    };
    // Also bytes just beside the digits' codes (a digit test on eight bytes
    // at once must tell them), and high bytes whose carry may reach a digit.
    const char* stops[] = {"", " ", "\t", "-", "e", "E", ".", "x", "/", ":", "\xff", ",", "e5", "e-3",
                           "*1", "+2", "?9", ";", "\xfa" "5", "\xf9" "0", "\x80" "7", "\t12345678"};
    for (int i = 0; i < 200000; ++i) {
        std::string t;
        switch (rng() % 9) {
        case 0: t = digits(1 + int(rng() % 25)); break;
        case 1: t = digits(1 + int(rng() % 5)) + "." + digits(int(rng() % 20)); break;
        case 2: t = std::string("0.000") + digits(1 + int(rng() % 12)); break;
        case 3: t = digits(1 + int(rng() % 3)) + "." + digits(int(rng() % 4)) + "e" + (rng() % 2 ? "-" : "") +
                    digits(1 + int(rng() % 3)); break;
        case 4: t = rng() % 2 ? digits(1) + "." : std::string(".") + digits(1 + int(rng() % 8)); break;
        case 5: t = digits(8) + "." + digits(1); break;
        case 6: t = digits(16) + "." + digits(1); break;
        case 7: {
            const int edges[] = {7, 8, 9, 15, 16, 17, 19, 20};
            std::string d = digits(edges[rng() % std::size(edges)]);
            std::size_t point = rng() % (d.size() + 1);
            t = d.substr(0, point) + "." + d.substr(point);
            break;
        }
        default: t = digits(3) + "." + digits(4); break;
        }
        const char* signs[] = {"", "", "-", "+"};
        std::string number = signs[rng() % 4];
        number += t;
        number += stops[rng() % std::size(stops)];
        // Often more of a line after it, as numbers stand in files: the
        // sixteen-byte reads then see the end of the number.
        if (rng() % 2) number += std::string("\t0.9947\t1234.5\t").substr(0, rng() % 17);
        t = number;
        expectLikeTheCLibrary(t);
        if (HasFailure()) break;
    }
}

// Millions of fields as peak lists spell them, up to eight digits on each
// side of the point (where the reading eight digits at a time hands over),
// halfway cases of floats among them, each followed by what ends a field.
TEST(TextNumbers, PaddedReadingOfPeakFieldsIsTheCLibrarys) {
    std::mt19937_64 rng(14);
    const char* ends[] = {" ", "\t", "\n", "\r\n", "", "e3", "E-1", "x", ".5", "0", "\xff", "/", ":"};
    std::string text;
    char* stop = nullptr;
    std::uint64_t mismatches = 0;
    struct Field {
        std::string text;   // with its padding
        std::string plain;  // the field alone
        std::size_t whole = 0;
        int fraction = -1;
    } last;
    for (int i = 0; i < 3000000 && mismatches < 5; ++i) {
        text.clear();
        const int wholeDigits = 1 + int(rng() % 9), fractionDigits = int(rng() % 10);
        if (i % 16 == 8) {
            // Exact float midpoints short enough to be written so, and their
            // neighbours: x.5 in [2^23, 2^24), odd numbers in [2^24, 2^25),
            // x.25 and x.75 in [2^22, 2^23).
            const std::uint64_t step = rng() % 3;
            std::uint64_t m = (std::uint64_t(1) << (22 + step)) + rng() % (std::uint64_t(1) << (22 + step));
            const char* tails[] = {".5", "", ".25"};
            text = std::to_string(step == 1 ? m | 1 : m);
            text += step == 2 && rng() % 2 ? ".75" : tails[step];
            if (rng() % 3 == 0) text += rng() % 2 ? "0001" : "";
            if (rng() % 3 == 0 && text.back() != '0') text.back() = char(text.back() - 1);
        } else if (i % 16 == 0) {
            // A float midpoint and its neighbours: 24-bit odd m, 2^-k scaled.
            std::uint64_t m = (rng() % (1u << 24)) | 1;
            double half = (double(m) + (rng() % 3 == 0 ? 0.5 : rng() % 2 ? 0.5000001 : 0.4999999)) / 1024.0;
            char b[64];
            std::snprintf(b, sizeof b, "%.*f", int(rng() % 12), half);
            text = b;
        } else {
            for (int d = 0; d < wholeDigits; ++d) text += char('0' + rng() % 10);
            if (fractionDigits > 0 || rng() % 8 == 0) text += '.';
            for (int d = 0; d < fractionDigits; ++d) text += char('0' + rng() % 10);
        }
        const std::size_t length = text.size();
        const std::size_t point = text.find('.');
        const std::size_t whole = point == std::string::npos ? length : point;
        const int fraction = point == std::string::npos ? -1 : int(length - point - 1);
        text += ends[rng() % std::size(ends)];
        const std::size_t viewSize = rng() % 4 == 0 ? length - rng() % (length + 1) : text.size();
        std::string terminated = text.substr(0, viewSize);
        text.append("12345678.12345678");  // the padding: more digits
        std::string_view view(text.data(), viewSize);
        const char* c = terminated.c_str();
        double d = 1, wantD = std::strtod(c, &stop);
        std::size_t usedD = std::size_t(stop - c);
        float f = 1, wantF = std::strtof(c, &stop);
        std::size_t usedF = std::size_t(stop - c);
        bool same = parseDoublePadded(view, d) == usedD && sameBits(d, wantD) && parseFloatPadded(view, f) == usedF &&
                    sameBits(f, wantF);
        if (whole <= 8 && fraction <= 8 && whole > 0) {
            // The same characters read with their layout known, alone and
            // together with the last such field (either one first).
            const double known = plainDigitsDouble(text.data(), whole, fraction);
            const float knownF = plainDigitsFloat(text.data(), whole, fraction);
            std::string plain = text.substr(0, length);
            const double wantPlain = std::strtod(plain.c_str(), nullptr);
            const float wantPlainF = std::strtof(plain.c_str(), nullptr);
            same = same && sameBits(known, wantPlain) && sameBits(knownF, wantPlainF);
            if (!last.text.empty()) {
                double firstD = 0, secondD = 0;
                float firstF = 0, secondF = 0;
                plainDigitsDoubleFloat(text.data(), whole, fraction, firstD, last.text.data(), last.whole,
                                       last.fraction, secondF);
                plainDigitsDoubleFloat(last.text.data(), last.whole, last.fraction, secondD, text.data(), whole,
                                       fraction, firstF);
                same = same && sameBits(firstD, wantPlain) && sameBits(firstF, wantPlainF) &&
                       sameBits(secondD, std::strtod(last.plain.c_str(), nullptr)) &&
                       sameBits(secondF, std::strtof(last.plain.c_str(), nullptr));
            }
            last = {text, plain, whole, fraction};
        }
        if (!same) {
            ++mismatches;
            ADD_FAILURE() << "\"" << terminated << "\": " << d << " / " << f << " against " << wantD << " / " << wantF;
        }
    }
}

TEST(TextNumbers, DigitsAloneSaturate) {
    struct Row {
        const char* text;
        std::size_t used;
        std::uint64_t value;
    };
    const Row rows[] = {
        {"", 0, 0},
        {"x1", 0, 0},
        {" 1", 0, 0},
        {"+1", 0, 0},
        {"007x", 3, 7},
        {"18446744073709551615", 20, UINT64_MAX},
        {"18446744073709551616", 20, UINT64_MAX},
        {"1844674407370955161", 19, 1844674407370955161ull},
        {"999999999999999999999999999", 27, UINT64_MAX},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        std::uint64_t v = 1;
        EXPECT_EQ(parseDigits(row.text, v), row.used);
        EXPECT_EQ(v, row.value);
    }
}

}  // namespace

namespace {

// A float halfway between two neighbours, written out exactly: the cases
// where rounding through a double could go the wrong way.
std::string floatHalfway(std::mt19937_64& rng) {
    float f = float(rng() % 100000000) / float(1 + rng() % 10000);
    float next = std::nextafter(f, 1e30f);
    char text[80];
    std::snprintf(text, sizeof text, "%.40g", (double(f) + double(next)) / 2);
    return text;
}

}  // namespace

// The numbers of results-file lines as the reader meets them: each field
// before a line end or a blank, against the C library on a million fields:
// plain decimals of every length, long mantissas, exponents, signs and
// float halfway cases.
TEST(TextNumbers, MillionFieldsBeforeAStopReadAsTheCLibraryReadsThem) {
    std::mt19937_64 rng(2024);
    auto digits = [&](int n) {
        std::string d;
        for (int i = 0; i < n; ++i) d += char('0' + rng() % 10);
        return d;
    };
    const char* signs[] = {"", "", "", "-", "+"};
    const char* ends[] = {"\n", "\t", " ", "\r\n", "-352.6613\t"};
    for (int i = 0; i < 1000000; ++i) {
        std::string field = signs[rng() % std::size(signs)];
        switch (rng() % 6) {
        case 0: field += digits(1 + int(rng() % 5)) + "." + digits(1 + int(rng() % 5)); break;
        case 1: field += digits(1 + int(rng() % 30)) + "." + digits(int(rng() % 30)); break;
        case 2: field += digits(1 + int(rng() % 3)) + "e" + signs[rng() % std::size(signs)] + digits(1 + int(rng() % 3)); break;
        case 3: field += floatHalfway(rng); break;
        case 4: field += digits(1 + int(rng() % 12)); break;
        default: field += "0." + digits(1 + int(rng() % 20)); break;
        }
        std::string line = field + ends[rng() % std::size(ends)];
        const std::size_t size = line.size() - 1;  // the view ends before the last character
        line.append(kReadAhead, '5');               // which bytes may be read ahead
        std::string_view view(line.data(), size);
        const char* c = line.c_str();
        char* stop = nullptr;
        double wantD = std::strtod(c, &stop);
        const std::size_t usedD = std::size_t(stop - c);
        float wantF = std::strtof(c, &stop);
        const std::size_t usedF = std::size_t(stop - c);
        double d = 1;
        float f = 1;
        if (parseDoubleBeforeStop(view, d) != usedD || !sameBits(d, wantD) || decimalLengthBeforeStop(view) != usedD ||
            parseFloatBeforeStop(view, f) != usedF || !sameBits(f, wantF)) {
            ADD_FAILURE() << "\"" << field << "\"";
            break;
        }
    }
}
