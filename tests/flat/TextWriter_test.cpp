// The text writer: header, scan, information, charge and peak lines.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "front/SpectrumFileReader.h"
#include "flat/TextFormat.h"
#include "base/TextNumbers.h"
#include "spectra/TestFiles.h"

namespace {

// Plain printf text of one number, used to build expected output. The longest value the tests pass
// is 1e300 with 60 decimals, 301 digits, a point and 60 more, so 362 characters fit the buffer;
// snprintf would cut a longer text and make the comparison fail.
std::string printfFixed(double v, int precision) {
    char buf[1024];
    std::snprintf(buf, sizeof buf, "%.*f", precision, v);
    return buf;
}

// Collects what writePeakLines appends to an empty string. The defaults, four decimals for m/z and
// one for intensity, are the pair that the edge tests below pass explicitly.
std::string peakLines(const ScanSpectrum& s, int mp = 4, int ip = 1) {
    std::string out;
    writePeakLines(out, s, mp, ip);
    return out;
}

TEST(TextWriter, PeakLineNumberRule) {
    struct Row {
        double mz;
        float intensity;
        int mp, ip;
        const char* line;
    };
    // The intensity is rounded first, and the rounded text decides the form. 1234.04 gives
    // "1234.0", whose last zero makes it print again with no decimals as "1234". 0.94 gives "0.9",
    // which begins with 0 and is written as a bare 0, while 0.96 gives "1.0" and so becomes 1.
    // -0.04 gives "-0.0", which begins with a minus sign, so it takes the trailing-zero form and
    // keeps its sign.
    const Row rows[] = {
        {500.25, 1234.56f, 4, 1, "500.2500 1234.6\n"},
        {500.25, 200.0f, 4, 1, "500.2500 200\n"},
        {500.25, 1234.04f, 4, 1, "500.2500 1234\n"},
        {500.25, 7.0f, 4, 1, "500.2500 7\n"},
        {500.25, 0.4f, 4, 1, "500.2500 0\n"},
        {500.25, 0.96f, 4, 1, "500.2500 1\n"},
        {500.25, 0.94f, 4, 1, "500.2500 0\n"},
        {500.25, 1234.56f, 4, 0, "500.2500 1235\n"},  // no decimals: always the plain form
        {500.25, 0.4f, 4, 0, "500.2500 0\n"},
        {500.25, 12.5f, 4, 2, "500.2500 12.5\n"},
        {500.25, 12.0f, 4, 2, "500.2500 12.0\n"},  // only one trailing zero goes
        {500.25, 12.25f, 4, 2, "500.2500 12.25\n"},
        {500.25, 0.25f, 4, 2, "500.2500 0\n"},
        {500.25, 5.0f, 2, 1, "500.25 5\n"},
        {123.456789, 5.5f, 6, 1, "123.456789 5.5\n"},
        {500.25, -3.0f, 4, 1, "500.2500 -3\n"},
        {500.25, -0.04f, 4, 1, "500.2500 -0\n"},
        {500.25, 1.5f, 4, -1, "500.2500 1.500000\n"},  // a negative precision counts as 6, as in printf
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        ScanSpectrum s;
        s.addPeak(row.mz, row.intensity);
        EXPECT_EQ(peakLines(s, row.mp, row.ip), row.line);
    }
}

// The rule written out plainly, with printf.
std::string plainPeakLine(double m, float in, int mp, int ip) {
    // The intensity text is needed on its own first, because its length, first character and last
    // character choose the form of the line. The forms with fewer decimals print the value again
    // rather than cut the text: dropping one character from "1234.0" would leave the point behind.
    char t[512], line[1024];
    std::snprintf(t, sizeof t, "%.*f", ip, double(in));
    std::string tt = t;
    // This case has to come first. With no decimals a text such as "0" or "200" would otherwise
    // fall into the leading-zero or trailing-zero case, and the latter would then ask for ip - 1,
    // a negative precision that printf takes as 6 decimals.
    if (tt.size() < 3 || ip < 1)
        std::snprintf(line, sizeof line, "%.*f %.*f\n", mp, m, ip, double(in));
    else if (tt[0] == '0')
        std::snprintf(line, sizeof line, "%.*f 0\n", mp, m);
    else if (tt.back() == '0')
        std::snprintf(line, sizeof line, "%.*f %.*f\n", mp, m, ip - 1, double(in));
    else
        std::snprintf(line, sizeof line, "%.*f %.*f\n", mp, m, ip, double(in));
    return line;
}

// Compares the writer with plainPeakLine for six intensity precisions times four m/z precisions,
// 30000 peaks each. The whole text is compared at once, so a missing or an extra line fails as
// surely as a wrong digit.
TEST(TextWriter, PeakLinesMatchThePlainRuleOnRandomPeaks) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> mz(50, 4000), wideMz(0, 20000), decades(-3, 8);
    std::uniform_real_distribution<float> low(0, 3), high(0, 1e7f);
    for (int ip = -1; ip <= 4; ++ip)
        for (int mp : {0, 2, 4, 5}) {
            ScanSpectrum s;
            std::string expected;
            for (int i = 0; i < 30000; ++i) {
                // Every fifth m/z is drawn from 0 to 20000, so that values on both sides of 10^4
                // occur; the others stay in 50 to 4000.
                double m = i % 5 ? mz(rng) : wideMz(rng);
                // Three sources take turns: 0 to 3, where leading zeros and trailing zeros are
                // frequent; 0 to 10^7, which is nearly all large numbers; and powers of ten from
                // 10^-3 to 10^8, which give each magnitude about the same share.
                float in = i % 3 == 0 ? low(rng) : i % 3 == 1 ? high(rng) : float(std::pow(10.0, decades(rng)));
                s.addPeak(m, in);
                expected += plainPeakLine(m, in, mp, ip);
            }
            ASSERT_EQ(peakLines(s, mp, ip), expected) << "mp " << mp << " ip " << ip;
        }
}

// The writer's own precisions take four digits at a time for m/z below 10^4
// and intensities below 10^8: values at those edges and the digit-count
// edges within, at rounding edges, and of the forms that go the general way.
TEST(TextWriter, PeakLinesAtTheWritersPrecisionsMatchThePlainRuleAtTheEdges) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    // Values such as 9.99995 and 9999.99995 sit where rounding to four decimals can carry into a
    // new leading digit, so the length of the text depends on the last bits. Negative, infinite
    // and NaN values are here because they must come out as printf writes them.
    const double mzs[] = {0,        -0.0,      0.00004,   0.00005,    0.00015,  9.99995,   9.99994999, 99.99995,
                          999.99995, 9999.9999, 9999.99994, 9999.99995, 10000,    12345.6789, 1e15,     -500.25,
                          inf,      -inf,      nan,       1234.56785, 400.00005, 0.5};
    // 9999.94f prints as "9999.9", but 9999.95f is stored slightly above its decimal value, rounds
    // to "10000.0" and is written as 10000. 99999992 is the largest float below 10^8, so it and
    // 1e8 are neighbours on either side of that limit.
    const float ins[] = {0.0f,      -0.0f,   0.04f,   0.05f,   0.0500001f, 0.95f,    0.96f,    1.0f,
                         9.95f,     10.0f,   99.94f,  999.96f, 9999.9f,    9999.94f, 9999.95f, 9999.96f,
                         10000.0f,  12345.6f, 1e7f,    3e38f,   -3.0f,      -0.04f,   float(inf), float(nan),
                         0.25f,     0.35f,   1.25f,   2.5f,    1e-30f,     123.45f,
                         99999.95f, 1e6f,    9999999.5f, 16777217.0f, 99999992.0f, 1e8f, 1.5e8f};
    std::mt19937_64 rng(5);
    for (int round = 0; round < 2; ++round) {
        ScanSpectrum s;
        std::string expected;
        for (double m : mzs)
            for (float in : ins) {
                // Second round: the values next to each edge.
                double mm = round ? std::nextafter(m, rng() % 2 ? inf : -inf) : m;
                // Both arguments must be float. With a double infinity the step would be one
                // double ulp, and the conversion back to float would round it away, leaving the
                // value of the first round.
                float ii = round ? std::nextafter(in, rng() % 2 ? float(inf) : -float(inf)) : in;
                s.addPeak(mm, ii);
                expected += plainPeakLine(mm, ii, 4, 1);
            }
        EXPECT_EQ(peakLines(s, 4, 1), expected) << "round " << round;
    }
}

// Values whose scaled fraction lies next to one half, where the rounding of
// the scaling decides between the two texts: a few ulps up to 2^22 ulps on
// either side of (k + 0.5) / 10^4 for m/z, and (k + 0.5) / 10 for intensity,
// over the whole range of the fast forms and just past it.
TEST(TextWriter, PeakLinesNextToHalfwayValuesMatchThePlainRule) {
    std::mt19937_64 rng(17);
    // Moves a double by a number of ulps by adding to its bit pattern, which works because
    // neighbouring positive doubles have consecutive patterns. Half of the draws stay within 7
    // steps, the others reach just under 2^22. The argument must be positive and well away from
    // zero; the smallest one passed is 0.00005.
    auto beside = [&](double v) {
        std::int64_t steps = std::int64_t(rng() % 2 ? rng() % 8 : rng() % (1u << 22)) * (rng() % 2 ? 1 : -1);
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        bits = std::uint64_t(std::int64_t(bits) + steps);
        std::memcpy(&v, &bits, sizeof v);
        return v;
    };
    ScanSpectrum s;
    std::string expected;
    for (int i = 0; i < 200000; ++i) {
        // Most m/z values stay below 2000; every tenth may reach just under 10001 and so cross
        // 10^4. For example, k = 12345678 gives 1234.56785, which is written as 1234.5678 or
        // 1234.5679 depending on the side of the halfway point on which the stored double lies.
        double k = double(rng() % (i % 10 == 0 ? 100010000ull : 20000000ull));
        double m = beside((k + 0.5) / 1e4);
        // Converting to float already moves most halves off the exact point, to whichever side is
        // nearer. The next line steps every second peak to a neighbouring float, so both sides are
        // met. Every seventh value ranges up to 10^8, the others up to about 10001.
        float in = float((double(rng() % (i % 7 == 0 ? 1000000010ull : 100010ull)) + 0.5) / 10);
        if (i % 2) in = std::nextafter(in, rng() % 2 ? 1e30f : 0.0f);
        s.addPeak(m, in);
        expected += plainPeakLine(m, in, 4, 1);
    }
    EXPECT_EQ(peakLines(s, 4, 1), expected);
}

TEST(TextWriter, VeryHighPrecisionsAreWrittenWhole) {
    ScanSpectrum s;
    s.addPeak(1e300, 3.0f);
    std::string line = peakLines(s, 60, 50);
    // The intensity "3.000..." ends in a zero, so it loses exactly one decimal and is expected
    // with 49 instead of 50. The full line has 415 characters, so a writer that formats into a
    // short fixed buffer would fail here.
    EXPECT_EQ(line, printfFixed(1e300, 60) + " " + printfFixed(3.0, 49) + "\n");
}

TEST(TextWriter, ScanLineCarriesThePrecursorForTandemKindsOnly) {
    struct Row {
        ScanKind kind;
        const char* line;
    };
    const Row rows[] = {
        {ScanKind::MS2, "S\t12\t13\t500.1235\n"}, {ScanKind::MS3, "S\t12\t13\t500.1235\n"},
        {ScanKind::SRM, "S\t12\t13\t500.1235\n"}, {ScanKind::MS1, "S\t12\t13\n"},
        {ScanKind::ZS, "S\t12\t13\n"},           {ScanKind::UZS, "S\t12\t13\n"},
        {ScanKind::NotSet, "S\t12\t13\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        ScanSpectrum s;
        s.startScan = 12;
        s.endScan = 13;
        s.precursorMz = 500.12346;
        s.scanKind = row.kind;
        std::string out;
        writeScanLines(out, s);
        EXPECT_EQ(out, row.line);
    }
}

TEST(TextWriter, InformationAndChargeLinesInTheirOrder) {
    ScanSpectrum s;
    s.startScan = s.endScan = 7;
    s.scanKind = ScanKind::MS2;
    s.precursorMz = 650.3;
    s.retentionTime = 25.5f;
    s.basePeakIntensity = 12345.678f;
    s.basePeakMz = 445.12;
    s.conversionA = -0.5;
    s.conversionB = 1.25;
    s.totalIonCurrent = 123456792.0;
    s.ionInjectionTime = 10.0f;
    s.addExtChargeState(2, 1299.6, 25.25f, 1000.04f);
    s.addExtChargeState(3, 1948.9, 25.5f, 5.0f);
    s.addChargeState(2, 1299.59);
    s.addChargeState(3, 1948.88);
    std::string out;
    writeScanLines(out, s);
    // BPI and TIC carry two decimals, the area of an EZ line one and the other real values four.
    // The area 1000.04 is written as 1000.0: the dropping of a trailing zero belongs to peak
    // intensities and must not spread to these lines.
    EXPECT_EQ(out,
              "S\t7\t7\t650.3000\n"
              "I\tRTime\t25.5000\n"
              "I\tBPI\t12345.68\n"
              "I\tBPM\t445.1200\n"
              "I\tConvA\t-0.5000\n"
              "I\tConvB\t1.2500\n"
              "I\tTIC\t123456792.00\n"
              "I\tIIT\t10.0000\n"
              "I\tEZ\t2\t1299.6000\t25.2500\t1000.0\n"
              "I\tEZ\t3\t1948.9000\t25.5000\t5.0\n"
              "Z\t2\t1299.5900\n"
              "Z\t3\t1948.8800\n");

    // Only positive values get their line, except the conversions, which
    // only need to be non-zero.
    ScanSpectrum bare;
    bare.startScan = bare.endScan = 1;
    bare.basePeakIntensity = -1;
    bare.retentionTime = 0;
    bare.totalIonCurrent = -5;
    // NaN compares unequal to zero, so it passes the non-zero condition and its line is written. A
    // condition of the form "greater than zero" would drop it.
    bare.conversionB = std::numeric_limits<double>::quiet_NaN();
    out.clear();
    writeScanLines(out, bare);
    EXPECT_EQ(out, "S\t1\t1\nI\tConvB\tnan\n");
}

// Scan numbers, charges and the 4-decimal values of the scan lines on
// random values and the edges of their table forms, against printf.
TEST(TextWriter, ScanLinesMatchPrintfOnRandomValues) {
    std::mt19937_64 rng(23);
    // The lowest int is spelled as a subtraction because 2147483648 does not fit in an int, so its
    // negation would have a wider type.
    const std::int32_t ints[] = {0,     1,        9,         10,        9999,      10000,     99999999, 100000000,
                                 -1,    -10000,   123456,    2147483647, -2147483647 - 1};
    const double reals[] = {0,        -0.0,      0.00005,   9999.99994, 9999.99995, 9999.999, 10000,
                            1e15,     -650.25,   400.00005, 1234.56785, 1e-300,     std::nan(""),
                            std::numeric_limits<double>::infinity()};
    std::uniform_real_distribution<double> mz(0, 12000);
    // One index in three takes an edge value. The callers pass i, i + 1 and i + 2 for the first
    // scan, the last scan and the Z charge, so each record has exactly one edge value among those
    // three.
    auto anyInt = [&](int i) { return i % 3 ? std::int32_t(rng() % 300000) : ints[rng() % std::size(ints)]; };
    auto anyReal = [&](int i) {
        if (i % 4 == 0) return reals[rng() % std::size(reals)];
        if (i % 4 == 1) return (double(rng() % 100000000) + 0.5) / 1e4;  // next to halfway
        return mz(rng);
    };
    char line[2048];
    for (int i = 0; i < 20000; ++i) {
        ScanSpectrum s;
        s.scanKind = ScanKind::MS2;
        s.startScan = anyInt(i);
        s.endScan = anyInt(i + 1);
        s.precursorMz = anyReal(i);
        s.retentionTime = float(anyReal(i + 1));
        // Written as a negated comparison so that NaN is replaced too; "<= 0" would let it
        // through. 1e-300 also ends here, since it becomes 0 as a float.
        if (!(s.retentionTime > 0)) s.retentionTime = 1.5f;  // the line is written for positive times only
        s.addExtChargeState(anyInt(i), anyReal(i + 2), float(anyReal(i + 3)), 7.5f);
        s.addChargeState(anyInt(i + 2), anyReal(i + 3));
        std::string out;
        writeScanLines(out, s);
        // The expected text is built from the values stored in the spectrum, not from new draws.
        // The order in which the random arguments above are evaluated therefore has no effect on
        // the comparison.
        const ExtChargeState& e = s.extChargeStates[0];
        std::snprintf(line, sizeof line, "S\t%d\t%d\t%.4f\nI\tRTime\t%.4f\nI\tEZ\t%d\t%.4f\t%.4f\t%.1f\nZ\t%d\t%.4f\n",
                      s.startScan, s.endScan, s.precursorMz, double(s.retentionTime), e.charge, e.mass,
                      double(e.retentionTime), double(e.area), s.chargeStates[0].charge, s.chargeStates[0].mass);
        ASSERT_EQ(out, line);
    }
}

TEST(TextWriter, HeaderLines) {
    SpectrumFileHeader h;
    h.setLine(0, "Extractor\tProteoWizard\n");
    // Slots 1 and 2 stay empty and must give no line at all, not a bare H: the lines written
    // follow slot order without gaps.
    h.setLine(3, "CreationDate x\n");
    std::string out;
    writeTextHeader(out, h);
    EXPECT_EQ(out, "H\tExtractor\tProteoWizard\nH\tCreationDate x\n");

    // A slot without a line end still gives one line, and a slot from a binary
    // file cannot make more than one.
    SpectrumFileHeader odd;
    odd.setLine(0, "no line end");
    odd.setLine(1, "one\nS\t1\t1\n");
    odd.setLine(2, "crlf\r\n");
    out.clear();
    writeTextHeader(out, odd);
    EXPECT_EQ(out, "H\tno line end\nH\tone\nH\tcrlf\n");

    SpectrumFileHeader full;
    // Each slot must be read up to its own 128 bytes and no further. A search for a terminator
    // would run into the next slot and, from the last one, past the array. Sixteen lines of "H",
    // tab, 128 characters and a line end make 2096 bytes.
    std::memset(full.lines, 'x', sizeof full.lines);  // no terminator anywhere
    out.clear();
    writeTextHeader(out, full);
    EXPECT_EQ(out.size(), 16u * (2 + 128 + 1));
}

// Values on the grid of the written decimals come back exactly.
TEST(TextWriter, RoundTripKeepsEveryField) {
    std::mt19937 rng(3);
    SpectrumBatch batch;
    batch.header.setLine(0, "Extractor\tTest\n");
    for (int i = 0; i < 300; ++i) {
        ScanSpectrum s;
        s.scanKind = ScanKind::MS2;
        s.startScan = i == 0 ? 0 : int(rng() % 100000);
        s.endScan = s.startScan + int(rng() % 3);
        // Dividing a whole number by 10000 gives the double nearest to that decimal, and parsing
        // the written four decimals gives the same double, so equality can be exact. The masses
        // and peak m/z below rely on this as well.
        s.precursorMz = double(rng() % 20000000) / 10000;
        s.retentionTime = float(rng() % 8000) / 16;  // exact in binary and in 4 decimals
        s.basePeakIntensity = float(rng() % 100000) / 4;
        // The reader passes BPM through single precision, so the value is rounded to float
        // beforehand. Staying below 1000 matters: there the float is off by at most about 0.00003,
        // and four decimals still recover the grid value. Above 1024 the error could exceed half a
        // unit of the last decimal.
        s.basePeakMz = double(float(double(rng() % 10000000) / 10000));
        // The cast to int comes before the subtraction, because the generator's result is unsigned
        // and would wrap instead of going negative. A conversion of 0 gets no line and comes back
        // as the cleared value 0.
        s.conversionA = double(int(rng() % 20000) - 10000) / 10000;
        s.conversionB = double(rng() % 20000) / 10000;
        s.totalIonCurrent = double(float(rng() % 10000000) / 4);
        s.ionInjectionTime = float(rng() % 4000) / 16;
        for (int k = 0, n = int(rng() % 3); k < n; ++k)
            s.addExtChargeState(int(rng() % 6) + 1, double(rng() % 80000000) / 10000, float(rng() % 4000) / 16,
                                float(rng() % 1000000) / 2);
        for (int k = 0, n = int(rng() % 4); k < n; ++k)
            s.addChargeState(int(rng() % 6) + 1, double(rng() % 80000000) / 10000);
        // The added 10 keeps each intensity at 5 or more. An intensity of 0.5 would be written as
        // a bare 0 and not survive the round trip; larger halves are exact in one decimal.
        for (int k = 0, n = int(rng() % 600); k < n; ++k)
            s.addPeak(double(rng() % 40000000) / 10000, float(10 + rng() % 1000000) / 2);
        batch.addSpectrum(s);
    }
    ScratchDir tmp;
    // The extension matters, since the reader takes the scan kind from the file name; with another
    // one the scanKind comparison below would fail.
    std::string path = tmp.path("round.ms2");
    SpectrumFileReader w;
    w.writeSpectrumFile(path.c_str(), batch, SpectrumFileFormat::ms2);
    SpectrumFileReader r;
    std::vector<ScanSpectrum> back = readAll(r, path, SpectrumFileFormat::ms2);
    // Stops the test on a different count, because the loop below uses the same index for both
    // lists.
    ASSERT_EQ(back.size(), batch.spectrumCount());
    EXPECT_STREQ(r.header().line(0), "Extractor\tTest\n");
    for (std::size_t i = 0; i < back.size(); ++i) {
        SCOPED_TRACE(i);
        const ScanSpectrum& a = batch.spectrum(i);
        const ScanSpectrum& b = back[i];
        EXPECT_EQ(a.startScan, b.startScan);
        EXPECT_EQ(a.endScan, b.endScan);
        EXPECT_EQ(a.precursorMz, b.precursorMz);
        EXPECT_EQ(a.scanKind, b.scanKind);
        EXPECT_EQ(a.retentionTime, b.retentionTime);
        EXPECT_EQ(a.basePeakIntensity, b.basePeakIntensity);
        EXPECT_EQ(a.basePeakMz, b.basePeakMz);
        EXPECT_EQ(a.conversionA, b.conversionA);
        EXPECT_EQ(a.conversionB, b.conversionB);
        EXPECT_EQ(a.totalIonCurrent, b.totalIonCurrent);
        EXPECT_EQ(a.ionInjectionTime, b.ionInjectionTime);
        ASSERT_EQ(a.extChargeStateCount(), b.extChargeStateCount());
        for (std::size_t k = 0; k < a.extChargeStateCount(); ++k) {
            EXPECT_EQ(a.extChargeState(k).charge, b.extChargeState(k).charge);
            EXPECT_EQ(a.extChargeState(k).mass, b.extChargeState(k).mass);
            EXPECT_EQ(a.extChargeState(k).retentionTime, b.extChargeState(k).retentionTime);
            EXPECT_EQ(a.extChargeState(k).area, b.extChargeState(k).area);
        }
        ASSERT_EQ(a.chargeStateCount(), b.chargeStateCount());
        for (std::size_t k = 0; k < a.chargeStateCount(); ++k) {
            EXPECT_EQ(a.chargeState(k).charge, b.chargeState(k).charge);
            EXPECT_EQ(a.chargeState(k).mass, b.chargeState(k).mass);
        }
        ASSERT_EQ(a.peakCount(), b.peakCount());
        for (std::size_t k = 0; k < a.peakCount(); ++k) {
            EXPECT_EQ(a.peak(k).mz, b.peak(k).mz);
            EXPECT_EQ(a.peak(k).intensity, b.peak(k).intensity);
        }
    }
}

// A file written by another program, read and written again twice: the
// second copy is identical to the first.
TEST(TextWriter, RewritingOurOwnOutputChangesNothing) {
    ScratchDir tmp;
    std::string paths[] = {TARVEX_SOURCE_DIR "/examples/bsa.ms2", tmp.path("a.ms2"), tmp.path("b.ms2")};
    // Each pass reads paths[gen] and writes paths[gen + 1]. The source file itself is no
    // yardstick, since the first pass rounds it: an intensity of 5.086469 becomes 5.1 and a time
    // of 31.00322 becomes 31.0032. From then on the values lie on the written grid and must stay
    // put.
    for (int gen = 0; gen < 2; ++gen) {
        SpectrumFileReader r;
        SpectrumBatch batch;
        for (const ScanSpectrum& s : readAll(r, paths[gen], SpectrumFileFormat::ms2)) batch.addSpectrum(s);
        ASSERT_EQ(batch.spectrumCount(), 201u);
        // Adding spectra does not bring the header along, so it is copied from the reader, and
        // this has to follow readAll, which fills it. Without the copy the H lines checked below
        // would be missing.
        std::memcpy(batch.header.lines, r.header().lines, sizeof batch.header.lines);
        SpectrumFileReader w;
        w.writeSpectrumFile(paths[gen + 1].c_str(), batch, SpectrumFileFormat::ms2);
    }
    std::string a = readFile(paths[1]);
    const std::string head = "H\tCreationDate Tue Dec 22 12:37:25 2026\nH\tExtractor\tProteoWizard\n"
                                "H\tExtractor version\tso_in_0\nH\tSource file\tBSA1.mzML\nS\t473\t";
    EXPECT_EQ(a.substr(0, head.size()), head);
    EXPECT_NE(a.find("S\t473\t473\t662.2911\nI\tRTime\t31.0032\nZ\t2\t1323.5750\n195.1346 5.1\n"), std::string::npos);
    EXPECT_EQ(a, readFile(paths[2]));
}

}  // namespace
