/*
 * Runs the command from its arguments to the finished QV file. Flags are turned into finder
 * options and a time unit, then the data file is read one scan at a time: profile scans are
 * centroided, the finder fills a list of distributions, and that list is appended as text to a
 * buffer that is written out in large pieces. The output grows under a temporary name and takes
 * its final name after the last successful write, so an earlier QV file stays whole until then.
 * The checks on the two paths must come before any file is created. One log object is shared by
 * all steps, and its state decides the exit code.
 */
#include "finder/QvCommand.h"

#include <sys/stat.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/FixedFormat.h"
#include "base/RunLog.h"
#include "base/TextNumbers.h"
#include "finder/Centroid.h"
#include "front/SpectrumFileReader.h"

namespace {

constexpr const char* kBanner =
    "tarvex-qv, v1.26\n"
    "  Peptide isotope distributions of MS1 scans, written as a QV results file for Tarvex.\n";

constexpr std::size_t kLabelMax = 255;
// The buffered text is tested against this size after a whole scan is appended, so it can grow
// past it by one scan's lines.
constexpr std::size_t kFlushBytes = 1 << 20;

// Writes `value` at `p`; returns the end.
char* putInt(char* p, std::int64_t value) { return std::to_chars(p, p + 24, value).ptr; }

// The defaults shown come from `d`, so the caller must pass untouched options. The arguments at
// the end must keep the order of the %g and %d places in the text.
void printUsage(const FinderOptions& d) {
    std::printf(
        "Usage: tarvex-qv [flags] <Data file> <QV file>\n"
        "\n  Finds the peptide isotope distributions in the MS1 scans of the data file\n"
        "  and writes them as a QV results file, to be given to tarvex with the same\n"
        "  data file. Acceptable data formats: .mzML (also indexed or .gz), .mzXML,\n"
        "  .mzData, .ms1, .bms1, .cms1. Profile scans are centroided first.\n"
        "\nExample: tarvex-qv run.mzML run.qv && tarvex run.qv run.mzML pos.mgf neg.mgf\n"
        "\nFlags:\n"
        "  -f <num>  Minimum fit of the peak intensities to the model distribution\n"
        "            (0 to 1).\n"
        "            Default value: %g\n"
        "\n"
        "  -i <num>  Minimum number of isotope peaks of a distribution (one fewer\n"
        "            for charge 2 and more when the peaks stand well above the\n"
        "            smallest peaks of the scan).\n"
        "            Default value: %d\n"
        "\n"
        "  -m        Write retention times in minutes.\n"
        "\n"
        "  -n <num>  Ignore peaks of this intensity or less (noise).\n"
        "            Default value: %g\n"
        "\n"
        "  -p <num>  Tolerance (+/- ppm) of the m/z of isotope peaks; the step\n"
        "            between two of them may be off by 1.5 times as much.\n"
        "            Default value: %g\n"
        "\n"
        "  -s        Write retention times in seconds.\n"
        "            Without -m or -s, retention times are written in the unit in\n"
        "            which tarvex reads the data file: seconds for .mzML, .mzXML and\n"
        "            .mzData, as stored (minutes) for .ms1, .bms1 and .cms1.\n"
        "\n"
        "  -z <lo-hi> Charge range.\n"
        "            Default value: %d-%d\n",
        d.minScore, d.minPeaks, d.noise, d.ppm, d.minCharge, d.maxCharge);
}

// A whole decimal number (the whole argument); false when it is none.
bool readNumber(const char* text, double& value) {
    // `parseDouble` returns how many characters it used, so "0.5x" is refused for its unused tail.
    // A NaN differs from itself and fails the last test.
    std::size_t used = parseDouble(text, value);
    return used > 0 && used == std::strlen(text) && value == value;
}

// Digits alone are accepted, so a sign or a blank is refused. The empty text needs its own test:
// it has no bad character, and a parse that uses 0 characters would match its size of 0.
bool readInteger(std::string_view text, std::int32_t& value) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return parseInt32(text, value) == text.size();
}

// A single number is the upper end of a range from 1: "5" gives 1 to 5, "2-6" gives 2 to 6. The
// split is at the first dash, so "2-", "-4" and "2-4-6" fail in `readInteger`. The caller tests
// the order and limits of the two ends.
bool readChargeRange(const char* text, std::int32_t& lo, std::int32_t& hi) {
    std::string_view t(text);
    std::size_t dash = t.find('-');
    if (dash == std::string_view::npos) {
        lo = 1;
        return readInteger(t, hi);
    }
    return readInteger(t.substr(0, dash), lo) && readInteger(t.substr(dash + 1), hi);
}

// Only `s` is folded to lower case (ASCII letters), so `tail` must be given in lower case.
bool endsWithNoCase(std::string_view s, std::string_view tail) {
    if (s.size() < tail.size()) return false;
    s = s.substr(s.size() - tail.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
        char a = s[i], b = tail[i];
        if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// A QV file must not be written over a spectrum file (arguments swapped).
bool namesSpectrumFile(std::string_view path) {
    static constexpr std::string_view kData[] = {".mzml", ".mzxml", ".mzdata", ".mzml.gz", ".gz", ".ms1", ".ms2",
                                                 ".bms1", ".bms2", ".cms1", ".cms2", ".mgf", ".raw", ".zs", ".uzs"};
    for (std::string_view e : kData)
        if (endsWithNoCase(path, e)) return true;
    return false;
}

// Compares device and inode, which finds one file behind two different paths or links. A path that
// cannot be examined, such as a QV file that does not exist yet, counts as different.
bool sameFile(const char* a, const char* b) {
    struct stat sa {}, sb {};
    if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Seconds per unit of the retention times the reader delivers.
double deliveredSeconds(SpectrumFileFormat f) {
    switch (f) {
    case SpectrumFileFormat::mzXML:
    case SpectrumFileFormat::mzData:
    case SpectrumFileFormat::mzML: return 1;
    default: return 60;
    }
}

// The two paths point into `argv` and are not owned.
struct Options {
    FinderOptions finder;
    TimeUnit unit = TimeUnit::asRead;
    const char* dataPath = nullptr;
    const char* qvPath = nullptr;
};

// False (message logged, usage printed) on a flag that is unknown or has a bad value.
bool readFlags(int argc, char** argv, Options& o, RunLog& log) {
    // Kept apart from `o`, which may already hold some of the user's values when a later flag
    // fails and the usage text is printed.
    const FinderOptions defaults;
    // The last two arguments are the paths and are never read as flags.
    for (int i = 1; i < argc - 2;) {
        const char* arg = argv[i];
        // A flag is exactly a dash and one character; "-", "-mz" or a bare word gives '\0' and
        // ends in the default case.
        char flag = arg[0] == '-' && arg[1] != '\0' && arg[2] == '\0' ? arg[1] : '\0';
        bool takesValue = flag == 'f' || flag == 'i' || flag == 'n' || flag == 'p' || flag == 'z';
        // The index stays inside `argv` because i < argc - 2, but for a flag just before the paths
        // this is the data path, which is refused below.
        const char* value = takesValue ? argv[i + 1] : "";
        bool good = true;
        double v = 0;
        switch (flag) {
        case 'f': good = readNumber(value, v) && v >= 0 && v <= 1; o.finder.minScore = v; break;
        case 'i':
            // The range is tested before the cast, since converting a double that does not fit the
            // integer is undefined. "3" and "3.0" pass, "3.5" does not.
            good = readNumber(value, v) && v >= 2 && v <= 16 && v == std::floor(v);
            if (good) o.finder.minPeaks = std::int32_t(v);
            break;
        case 'n': good = readNumber(value, v) && v >= 0; o.finder.noise = v; break;
        case 'p': good = readNumber(value, v) && v > 0 && v <= 1000; o.finder.ppm = v; break;
        case 'z':
            // The upper limit also keeps the per-charge counters of the run within their array.
            good = readChargeRange(value, o.finder.minCharge, o.finder.maxCharge) && o.finder.minCharge >= 1 &&
                   o.finder.maxCharge <= kMaxCharge && o.finder.minCharge <= o.finder.maxCharge;
            break;
        case 'm': o.unit = TimeUnit::minutes; break;
        case 's': o.unit = TimeUnit::seconds; break;
        default:
            good = false;
            flag = '\0';
        }
        // With "-f run.mzML run.qv", argc is 4 and i is 1, so i + 1 = 2 reaches argc - 2 and the
        // flag has no value of its own.
        if (takesValue && i + 1 >= argc - 2) good = false;
        if (!good) {
            log.errorAlways(flag ? std::string("invalid value for flag -") + flag + ": " + value
                                 : std::string("invalid flag: ") + arg);
            std::fputs("\n", stdout);
            printUsage(defaults);
            return false;
        }
        i += takesValue ? 2 : 1;
    }
    o.dataPath = argv[argc - 2];
    o.qvPath = argv[argc - 1];
    return true;
}

}  // namespace

// Keeps the file name without its directories, cut to `kLabelMax` bytes, and replaces white space
// because the label is one field of a tab-separated line. "data/my run.mzML" gives "my_run.mzML";
// a path ending in a slash gives "_", so the field is never empty.
std::string qvLabel(std::string_view dataPath) {
    std::size_t slash = dataPath.find_last_of('/');
    if (slash != std::string_view::npos) dataPath.remove_prefix(slash + 1);
    if (dataPath.size() > kLabelMax) dataPath = dataPath.substr(0, kLabelMax);
    std::string label;
    label.reserve(dataPath.size() + 1);
    for (char c : dataPath) label.push_back(isCSpace(c) ? '_' : c);
    if (label.empty()) label.push_back('_');
    return label;
}

// Appends one S line for the scan and one P line for each distribution, in the order of `found`. A
// scan without distributions still gets its S line.
void appendQvScan(std::string& out, std::int32_t scanNumber, double retentionTime, std::string_view label,
                  const std::vector<FoundDistribution>& found) {
    // Each line is made in a buffer with room for its longest form.
    char line[7 * kFixedMax + 96];
    // A P line takes six `writeFixed` and two `putInt` calls besides its tabs and words; a field
    // added to it must be counted in the buffer's size.
    char* p = line;
    *p++ = 'S';
    *p++ = '\t';
    p = putInt(p, scanNumber);
    *p++ = '\t';
    p = writeFixed(p, retentionTime, 4);
    *p++ = '\t';
    out.append(line, std::size_t(p - line));
    // The label goes straight to `out`, since the size of `line` makes no allowance for it.
    out += label;
    out += '\n';
    for (const FoundDistribution& d : found) {
        p = line;
        *p++ = 'P';
        *p++ = '\t';
        p = writeFixed(p, d.monoMass, 4);
        *p++ = '\t';
        p = putInt(p, d.charge);
        *p++ = '\t';
        p = writeFixed(p, d.intensity, 1);
        *p++ = '\t';
        p = writeFixed(p, d.baseMz, 4);
        *p++ = '\t';
        p = writeFixed(p, d.lowMz, 4);
        *p++ = '-';
        p = writeFixed(p, d.highMz, 4);
        *p++ = '\t';
        p = putInt(p, d.peaks);
        // The lengths leave out the closing zero of each literal: 3 for the underscore between
        // tabs, 10 for the eight letters of "inferred" and two tabs.
        if (d.monoSeen) {
            std::memcpy(p, "\t_\t", 3);
            p += 3;
        } else {
            std::memcpy(p, "\tinferred\t", 10);
            p += 10;
        }
        p = writeFixed(p, d.score, 4);
        *p++ = '\n';
        out.append(line, std::size_t(p - line));
    }
}

int runTarvexQv(int argc, char** argv) {
    std::fputs(kBanner, stdout);
    RunLog log;
    Options o;
    // `readFlags` takes the last two arguments as paths, so it needs argc to be at least 3. Too
    // few arguments print the usage and count as success.
    if (argc < 3) {
        printUsage(o.finder);
        std::fflush(stdout);
        return 0;
    }
    if (!readFlags(argc, argv, o, log)) {
        std::fflush(stdout);
        return 1;
    }
    // Equal names are compared as text too, because `sameFile` finds nothing when the file does
    // not exist.
    if (namesSpectrumFile(o.qvPath) || std::strcmp(o.dataPath, o.qvPath) == 0 || sameFile(o.dataPath, o.qvPath)) {
        log.errorAlways(std::string(o.qvPath) +
                        ": the QV file would be written over a spectrum file; nothing was written "
                        "(arguments: data file first, QV file second).");
        return 1;
    }

    const auto started = std::chrono::steady_clock::now();
    SpectrumFileReader reader;
    reader.log = &log;
    reader.setKindFilter(ScanKind::MS1);
    SpectrumFileFormat format = SpectrumFileFormat::unrecognized;
    const std::int32_t errorsBefore = log.errors;
    if (reader.open(o.dataPath, format) != OpenResult::opened) {
        // open() has named the file and the reason unless the format is one
        // it knows but cannot read.
        if (log.errors == errorsBefore)
            log.errorAlways(std::string(o.dataPath) + ": not a data file tarvex-qv can read; nothing was written.");
        return 1;
    }
    // With seconds delivered, -m gives 1/60, so 90 is written as 1.5. With minutes delivered, -s
    // gives 60, so 1.5 is written as 90, and -m gives 1.
    double factor = 1;  // written time = delivered time * factor
    double perUnit = deliveredSeconds(format);
    if (o.unit == TimeUnit::minutes) factor = perUnit / 60.0;
    if (o.unit == TimeUnit::seconds) factor = perUnit;

    // The temporary file lies beside the QV file, so the rename at the end stays within one file
    // system.
    std::string partPath = std::string(o.qvPath) + ".part";
    std::FILE* fp = std::fopen(partPath.c_str(), "wb");
    if (!fp) {
        log.errorAlways(partPath + ": cannot be created (" + std::strerror(errno) + "); nothing was written.");
        return 1;
    }

    std::fputs("Finding isotope distributions...0", stdout);
    std::fflush(stdout);
    const std::string label = qvLabel(o.dataPath);
    IsotopeFinder finder;
    finder.options = o.finder;
    ScanSpectrum spectrum;
    std::vector<PeakPoint> centroids;
    std::vector<FoundDistribution> found;
    std::string text;
    std::int64_t scans = 0, peaks = 0, profileScans = 0, inferred = 0;
    // Indexed by the charge itself, hence one element more than `kMaxCharge`.
    std::int64_t byCharge[kMaxCharge + 1] = {};
    std::int32_t lastProgress = 0;
    // Backspaces remove the number shown before: one digit below 10, otherwise two. Values only
    // rise, so the new number covers the old, and nothing is shown after 100, so three digits
    // never need removing.
    auto showProgress = [&lastProgress](std::int32_t p) {
        if (p > lastProgress && p <= 100) {
            std::fputs(lastProgress < 10 ? "\b" : "\b\b", stdout);
            std::printf("%d", p);
            std::fflush(stdout);
            lastProgress = p;
        }
    };
    bool writeFailed = false;
    ReadResult result;
    while ((result = reader.read(nullptr, spectrum, format)) == ReadResult::spectrum) {
        if (spectrum.scanKind != ScanKind::MS1) continue;
        ++scans;
        // For a profile scan this counts the points as read, before centroiding.
        peaks += std::int64_t(spectrum.peaks.size());
        found.clear();
        if (spectrum.profile) {
            ++profileScans;
            centroidProfile(spectrum.peaks, centroids);
            finder.find(centroids, found);
        } else {
            finder.find(spectrum.peaks, found);
        }
        for (const FoundDistribution& d : found) {
            ++byCharge[d.charge];
            if (!d.monoSeen) ++inferred;
        }
        appendQvScan(text, spectrum.startScan, double(spectrum.retentionTime) * factor, label, found);
        if (text.size() >= kFlushBytes) {
            // After a failed write nothing more is written, but the text is still cleared so that
            // memory does not grow; the failure is handled after the loop.
            if (!writeFailed && std::fwrite(text.data(), 1, text.size(), fp) != text.size()) writeFailed = true;
            text.clear();
        }
        showProgress(reader.progressPercent());
    }
    // The spectra after the last MS1 scan are passed over inside the reader,
    // and a reader that met the end reports no place: the whole file was read.
    if (result == ReadResult::end) showProgress(100);
    std::fputs("\n", stdout);
    if (!writeFailed && !text.empty() && std::fwrite(text.data(), 1, text.size(), fp) != text.size())
        writeFailed = true;
    // Closing writes out what the stream still buffers, so a full disk may show only here.
    if (std::fclose(fp) != 0) writeFailed = true;
    if (writeFailed) {
        std::remove(partPath.c_str());
        log.errorAlways(std::string(o.qvPath) + ": could not be written (" + std::strerror(errno) +
                        "); nothing was written.");
        return 1;
    }
    // No scans after an error is a failure, but a file read to its end without MS1 scans yields an
    // empty QV file and a warning below.
    if (scans == 0 && (log.failed || result != ReadResult::end)) {
        std::remove(partPath.c_str());
        log.errorAlways(std::string(o.dataPath) + ": no MS1 scan could be read; nothing was written.");
        return 1;
    }
    // On failure the temporary file is kept, since it holds the complete results.
    if (std::rename(partPath.c_str(), o.qvPath) != 0) {
        log.errorAlways(std::string(o.qvPath) + ": could not be written (" + std::strerror(errno) +
                        "); the results are in " + partPath + ".");
        return 1;
    }
    if (result != ReadResult::end)
        log.errorAlways(std::string(o.dataPath) + ": reading stopped early; " + o.qvPath + " holds the " +
                        std::to_string(scans) + " MS1 scans read before.");
    else if (scans == 0)
        log.warning(o.dataPath, std::string(o.dataPath) + ": the file holds no MS1 scans; " + o.qvPath + " is empty.");

    std::int64_t total = 0;
    for (std::int64_t c : byCharge) total += c;
    std::printf("%lld MS1 scans, %lld peaks", static_cast<long long>(scans), static_cast<long long>(peaks));
    if (profileScans > 0) std::printf(" (%lld profile scans centroided)", static_cast<long long>(profileScans));
    std::printf(".\n%lld isotope distributions (%lld with the monoisotopic peak inferred):\n",
                static_cast<long long>(total), static_cast<long long>(inferred));
    for (std::int32_t z = o.finder.minCharge; z <= o.finder.maxCharge; ++z)
        std::printf("+%d: %lld\n", z, static_cast<long long>(byCharge[z]));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("Time: %.2f s\n", seconds);
    std::fflush(stdout);
    log.finish();
    // The exit code can be 1 even though a QV file was written, if the log was marked as failed
    // along the way.
    return log.failed ? 1 : 0;
}
