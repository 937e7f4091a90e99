/*
 * Exercises the mzML reader from opening a document to the last spectrum, on sample runs and on
 * small documents built in memory. The helpers open an MzmlInput with a log of its own, pull
 * spectra until the reader returns something other than a spectrum, and gather spectra, final
 * result, captured standard error and log counts in one Read value. Tests then compare values
 * across encodings, check how metadata is chosen, and feed damaged arrays, markup, counts and
 * indexes. Much rests on the line between a spectrum delivered without peaks, one passed over and
 * counted, and a run that fails.
 */
#include "mzml/MzmlReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "mzml_test_support.h"
#include "base/RunLog.h"

namespace {

// Everything one complete read leaves behind. When opening fails, last keeps its initial end, so
// opened has to be checked before last means anything.
struct Read {
    std::vector<ScanSpectrum> spectra;
    MzmlReadResult last = MzmlReadResult::end;
    std::string messages;  // standard error
    bool opened = false;
    bool failed = false;       // the run log's failure flag afterwards
    std::int64_t notRead = 0;  // spectra the log counts as not read
};

// The log fills while spectra are read, so this runs after readAll. The log counts lost spectra
// per file; the counts are added up into one number.
void takeLog(Read& out, const RunLog& log) {
    out.failed = log.failed;
    for (const auto& [file, count] : log.notRead) out.notRead += count;
}

// Pulls spectra until the reader returns end or failed and keeps that final result in last. The
// same s is passed to each call, so a field the reader forgot to reset would show up in the next
// spectrum.
Read readAll(MzmlInput& r, bool opened, const std::vector<ScanKind>& filter) {
    Read out;
    out.opened = opened;
    if (!opened) return out;
    ScanSpectrum s;
    while ((out.last = readNextMzmlSpectrum(r, filter, s)) == MzmlReadResult::spectrum) out.spectra.push_back(s);
    // Whichever way the read ended, s must come back with scan number 0, because callers such as
    // the loop over SpectrumFileReader stop on it. Without the reset it would still hold the last
    // spectrum's number.
    EXPECT_EQ(s.startScan, 0);
    return out;
}

// Each read has a log of its own, so that its message caps start afresh.
Read readText(const std::string& doc, const std::vector<ScanKind>& filter = {}) {
    // Capturing starts before the document is opened, so that messages about opening are caught
    // too. It must be ended by GetCapturedStderr before the next read starts a capture of its own.
    testing::internal::CaptureStderr();
    // Declared before r, which keeps a pointer to it, so the log is destroyed after the input.
    RunLog log;
    MzmlInput r;
    r.log = &log;
    // The last argument is the name the reader puts in its messages; the expected texts below
    // quote "test.mzML".
    bool ok = openMzmlMemory(r, reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size(), "test.mzML");
    Read out = readAll(r, ok, filter);
    out.messages = testing::internal::GetCapturedStderr();
    takeLog(out, log);
    return out;
}

// The counterpart of readText for a file on disk. Messages then name the full path, as the
// expected text in ThermoExcerptFields shows.
Read readFile(const std::string& path, const std::vector<ScanKind>& filter = {}) {
    testing::internal::CaptureStderr();
    RunLog log;
    MzmlInput r;
    r.log = &log;
    bool ok = openMzmlFile(r, path.c_str());
    Read out = readAll(r, ok, filter);
    out.messages = testing::internal::GetCapturedStderr();
    takeLog(out, log);
    return out;
}

// Binary mode keeps gzip bytes and line ends as they are, which matters because the callers cut
// the result at byte positions. A file that cannot be opened gives an empty string.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Counts line ends, so a last line without one is not counted.
std::size_t lines(const std::string& s) { return std::size_t(std::count(s.begin(), s.end(), '\n')); }

// The filter for tests that want MS2 spectra only. The empty default filter of readText and
// readFile lets every kind through.
const std::vector<ScanKind> kMs2{ScanKind::MS2};

// One spectrum as the .ms2 text gives it. Retention time is in minutes here, while ScanSpectrum
// holds seconds, so comparisons multiply by 60.
struct Ms2Text {
    int scan = 0;
    double precursor = 0, rtMinutes = 0;
    int charge = 0;
    double mass = 0;
    std::vector<std::pair<double, double>> peaks;
};

// The MS2 spectra of examples/bsa.ms2 with scan numbers in [first, last].
std::vector<Ms2Text> readMs2(int first, int last) {
    std::ifstream f(std::string(TARVEX_SOURCE_DIR) + "/examples/bsa.ms2");
    std::vector<Ms2Text> out;
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::string key;
        if (line.empty()) continue;
        if (line[0] == 'S') {
            // An S line gives a first and a last scan number before the precursor m/z. Both are
            // read into scan, so the second one stays.
            Ms2Text t;
            in >> key >> t.scan >> t.scan >> t.precursor;
            // The I, Z and peak lines that follow belong to this entry and are written through
            // out.back(), so the S line has to come before them.
            out.push_back(t);
        } else if (line[0] == 'I') {
            std::string name;
            in >> key >> name;
            if (name == "RTime") in >> out.back().rtMinutes;
        } else if (line[0] == 'Z') {
            in >> key >> out.back().charge >> out.back().mass;
        } else if (line[0] >= '0' && line[0] <= '9' && !out.empty()) {
            double mz, intensity;
            in >> mz >> intensity;
            out.back().peaks.push_back({mz, intensity});
        }
    }
    // The range is applied only now, because a spectrum's peaks follow its S line and the entry is
    // not complete until the next one starts.
    std::vector<Ms2Text> kept;
    for (const Ms2Text& t : out)
        if (t.scan >= first && t.scan <= last) kept.push_back(t);
    return kept;
}

}  // namespace

// The same spectra written by msconvert (four encodings, with and without
// index, gzip) and by OpenMS agree with msconvert's .ms2 of the run: values
// there carry 7 significant digits; each encoding adds its own error.
TEST(MzmlInput, SameRunAsMs2InEveryEncoding) {
    std::vector<Ms2Text> expected = readMs2(505, 515);
    // Guards the comparison itself: with an empty or partial reference the loops below would check
    // little or nothing.
    ASSERT_EQ(expected.size(), 9u);
    // What each encoding may add to the rounding of the .ms2 text. Files with zeros store the
    // values closely enough that the text is the only source of difference.
    struct Encoding {
        const char* file;
        double mzAbs;          // absolute m/z error of the encoding
        double intensityRel;   // relative intensity error
        // Numpress positive integer compression rounds intensities to whole numbers, so they may
        // be off by up to 0.5 whatever their size.
        double intensityAbs;
    } encodings[] = {
        {"bsa_64.mzML", 0, 0, 0},
        {"bsa_zlib32.mzML", 2e-4, 0, 0},
        {"bsa_numpress_lin_pic.mzML", 5e-5, 0, 0.5},
        {"bsa_numpress_lin_slof_zlib.mzML", 5e-5, 2e-4, 0},
        {"bsa_noindex.mzML.gz", 0, 0, 0},
        {"bsa_openms.mzML", 0, 0, 0},
    };
    for (const Encoding& e : encodings) {
        SCOPED_TRACE(e.file);
        Read got = readFile(dataPath(e.file), kMs2);
        ASSERT_TRUE(got.opened);
        EXPECT_EQ(got.last, MzmlReadResult::end);
        EXPECT_EQ(got.messages, "");
        ASSERT_EQ(got.spectra.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const ScanSpectrum& s = got.spectra[i];
            const Ms2Text& x = expected[i];
            SCOPED_TRACE(x.scan);
            EXPECT_EQ(s.startScan, x.scan);
            EXPECT_EQ(s.endScan, x.scan);
            EXPECT_EQ(s.msLevel, 2);
            EXPECT_EQ(s.scanKind, ScanKind::MS2);
            EXPECT_EQ(s.activation, ActivationMethod::CID);
            // Seven significant digits mean a relative rounding error of at most 5e-7, reached
            // when the number starts with 1. The bound of 1e-6 leaves room above that.
            EXPECT_NEAR(s.precursorMz, x.precursor, x.precursor * 1e-6);
            EXPECT_NEAR(s.retentionTime, x.rtMinutes * 60, 0.01);
            ASSERT_EQ(s.chargeStates.size(), 1u);
            EXPECT_EQ(s.chargeStates[0].charge, x.charge);
            EXPECT_NEAR(s.chargeStates[0].mass, x.mass, x.mass * 1e-6);
            ASSERT_EQ(s.peaks.size(), x.peaks.size());
            for (std::size_t k = 0; k < x.peaks.size(); ++k) {
                // The text's rounding and the encoding's error add up. For m/z 500 in the zlib32
                // file that is 500 * 6e-7 + 2e-4, or 5e-4. ASSERT rather than EXPECT stops at the
                // first bad peak instead of printing thousands.
                ASSERT_NEAR(s.peaks[k].mz, x.peaks[k].first, x.peaks[k].first * 6e-7 + e.mzAbs);
                // The relative error scales with the intensity and the absolute one does not: an
                // intensity of 1000 may differ by about 0.2 in the slof file and by about 0.5 in
                // the pic file.
                ASSERT_NEAR(s.peaks[k].intensity, x.peaks[k].second,
                            x.peaks[k].second * (6e-7 + e.intensityRel) + e.intensityAbs);
            }
        }
    }
}

// Every kind read: the MS1 spectra agree across encodings too, and the plain
// file read through its index gives what the gzip stream gives.
TEST(MzmlInput, AllKindsAgreeAcrossEncodings) {
    Read plain = readFile(dataPath("bsa_64.mzML"));
    Read gz = readFile(dataPath("bsa_noindex.mzML.gz"));
    Read packed = readFile(dataPath("bsa_numpress_lin_slof_zlib.mzML"));
    // The nine MS2 spectra compared above plus two MS1 spectra, as the empty filter drops nothing.
    ASSERT_EQ(plain.spectra.size(), 11u);
    ASSERT_EQ(gz.spectra.size(), 11u);
    ASSERT_EQ(packed.spectra.size(), 11u);
    EXPECT_EQ(plain.spectra[2].scanKind, ScanKind::MS1);
    EXPECT_EQ(plain.spectra[2].startScan, 507);
    // An MS1 spectrum has no precursor, so m/z 0 and an empty charge list are the expected values,
    // not leftovers from the MS2 spectra read before it.
    EXPECT_EQ(plain.spectra[2].precursorMz, 0);
    EXPECT_TRUE(plain.spectra[2].chargeStates.empty());
    for (std::size_t i = 0; i < 11; ++i) {
        const ScanSpectrum &a = plain.spectra[i], &b = gz.spectra[i], &c = packed.spectra[i];
        // Plain and gzip files hold the same numbers, so these are compared exactly, without a
        // tolerance. Only the Numpress file c gets one, since its packing loses precision.
        EXPECT_EQ(a.startScan, b.startScan);
        EXPECT_EQ(a.retentionTime, b.retentionTime);
        EXPECT_EQ(a.totalIonCurrent, b.totalIonCurrent);
        ASSERT_EQ(a.peaks.size(), b.peaks.size());
        ASSERT_EQ(a.peaks.size(), c.peaks.size());
        for (std::size_t k = 0; k < a.peaks.size(); ++k) {
            EXPECT_EQ(a.peaks[k].mz, b.peaks[k].mz);
            EXPECT_EQ(a.peaks[k].intensity, b.peaks[k].intensity);
            EXPECT_NEAR(a.peaks[k].mz, c.peaks[k].mz, 5e-5);
            EXPECT_NEAR(a.peaks[k].intensity, c.peaks[k].intensity, a.peaks[k].intensity * 2e-4);
        }
    }
}

// An excerpt of a Thermo run converted by another ProteoWizard version.
TEST(MzmlInput, ThermoExcerptFields) {
    Read all = readFile(dataPath("example.mzML.gz"));
    // The excerpt keeps the count of the whole run: the rest counts as lost.
    EXPECT_EQ(all.messages, "Error! The spectrum list of " + dataPath("example.mzML.gz") +
                                " holds 11 spectra where its count says 2918; 2907 are missing (damaged markup may hide "
                                "them).\n");
    // All 11 spectra are delivered first; the shortfall of 2918 - 11 = 2907 turns the final result
    // into failed instead of end.
    EXPECT_EQ(all.last, MzmlReadResult::failed);
    ASSERT_EQ(all.spectra.size(), 11u);
    const ScanSpectrum& s = all.spectra[0];
    EXPECT_EQ(s.startScan, 1);
    EXPECT_EQ(all.spectra[10].startScan, 11);
    EXPECT_EQ(s.msLevel, 1);
    EXPECT_EQ(s.scanKind, ScanKind::MS1);
    // The file gives minutes and the spectrum holds seconds as a float, so the expected value is
    // converted the same way before comparing.
    EXPECT_FLOAT_EQ(s.retentionTime, float(0.0014658998 * 60));
    EXPECT_DOUBLE_EQ(s.basePeakMz, 74.09703683);
    EXPECT_FLOAT_EQ(s.basePeakIntensity, 1.2183176e07f);
    EXPECT_DOUBLE_EQ(s.totalIonCurrent, 9.266164e07);
    EXPECT_FLOAT_EQ(s.ionInjectionTime, 13.974979519844f);
    EXPECT_EQ(s.peaks.size(), 917u);
    EXPECT_EQ(s.precursorMz, 0);
    EXPECT_NEAR(s.peaks.front().mz, 70.0657806, 1e-6);
    EXPECT_NEAR(s.peaks.back().mz, 823.3918457, 1e-6);

    Read ms2 = readFile(dataPath("example.mzML.gz"), kMs2);
    // No spectrum passes the MS2 filter, yet the result is still failed: missing spectra are
    // judged against the list's count, not against what the filter let through.
    EXPECT_TRUE(ms2.spectra.empty());
    EXPECT_EQ(ms2.last, MzmlReadResult::failed);
}

TEST(MzmlInput, ScanNumbersFromIds) {
    // A positive whole number in the closing item gives the scan, whatever its key. Zero, trailing
    // letters, a value beyond int32 or an id without such an item fall back to index + 1, so
    // "scan=12a" at index 3 becomes scan 4.
    struct Row {
        const char* id;
        int index;
        int scan;
    } rows[] = {
        {"controllerType=0 controllerNumber=1 scan=1234", 0, 1234},
        {"scan=5", 9, 5},
        {"spectrum=12", 0, 12},
        {"scanId=7", 0, 7},
        {"function=2 process=0 scan=17", 0, 17},
        {"sample=1 period=1 cycle=22 experiment=3", 0, 3},
        {"index=0", 3, 4},          // 0 is no scan number
        {"scan=0", 3, 4},
        {"scan=12a", 3, 4},
        {"merged=12 foo", 5, 6},    // the last item is no key=value
        {"ManuelsCustomID=5 diesdas1", 2, 3},
        {"file.mgf title", 0, 1},
        {"", 7, 8},
        {"scan=99999999999", 1, 2},  // beyond int32
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.id);
        Read got = readText(mzmlDocument(ms2Spectrum(r.index, r.id, 0, "")));
        ASSERT_EQ(got.spectra.size(), 1u);
        EXPECT_EQ(got.spectra[0].startScan, r.scan);
        // One mzML spectrum stands for one scan, so first and last number agree in the fallback
        // cases as well.
        EXPECT_EQ(got.spectra[0].endScan, r.scan);
    }
    // Waters ids repeat their scan numbers across functions: index + 1 instead.
    std::string waters = "<fileDescription><sourceFileList count=\"1\"><sourceFile id=\"s\">" + cv("MS:1000769") +
                         "</sourceFile></sourceFileList></fileDescription>";
    // Both ids end in scan=17. The format term in the file description makes the reader number by
    // position, giving 1 and 2, and since these rise there is no message.
    Read got = readText(mzmlDocument(ms2Spectrum(0, "function=1 process=0 scan=17", 0, "") +
                                         ms2Spectrum(1, "function=2 process=0 scan=17", 0, ""),
                                     waters));
    ASSERT_EQ(got.spectra.size(), 2u);
    EXPECT_EQ(got.spectra[0].startScan, 1);
    EXPECT_EQ(got.spectra[1].startScan, 2);
    EXPECT_EQ(got.messages, "");
    // Without the format term the repeat is told once.
    got = readText(mzmlDocument(ms2Spectrum(0, "scan=17", 0, "") + ms2Spectrum(1, "scan=17", 0, "") +
                                ms2Spectrum(2, "scan=16", 0, "")));
    // The numbers are kept as 17, 17, 16 and all three spectra arrive. The second and the third
    // both fail to rise, but only the first such case is reported.
    ASSERT_EQ(got.spectra.size(), 3u);
    EXPECT_EQ(lines(got.messages), 1u);
    EXPECT_NE(got.messages.find("scan number 17 does not follow 17"), std::string::npos);
}

TEST(MzmlInput, PrecursorChargeAndLevels) {
    // 500 at charge 2: 500 * 2 - 1.00727649.
    Read got = readText(mzmlDocument(ms2Spectrum(0, "scan=1", 0, "", 500, 2) + ms2Spectrum(1, "scan=2", 0, "", 500, 0)));
    ASSERT_EQ(got.spectra.size(), 2u);
    ASSERT_EQ(got.spectra[0].chargeStates.size(), 1u);
    EXPECT_EQ(got.spectra[0].chargeStates[0].charge, 2);
    EXPECT_DOUBLE_EQ(got.spectra[0].chargeStates[0].mass, 998.99272351);
    EXPECT_DOUBLE_EQ(got.spectra[0].precursorMz, 500);
    EXPECT_FLOAT_EQ(got.spectra[0].retentionTime, 630.0f);  // 10.5 minutes
    // A precursor with charge 0 gives an m/z but no charge state, as no mass can be worked out
    // without a charge.
    EXPECT_TRUE(got.spectra[1].chargeStates.empty());

    // Isolation target when there is no selected ion m/z; the first selected
    // ion of the first precursor wins; old-style m/z term; MS3 and level 5.
    std::string window = "<spectrum index=\"0\" id=\"scan=1\" defaultArrayLength=\"0\">" + cv("MS:1000511", "3") +
                         "<precursorList><precursor><isolationWindow>" + cv("MS:1000827", "445.3") +
                         "</isolationWindow></precursor><precursor><selectedIonList><selectedIon>" +
                         cv("MS:1000744", "111") + "</selectedIon></selectedIonList></precursor></precursorList></spectrum>";
    // Two selected ions with different charges show that m/z and charge come from the same ion:
    // 600.5 goes with 3, not with the 4 of the second ion.
    std::string twoIons = "<spectrum index=\"1\" id=\"scan=2\" defaultArrayLength=\"0\">" + cv("MS:1000511", "5") +
                          "<precursorList><precursor><selectedIonList><selectedIon>" + cv("MS:1000744", "600.5") +
                          cv("MS:1000041", "3") + "</selectedIon><selectedIon>" + cv("MS:1000744", "700") +
                          cv("MS:1000041", "4") + "</selectedIon></selectedIonList></precursor></precursorList></spectrum>";
    std::string oldStyle = "<spectrum index=\"2\" id=\"scan=3\" defaultArrayLength=\"0\"><spectrumDescription>" +
                           cv("MS:1000511", "2") + "<scan>" + cv("MS:1000016", "7.5", "MS:1000038") +
                           "</scan><precursorList><precursor><selectedIonList><selectedIon>" + cv("MS:1000040", "321.5") +
                           "</selectedIon></selectedIonList></precursor></precursorList></spectrumDescription></spectrum>";
    std::string ms1 = "<spectrum index=\"3\" id=\"scan=4\" defaultArrayLength=\"0\">" + cv("MS:1000579") +
                      "<precursorList><precursor><selectedIonList><selectedIon>" + cv("MS:1000744", "800") +
                      "</selectedIon></selectedIonList></precursor></precursorList></spectrum>";
    got = readText(mzmlDocument(window + twoIons + oldStyle + ms1));
    ASSERT_EQ(got.spectra.size(), 4u);
    EXPECT_EQ(got.spectra[0].scanKind, ScanKind::MS3);
    // The first precursor has only an isolation target and the second a selected ion at 111. The
    // target of the first wins over the ion of the second.
    EXPECT_DOUBLE_EQ(got.spectra[0].precursorMz, 445.3);
    EXPECT_EQ(got.spectra[1].msLevel, 5);
    // Level 5 has no ScanKind of its own. The level is kept as a number and the kind stays NotSet;
    // the spectrum arrives because the filter is empty.
    EXPECT_EQ(got.spectra[1].scanKind, ScanKind::NotSet);
    EXPECT_DOUBLE_EQ(got.spectra[1].precursorMz, 600.5);
    ASSERT_EQ(got.spectra[1].chargeStates.size(), 1u);
    EXPECT_EQ(got.spectra[1].chargeStates[0].charge, 3);
    EXPECT_DOUBLE_EQ(got.spectra[2].precursorMz, 321.5);
    // 7.5 with the older minute term MS:1000038 gives 450 seconds, so that unit must be recognized
    // next to the UO one.
    EXPECT_FLOAT_EQ(got.spectra[2].retentionTime, 450.0f);
    EXPECT_EQ(got.spectra[3].msLevel, 1);  // "MS1 spectrum" without "ms level"
    // The document does list an ion at 800, but a precursor on an MS1 spectrum is ignored.
    EXPECT_EQ(got.spectra[3].precursorMz, 0);
}

// The source's id, isolation window and precursor intensity travel with the
// spectrum for the outputs that keep them.
TEST(MzmlInput, SourceMetadataIsKept) {
    // Target and selected ion differ on purpose, 445.3 against 445.25, so that a mix-up of the two
    // fields would show.
    std::string full = "<spectrum index=\"0\" id=\"controllerType=0 controllerNumber=1 scan=1\" defaultArrayLength=\"0\">" +
                       cv("MS:1000511", "2") + "<precursorList><precursor><isolationWindow>" + cv("MS:1000827", "445.3") +
                       cv("MS:1000828", "0.8") + cv("MS:1000829", "1.2") +
                       "</isolationWindow><selectedIonList><selectedIon>" + cv("MS:1000744", "445.25") +
                       cv("MS:1000042", "12345.5") + "</selectedIon></selectedIonList></precursor></precursorList></spectrum>";
    Read got = readText(mzmlDocument(full + ms2Spectrum(1, "scan=2", 0, "", 500, 2)));
    ASSERT_EQ(got.spectra.size(), 2u);
    const ScanSpectrum& s = got.spectra[0];
    EXPECT_EQ(s.nativeId, "controllerType=0 controllerNumber=1 scan=1");
    EXPECT_DOUBLE_EQ(s.isolationTarget, 445.3);
    EXPECT_DOUBLE_EQ(s.isolationLower, 0.8);
    EXPECT_DOUBLE_EQ(s.isolationUpper, 1.2);
    EXPECT_FLOAT_EQ(s.precursorIntensity, 12345.5f);
    // The selected ion takes precedence; the isolation target stands in for the precursor m/z only
    // when there is no such ion.
    EXPECT_DOUBLE_EQ(s.precursorMz, 445.25);
    // Nothing of the first carries over to the next.
    EXPECT_EQ(got.spectra[1].nativeId, "scan=2");
    // The second spectrum has no isolation window and no precursor intensity, so the zeros prove
    // that the reused ScanSpectrum was reset.
    EXPECT_EQ(got.spectra[1].isolationTarget, 0);
    EXPECT_EQ(got.spectra[1].precursorIntensity, 0);
}

TEST(MzmlInput, ActivationAndTimeUnits) {
    // Each row is placed in the activation element of one MS2 spectrum. Supplemental activation
    // does not change the main method, and a collision energy alone (MS:1000045) names no method,
    // so it leaves NotSet.
    struct Row {
        std::string terms;
        ActivationMethod method;
    } rows[] = {
        {cv("MS:1000133"), ActivationMethod::CID},
        {cv("MS:1002472"), ActivationMethod::CID},
        {cv("MS:1000422"), ActivationMethod::HCD},
        {cv("MS:1002481"), ActivationMethod::HCD},
        {cv("MS:1000598"), ActivationMethod::ETD},
        {cv("MS:1000598") + cv("MS:1002679"), ActivationMethod::ETD},  // ETD with supplemental CID
        {cv("MS:1002631"), ActivationMethod::ETD},                     // EThcD
        {cv("MS:1000250"), ActivationMethod::ECD},
        {cv("MS:1000599"), ActivationMethod::PQD},
        {cv("MS:1000045", "35"), ActivationMethod::NotSet},
        {"", ActivationMethod::NotSet},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.terms);
        std::string doc = mzmlDocument("<spectrum index=\"0\" id=\"scan=1\" defaultArrayLength=\"0\">" +
                                       cv("MS:1000511", "2") + "<precursorList><precursor><activation>" + r.terms +
                                       "</activation></precursor></precursorList></spectrum>");
        Read got = readText(doc);
        ASSERT_EQ(got.spectra.size(), 1u);
        EXPECT_EQ(got.spectra[0].activation, r.method);
    }
    // Only the minute unit UO:0000031 multiplies: 601.2 becomes 36072 seconds. The second unit, a
    // missing unit and the older term MS:1000039 leave the value as it is.
    struct Time {
        std::string unit;
        float seconds;
    } times[] = {{"UO:0000010", 601.2f}, {"UO:0000031", 601.2f * 60}, {"", 601.2f}, {"MS:1000039", 601.2f}};
    for (const Time& t : times) {
        SCOPED_TRACE(t.unit);
        Read got = readText(mzmlDocument("<spectrum index=\"0\" id=\"scan=1\" defaultArrayLength=\"0\">" +
                                         cv("MS:1000511", "2") + "<scanList><scan>" + cv("MS:1000016", "601.2", t.unit) +
                                         "</scan><scan>" + cv("MS:1000016", "9") + "</scan></scanList></spectrum>"));
        ASSERT_EQ(got.spectra.size(), 1u);
        // Each spectrum carries a second scan with time 9, which must not replace the time of the
        // first.
        EXPECT_FLOAT_EQ(got.spectra[0].retentionTime, t.seconds);
    }
}

TEST(MzmlInput, ParamGroupsAndDataTypes) {
    std::vector<std::int32_t> mz32 = {100, 200, 300};
    // The last value does not fit in 32 bits, so reading the array with the wrong width or
    // narrowing it on the way would change the result.
    std::vector<std::int64_t> in64 = {5, 6, 7000000000};
    // One group holds the MS level and the other the type, compression and kind of an array. The
    // reader has to expand the references where they stand: the level decides whether the MS2
    // filter lets the spectrum through, and the array terms decide how its bytes are read.
    std::string groups = "<referenceableParamGroupList count=\"2\"><referenceableParamGroup id=\"ms2\">" +
                         cv("MS:1000511", "2") + cv("MS:1000580") +
                         "</referenceableParamGroup><referenceableParamGroup id=\"mzArray\">" + cv("MS:1000519") +
                         cv("MS:1000576") + cv("MS:1000514") + "</referenceableParamGroup></referenceableParamGroupList>";
    // The byte counts are 3 values of 4 bytes and 3 of 8. The first array names its type through
    // the group alone, the second through terms of its own.
    std::string arrays = "<binaryDataArrayList count=\"2\">" +
                         arrayXml("<referenceableParamGroupRef ref=\"mzArray\"/>", base64Of(mz32.data(), 12)) +
                         arrayXml(cv("MS:1000522") + cv("MS:1000515"), base64Of(in64.data(), 24)) +
                         "</binaryDataArrayList>";
    std::string doc = mzmlDocument("<spectrum index=\"0\" id=\"scan=3\" defaultArrayLength=\"3\">"
                                   "<referenceableParamGroupRef ref=\"ms2\"/>" + arrays + "</spectrum>",
                                   groups);
    Read got = readText(doc, kMs2);
    EXPECT_EQ(got.messages, "");
    ASSERT_EQ(got.spectra.size(), 1u);
    ASSERT_EQ(got.spectra[0].peaks.size(), 3u);
    EXPECT_EQ(got.spectra[0].peaks[2].mz, 300);
    EXPECT_EQ(got.spectra[0].peaks[2].intensity, 7e9f);
}

// Markup that a line-based reader would trip on: other attribute order and
// quotes, a ">" in a value, comments holding end tags, entities in ids, a
// namespace prefix, CRLF line ends, and base64 wrapped over lines.
TEST(MzmlInput, XmlThatWritersDiffer) {
    std::vector<double> mz = {100.5, 200.25};
    std::vector<float> in = {1.5f, 2.5f};
    std::string mzText = base64Of(mz.data(), 16);
    // The line break and spaces are not part of the base64 text: encodedLength below stays at 24,
    // the length before wrapping, and the reader must not report a mismatch.
    std::string wrapped = mzText.substr(0, 10) + "\r\n  " + mzText.substr(10);
    // The end tag and the array list inside comments, and the escaped end tag inside a value, must
    // not be taken for structure. The second array puts its base64 in a CDATA section, which has
    // to be read like ordinary text.
    std::string doc =
        "<?xml version='1.0' encoding='ISO-8859-1'?>\r\n<!-- </spectrum> --><x:indexedmzML xmlns:x=\"http://psi.hupo.org/ms/mzml\">"
        "<x:mzML><x:run><x:spectrumList>\r\n"
        "<x:spectrum defaultArrayLength='2' id='scan=4 title=&quot;a&gt;b&quot;' index='0'>\r\n"
        "<x:cvParam value='2' name='ms level' accession='MS:1000511' cvRef='MS'/>\r\n"
        "<x:userParam name='note' value='a > b &lt;/spectrum&gt;'/><!-- <binaryDataArrayList> -->\r\n"
        "<x:binaryDataArrayList count='2'><x:binaryDataArray encodedLength='" + std::to_string(mzText.size()) + "'>"
        "<x:cvParam accession='MS:1000523'/><x:cvParam accession='MS:1000514'/><x:binary>" + wrapped +
        "</x:binary></x:binaryDataArray><x:binaryDataArray encodedLength='12'><x:cvParam accession='MS:1000521'/>"
        "<x:cvParam accession='MS:1000515'/><x:binary><![CDATA[" + base64Of(in.data(), 8) + "]]></x:binary>"
        "</x:binaryDataArray></x:binaryDataArrayList></x:spectrum>\r\n</x:spectrumList></x:run></x:mzML></x:indexedmzML>\r\n";
    Read got = readText(doc);
    EXPECT_EQ(got.messages, "");
    ASSERT_EQ(got.spectra.size(), 1u);
    // The number comes from scan=4 although a quoted title follows it in the id. The fallback to
    // index + 1 would have given 1.
    EXPECT_EQ(got.spectra[0].startScan, 4);
    ASSERT_EQ(got.spectra[0].peaks.size(), 2u);
    EXPECT_EQ(got.spectra[0].peaks[1].mz, 200.25);
    EXPECT_EQ(got.spectra[0].peaks[1].intensity, 2.5f);
}

// Each broken spectrum gets one message naming it and comes without peaks;
// the good spectrum after it is read whole.
TEST(MzmlInput, BadSpectraAreDeliveredWithoutPeaks) {
    std::vector<double> mz = {100, 200, 300};
    std::vector<float> in = {1, 2, 3};
    // 24 bytes of m/z values make 32 characters, which is the length the first row's message
    // quotes against its false 40.
    std::string mzText = base64Of(mz.data(), 24), inText = base64Of(in.data(), 12);
    std::string f64 = cv("MS:1000523") + cv("MS:1000514"), f32 = cv("MS:1000521") + cv("MS:1000515");
    std::vector<std::uint8_t> zeroScale = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0x88};
    std::vector<std::uint8_t> packed = zlibOf(mz.data(), 24);
    // A zlib stream ends in a four-byte checksum, so dropping six bytes also cuts into the
    // compressed data.
    std::vector<std::uint8_t> cut(packed.begin(), packed.end() - 6);
    std::vector<std::uint8_t> garbage = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // The count stays at 2 even when b is empty, as in the row without an intensity array; the
    // complaint expected there is about the missing array.
    auto list = [](const std::string& a, const std::string& b) {
        return "<binaryDataArrayList count=\"2\">" + a + b + "</binaryDataArrayList>";
    };
    std::string good = arrayXml(f32, inText);
    struct Row {
        const char* what;
        std::string arrays;
        // The value for defaultArrayLength, where 0 means that the attribute is left out
        // altogether. The arrays can then only be compared with each other.
        std::size_t declared;
        // Part of the expected message. The empty string marks the row whose text is checked
        // separately at the end of the loop.
        const char* message;
    } rows[] = {
        {"encodedLength lies", list(arrayXml(f64, mzText, 40), good), 3, "encodedLength 40 does not match the 32"},
        {"arrays of different lengths", list(arrayXml(f64, base64Of(mz.data(), 16)), good), 3,
         "holds 2 values where 3 are declared"},
        {"different lengths, no count", list(arrayXml(f64, base64Of(mz.data(), 16)), good), 0, ""},
        {"unknown compression", list(arrayXml(f64 + cv("MS:1003089", "", "", "truncation, delta prediction and zlib compression"), mzText), good), 3,
         "unsupported compression MS:1003089 (truncation, delta prediction and zlib compression)"},
        {"impossible Numpress scale", list(arrayXml(f64 + cv("MS:1002312"), base64Of(zeroScale.data(), zeroScale.size())), good), 3,
         "Numpress scale factor is impossible"},
        {"zlib cut short", list(arrayXml(f64 + cv("MS:1000574"), base64Of(cut.data(), cut.size())), good), 3,
         "zlib data ends early"},
        {"zlib garbage", list(arrayXml(f64 + cv("MS:1000574"), base64Of(garbage.data(), garbage.size())), good), 3,
         "zlib data is corrupt"},
        {"broken base64", list(arrayXml(f64, "AAAA*AAA"), good), 3, "base64 text is broken"},
        {"no data type", list(arrayXml(cv("MS:1000514"), mzText), good), 3, "names no data type"},
        {"16-bit floats", list(arrayXml(cv("MS:1000520") + cv("MS:1000514"), mzText), good), 3,
         "unsupported data type MS:1000520"},
        {"no intensity array", list(arrayXml(f64, mzText), ""), 3, "m/z array but no intensity array"},
        {"bytes of no whole value", list(arrayXml(f64, base64Of(mz.data(), 20)), good), 3, "20 bytes are no whole"},
        {"count far beyond the data", list(arrayXml(f64 + cv("MS:1000574"), base64Of(packed.data(), packed.size())), good),
         1000000, "holds 3 values where 1000000 are declared"},
        {"peaks declared, no arrays", "", 3, "declares 3 peaks but has no arrays"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string bad = ms2Spectrum(0, "scan=7", 0, r.arrays);
        // The spectrum is built with a length of 0 so that this exact text, 22 characters, can be
        // found and swapped for the row's count or removed.
        bad.replace(bad.find("defaultArrayLength=\"0\""), 22,
                    r.declared ? "defaultArrayLength=\"" + std::to_string(r.declared) + "\"" : std::string());
        // A whole spectrum follows each broken one, to show that the reader picks up again at the
        // right place and that nothing of the damage carries over.
        Read got = readText(mzmlDocument(bad + ms2Spectrum(1, "scan=8", 3, list(arrayXml(f64, mzText), good))), kMs2);
        EXPECT_EQ(got.last, MzmlReadResult::end);
        ASSERT_EQ(got.spectra.size(), 2u);
        EXPECT_EQ(got.spectra[0].startScan, 7);
        // Only the peaks are lost: scan number and precursor come from the metadata and stay
        // usable. The result is also end, not failed, as damaged arrays do not break the run.
        EXPECT_DOUBLE_EQ(got.spectra[0].precursorMz, 500);
        EXPECT_TRUE(got.spectra[0].peaks.empty());
        EXPECT_EQ(got.spectra[1].peaks.size(), 3u);
        EXPECT_EQ(lines(got.messages), 1u);
        EXPECT_NE(got.messages.find("mzML spectrum \"scan=7\" of test.mzML: "), std::string::npos) << got.messages;
        EXPECT_NE(got.messages.find(r.message), std::string::npos) << got.messages;
        // Searching for an empty string succeeds at position 0, so the check above proves nothing
        // for this row. Here the lengths are 2 and 3, from 16 bytes of doubles and 12 bytes of
        // floats.
        if (*r.message == 0) {
            EXPECT_NE(got.messages.find("differ in length (2 and 3)"), std::string::npos);
        }
    }
}

// Spectra that cannot be read at all are passed over with a message and
// counted as not read; the spectra around them are delivered.
TEST(MzmlInput, UnreadableSpectraArePassedOverAndCounted) {
    std::vector<double> mz = {100, 200};
    std::vector<float> in = {1, 2};
    const std::string good = plainArrays(mz, in);
    // Zeros inflate 1000-fold: 80 MB of m/z values from a few kB, more than a
    // spectrum may hold, declared or not.
    std::vector<double> zeros(10 << 20, 0.0);
    // 10 << 20 doubles are 10485760 values, above the limit of 8388608 peaks that the messages
    // quote. The same bytes read as floats make twice as many, so both arrays go over it.
    std::vector<std::uint8_t> bomb = zlibOf(zeros.data(), zeros.size() * 8);
    const std::string bombArrays = "<binaryDataArrayList count=\"2\">" +
                                   arrayXml(cv("MS:1000523") + cv("MS:1000574") + cv("MS:1000514"),
                                            base64Of(bomb.data(), bomb.size())) +
                                   arrayXml(cv("MS:1000521") + cv("MS:1000574") + cv("MS:1000515"),
                                            base64Of(bomb.data(), bomb.size())) +
                                   "</binaryDataArrayList>";
    // The rows edit generated XML by searching a second copy of the spectrum for the position.
    // That works as long as the text in front of the edited attribute is the same in both copies;
    // the lengths 9 and 23 cover the attribute text being replaced.
    struct Row {
        const char* what;
        std::string spectrum;
        const char* message;
    } rows[] = {
        {"MS level that is no number", ms2Spectrum(1, "scan=8", 2, good, 500, 2).replace(
                                           ms2Spectrum(1, "scan=8", 2, good).find("value=\"2\""), 9, "value=\"two\""),
         "its MS level \"two\" is no whole number"},
        {"zlib bomb, declared", ms2Spectrum(1, "scan=8", zeros.size(), bombArrays), "more than the 8388608 peaks"},
        {"zlib bomb, not declared",
         ms2Spectrum(1, "scan=8", 2, bombArrays).replace(ms2Spectrum(1, "scan=8", 2, bombArrays).find(" defaultArrayLength=\"2\""), 23, ""),
         "more than the 8388608 peaks"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Read got = readText(mzmlDocument(ms2Spectrum(0, "scan=7", 2, good) + r.spectrum + ms2Spectrum(2, "scan=9", 2, good)),
                            kMs2);
        // Passing over one spectrum does not fail the read, so the result is end. The loss shows
        // in the log instead, through its count and failure flag.
        EXPECT_EQ(got.last, MzmlReadResult::end);
        ASSERT_EQ(got.spectra.size(), 2u);
        EXPECT_EQ(got.spectra[0].startScan, 7);
        EXPECT_EQ(got.spectra[1].startScan, 9);
        // Exactly one, because the spectra before and after the bad one must not be counted with
        // it.
        EXPECT_EQ(got.notRead, 1);
        EXPECT_TRUE(got.failed);
        EXPECT_NE(got.messages.find("mzML spectrum \"scan=8\" of test.mzML: "), std::string::npos) << got.messages;
        EXPECT_NE(got.messages.find(r.message), std::string::npos) << got.messages;
    }
}

// A list that ends with fewer spectra than its count (damaged markup hid
// some) loses them: counted, and the result says so.
TEST(MzmlInput, FewerSpectraThanTheListCountAreMissing) {
    std::vector<double> mz = {100, 200};
    std::vector<float> in = {1, 2};
    std::string doc = mzmlDocument(ms2Spectrum(0, "scan=1", 2, plainArrays(mz, in)) +
                                   ms2Spectrum(1, "scan=2", 2, plainArrays(mz, in)));
    doc.replace(doc.find("count=\"2\">\n"), 9, "count=\"5\">\n");
    // An empty filter delivers both spectra that are there, so the shortfall of 5 - 2 = 3 comes
    // from the list count alone.
    Read got = readText(doc, {});
    EXPECT_EQ(got.spectra.size(), 2u);
    EXPECT_EQ(got.last, MzmlReadResult::failed);
    // Unlike a single unreadable spectrum, which leaves the result at end, missing spectra also
    // make the last call return failed.
    EXPECT_EQ(got.notRead, 3);
    EXPECT_NE(got.messages.find("holds 2 spectra where its count says 5; 3 are missing"), std::string::npos)
        << got.messages;
}

TEST(MzmlInput, UnwantedSpectraAreNotDecodedAndMessagesAreCapped) {
    // The text "***" is not base64 and its length does not match either, so any attempt to decode
    // this array would produce a message.
    std::string broken = "<binaryDataArrayList><binaryDataArray encodedLength=\"1\">" + cv("MS:1000523") +
                         cv("MS:1000514") + "<binary>***</binary></binaryDataArray></binaryDataArrayList>";
    std::string spectra;
    for (int i = 0; i < 25; ++i) spectra += ms1Spectrum(2 * i, "scan=" + std::to_string(2 * i + 1), 1, broken);
    Read got = readText(mzmlDocument(spectra), kMs2);
    EXPECT_TRUE(got.spectra.empty());
    // Silence is the proof here: had the arrays of the unwanted MS1 spectra been decoded, there
    // would be messages.
    EXPECT_EQ(got.messages, "");

    spectra.clear();
    for (int i = 0; i < 25; ++i) spectra += ms2Spectrum(i, "scan=" + std::to_string(i + 1), 1, broken);
    got = readText(mzmlDocument(spectra), kMs2);
    // The cap limits messages only. All 25 spectra are delivered, including those whose complaint
    // was held back.
    EXPECT_EQ(got.spectra.size(), 25u);
    EXPECT_EQ(lines(got.messages), std::size_t(RunLog::kMessagesPerFile));  // the log holds back the rest
}

TEST(MzmlInput, InputThatEndsEarlyFailsTheRun) {
    std::string gz = slurp(dataPath("bsa_noindex.mzML.gz"));
    std::string plain = slurp(dataPath("bsa_64.mzML"));
    // The 11 added is the length of "</spectrum>", so this is the position just after the end tag
    // of scan 507, the third spectrum of the run.
    std::size_t spectrumEnd = plain.find("</spectrum>", plain.find("id=\"scan=507\"")) + 11;
    // The damaged gzip row overwrites 200 bytes in place, keeping the length, so it tests
    // corruption and not truncation. The cut inside a tag leaves only "<cvPa" at the end of the
    // text.
    struct Row {
        const char* what;
        std::string bytes;
        const char* cause;
    } rows[] = {
        {"gzip cut in half", gz.substr(0, gz.size() / 2), "the gzip data ends early"},
        {"gzip with a damaged block", gz.substr(0, 3000) + std::string(200, 'x') + gz.substr(3200), "the gzip data is corrupt"},
        {"plain cut inside a spectrum", plain.substr(0, plain.find("id=\"scan=509\"") + 200), "the file ends inside the spectrum list"},
        {"plain cut after a spectrum", plain.substr(0, spectrumEnd), "the file ends inside the spectrum list"},
        {"plain cut inside a tag", plain.substr(0, plain.find("<cvParam", spectrumEnd) + 5), "the file ends inside the spectrum list"},
        {"broken markup", plain.substr(0, spectrumEnd) + "< oops" + plain.substr(spectrumEnd), "broken markup"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Read got = readText(r.bytes, kMs2);
        ASSERT_TRUE(got.opened);
        // Each document opens normally and fails only while being read, so the failure has to come
        // from the last call. A plain end would pass a truncated run off as complete.
        EXPECT_EQ(got.last, MzmlReadResult::failed);
        EXPECT_TRUE(got.failed);
        // The failure is the last line (damaged data may have made earlier ones).
        std::size_t last = got.messages.rfind('\n', got.messages.size() - 2);
        // The search starts before the final line end, so it finds the one that closes the line
        // before. If there is none, the messages are a single line and are taken from the start.
        std::string lastLine = got.messages.substr(last == std::string::npos ? 0 : last + 1);
        // A find result of 0 means that the line begins with this text; the rest of the line is
        // left open.
        EXPECT_EQ(lastLine.find(std::string("Error! Cannot read test.mzML: ") + r.cause), 0u) << got.messages;
        EXPECT_NE(got.messages.find("ERROR: Failure reading input file test.mzML\n"), std::string::npos);
    }
    // What came before the cut was delivered.
    Read got = readText(plain.substr(0, spectrumEnd), {});
    // Scans 505, 506 and 507. The failure comes after them and takes nothing back.
    EXPECT_EQ(got.spectra.size(), 3u);
}

TEST(MzmlInput, NotMzml) {
    // The gzip row passes its length because its text contains a zero byte, which would otherwise
    // end the string after three bytes. It has a gzip signature but no valid data behind it.
    for (std::string doc : {std::string(""), std::string("<mzXML><msRun/></mzXML>"), std::string("plain text"),
                            std::string("\x1f\x8b\x08\x00garbage", 12)}) {
        SCOPED_TRACE(doc);
        Read got = readText(doc);
        EXPECT_FALSE(got.opened);
    }
    // A spectrum list without spectra is a valid document: it opens, ends at once and says
    // nothing, unlike the texts above.
    Read empty = readText(mzmlDocument(""));
    EXPECT_TRUE(empty.opened);
    EXPECT_EQ(empty.last, MzmlReadResult::end);
    EXPECT_EQ(empty.messages, "");
}

namespace {

// MS1, MS2, MS1, MS2, MS2 with the MS1 arrays broken in a way that only a
// sequential read sees (a stray "<" inside their base64 text): reading them
// in order fails, seeking past them through the index does not.
struct IndexedRun {
    // The two vectors run in parallel: ids[i] is the id written into spectra[i], and
    // indexedDocument builds the index from both.
    std::vector<std::string> spectra, ids;
    std::string doc;
};

IndexedRun indexedRun() {
    IndexedRun run;
    std::vector<double> mz = {100, 200};
    std::vector<float> in = {1, 2};
    std::string arrays = plainArrays(mz, in);
    std::string trap = "<binaryDataArrayList count=\"1\"><binaryDataArray encodedLength=\"0\"><binary>AA< AA</binary>"
                       "</binaryDataArray></binaryDataArrayList>";
    // Positions 0 and 2 become MS1 spectra with the trap, so scans 1 and 3 are the broken ones and
    // scans 2, 4 and 5 can be read.
    for (int i = 0; i < 5; ++i) {
        std::string id = "controllerType=0 controllerNumber=1 scan=" + std::to_string(i + 1);
        run.ids.push_back(id);
        run.spectra.push_back(i == 0 || i == 2 ? ms1Spectrum(i, id, 2, trap) : ms2Spectrum(i, id, 2, arrays));
    }
    run.doc = indexedDocument(run.spectra, run.ids);
    return run;
}

}  // namespace

TEST(MzmlInput, IndexSeeksPastUnwantedSpectra) {
    IndexedRun run = indexedRun();
    Read got = readText(run.doc, kMs2);
    // No message and a normal end show that the reader never went through the trap. Reading in
    // order would have met it in the very first spectrum.
    EXPECT_EQ(got.messages, "");
    EXPECT_EQ(got.last, MzmlReadResult::end);
    ASSERT_EQ(got.spectra.size(), 3u);
    EXPECT_EQ(got.spectra[0].startScan, 2);
    EXPECT_EQ(got.spectra[1].startScan, 4);
    EXPECT_EQ(got.spectra[2].startScan, 5);
    EXPECT_EQ(got.spectra[2].peaks.size(), 2u);
}

// A spectrum of a kind not wanted is left as soon as its MS level is read:
// a trap right after the level (a stray "<", which breaks a sequential read)
// in the MS1 spectra is never met when MS2 spectra are read, nor one in the
// MS2 spectra when MS1 spectra are read (as the finder reads them).
TEST(MzmlInput, IndexSeeksPastUnwantedSpectraFromTheirLevel) {
    std::vector<double> mz = {100, 200};
    std::vector<float> in = {1, 2};
    const std::string arrays = plainArrays(mz, in), trap = "<userParam name=\"a\"/>< ";
    // Both directions are tried, since skipping must depend on the filter and not on a fixed
    // level. The trap goes into the unwanted kind only.
    for (bool trapInMs1 : {true, false}) {
        SCOPED_TRACE(trapInMs1 ? "trap in MS1" : "trap in MS2");
        // The last spectrum is a wanted one: after the last unwanted one the
        // index has no spectrum to go to, and the reading goes on in order.
        const int levels[2][5] = {{2, 1, 2, 2, 1}, {1, 2, 1, 2, 2}};
        std::vector<std::string> spectra, ids;
        // The flag picks the row of levels: true takes 1, 2, 1, 2, 2 and wants scans 2, 4 and 5;
        // false takes 2, 1, 2, 2, 1 and wants scans 2 and 5. In the second case scans 3 and 4 are
        // two unwanted spectra in a row.
        for (int i = 0; i < 5; ++i) {
            ids.push_back("scan=" + std::to_string(i + 1));
            spectra.push_back(levels[trapInMs1][i] == 1 ? ms1Spectrum(i, ids.back(), 2, (trapInMs1 ? trap : "") + arrays)
                                               : ms2Spectrum(i, ids.back(), 2, arrays, 500, 2, trapInMs1 ? "" : trap));
        }
        Read got = readText(indexedDocument(spectra, ids), {trapInMs1 ? ScanKind::MS2 : ScanKind::MS1});
        EXPECT_EQ(got.messages, "");
        EXPECT_EQ(got.last, MzmlReadResult::end);
        std::vector<std::int32_t> scans;
        for (const ScanSpectrum& sp : got.spectra) {
            scans.push_back(sp.startScan);
            // The jumps must land on the start of a spectrum; landing late would lose metadata or
            // peaks of a wanted one.
            EXPECT_EQ(sp.peaks.size(), 2u);
        }
        EXPECT_EQ(scans, trapInMs1 ? std::vector<std::int32_t>({2, 4, 5}) : std::vector<std::int32_t>({2, 5}));
        // Read in order, the trap is met.
        Read inOrder = readText(mzmlDocument(spectra[0] + spectra[1] + spectra[2] + spectra[3] + spectra[4]),
                                {trapInMs1 ? ScanKind::MS2 : ScanKind::MS1});
        // The control for the checks above: the same spectra without an index do fail, so the trap
        // works and only the seeking avoided it.
        EXPECT_EQ(inOrder.last, MzmlReadResult::failed);
    }
}

// An index that cannot be trusted is dropped with one notice and the file is
// read in order, every spectrum once. (These runs have no trap.)
TEST(MzmlInput, WrongIndexFallsBackToReadingInOrder) {
    std::vector<double> mz = {100, 200};
    std::vector<float> in = {1, 2};
    std::vector<std::string> spectra, ids;
    for (int i = 0; i < 5; ++i) {
        ids.push_back("scan=" + std::to_string(i + 1));
        spectra.push_back(i % 2 == 0 ? ms1Spectrum(i, ids.back(), 2, plainArrays(mz, in))
                                     : ms2Spectrum(i, ids.back(), 2, plainArrays(mz, in)));
    }
    std::string good = indexedDocument(spectra, ids);
    // Searching from the end finds the entry in the index rather than the same id or number in the
    // spectra, which come earlier. The text to replace must be present, as replace throws when
    // given the position npos.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        s.replace(s.rfind(from), from.size(), to);
        return s;
    };
    // Positions in the finished text, which are also the offsets its index is expected to hold.
    // The rows use them to find an entry and to write a wrong one.
    std::size_t list = good.find("<indexList");
    std::size_t second = good.find("<spectrum index=\"1\"");
    std::size_t third = good.find("<spectrum index=\"2\"");
    // Some rows damage the pointer to the index list, others a single entry. One wrong entry is
    // enough to drop the whole index. A document without an index is not a fault, so notice is
    // false there.
    struct Row {
        const char* what;
        std::string doc;
        bool notice;
    } rows[] = {
        {"index list offset past the end", replaced(std::to_string(list) + "</indexListOffset>", "99999999</indexListOffset>"), true},
        {"index list offset off by one", replaced(std::to_string(list) + "</indexListOffset>", std::to_string(list + 1) + "</indexListOffset>"), true},
        {"stale offsets", replaced(">" + std::to_string(third) + "<", ">" + std::to_string(third + 7) + "<"), true},
        {"entry of another spectrum", replaced("\"scan=2\">" + std::to_string(second), "\"scan=2\">" + std::to_string(third)), true},
        {"missing entry", replaced("<offset idRef=\"scan=2\">" + std::to_string(second) + "</offset>\n", ""), true},
        {"id that does not match", replaced("idRef=\"scan=2\"", "idRef=\"scan=9\""), true},
        {"offset that is no number", replaced(">" + std::to_string(third) + "<", ">12x<"), true},
        {"no index at all", mzmlDocument(spectra[0] + spectra[1] + spectra[2] + spectra[3] + spectra[4]), false},
        {"good index", good, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Read got = readText(r.doc, kMs2);
        EXPECT_EQ(got.last, MzmlReadResult::end);
        // The result is the same in every row: scans 2 and 4 once each. A repeat would mean that
        // reading in order started again behind spectra already delivered, a gap that a wrong
        // offset was followed.
        ASSERT_EQ(got.spectra.size(), 2u);
        EXPECT_EQ(got.spectra[0].startScan, 2);
        EXPECT_EQ(got.spectra[1].startScan, 4);
        EXPECT_EQ(got.spectra[1].peaks.size(), 2u);
        EXPECT_EQ(got.messages.empty(), !r.notice) << got.messages;
        if (r.notice) {
            // The whole text is compared, so a second notice or any other message would fail the
            // test.
            EXPECT_EQ(got.messages, "Warning: mzML: the spectrum index of test.mzML does not match the file; reading it in order\n");
        }
    }
}
