#include "driver/CommandLine.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "assign/PrecursorMatcher.h"
#include "spectra/RunStatus.h"
#include "spectra/TextNumbers.h"

namespace {

constexpr const char* kBanner =
    "Tarvex, v1.26, Dec 31, 2009\n"
    "  Precursor charge states and masses for MS/MS spectra,\n"
    "  from the isotope distributions that Quenvar finds in MS1 scans.\n";

constexpr const char* kInvalidFlag = "Invalid flag!\n";

constexpr const char* kUsage =
    "Usage: tarvex [flags] <QV file> <Data file> <Pos file> <Neg file>\n"
    "\n  QV files are Quenvar generated results files.\n"
    "  Available from the Quenvar project's distribution page.\n"
    "\n  Data files contain the MS/MS data to be used.\n"
    "  Acceptable formats:\n"
    "    Thermo RAW (Windows only), .mzXML, .mzML\n"
    "    .ms2, .bms2, .cms2 (Extracted with Pullspec)\n"
    "  Available from the Pullspec project's distribution page.\n"
    "\n  Pos and Neg files are output files for matches and non-matches, respectively.\n"
    "  Acceptable formats (specify with file extension):\n"
    "    .ms2, .bms2, .cms2, .mgf\n"
    "\nExample: tarvex -p 5 Peptides.qv RawData.RAW Matches.ms2 NoMatch.ms2\n"
    "\nFlags:\n"
    "  -c <num>  Ignore peptides that persist for this length in time.\n"
    "            These peptides are considered contaminants.\n"
    "            The unit of time is whatever unit is used in your data file.\n"
    "            Default value: 30\n"
    "\n"
    "  -e        Use exact match to precursor ion. Rather than use wide\n"
    "            precursor boundaries, this flag forces Tarvex to match\n"
    "            precursors to the base isotope peak identified in Quenvar.\n"
    "            The tolerance is set with the -p flag.\n"
    "\n"
    "  -g <num>  Gap size tolerance when checking for peptides across consecutive\n"
    "            scans.\n"
    "            Default value: 2\n"
    "\n"
    "  -m <num>  Only consider peptides below this maximum mass in daltons.\n"
    "            Default value: 8000\n"
    "\n"
    "  -n <num>  Only consider peptides above this minimum mass in daltons.\n"
    "            Default value: 600\n"
    "\n"
    "  -p <num>  Sets the tolerance (+/- ppm) for exact match searches.\n"
    "            Default value: 10\n"
    "\n"
    "  -r <num>  Sets the tolerance (+/- ppm) for finding persistent peptides.\n"
    "            Default value: 5\n"
    "\n"
    "  -s <num>  Number of consecutive scans over which a peptide must be\n"
    "            observed to be considered real. Gaps in persistence are allowed\n"
    "            when setting the -g flag.\n"
    "            Default value: 3\n"
    "\n"
    "  -t <num>  Sets the tolerance (+/- minutes) around the retention\n"
    "            time over which a peptide can be matched to the MS/MS\n"
    "            spectrum.\n"
    "            Default value: 0.5\n"
    "\n"
    "\nPlease read the README.txt file for more information on Tarvex.\n";

// Decimal values read as strtod does: 0 when there is no number.
double decimalValue(const char* text) {
    double value = 0;
    parseDouble(text, value);
    return value;
}

// Integer values read as atoi does ("1.5" and "1e3" give 1), saturated to
// the int32 range.
std::int32_t integerValue(const char* text) {
    std::int32_t value = 0;
    parseInt32(text, value);
    return value;
}

int endRun(int status) {
    std::fflush(stdout);
    return status;
}

}  // namespace

void printUsage() { std::fputs(kUsage, stdout); }

bool readFlags(int argc, char** argv, PrecursorMatcher& matcher) {
    // A flag's value is the next argument, whatever it is.
    for (int i = 1; i < argc - 4;) {
        const char* arg = argv[i];
        char flag = arg[0] == '-' ? arg[1] : '\0';
        const char* value = argv[i + 1];
        switch (flag) {
        case 'c': matcher.contaminantTime = decimalValue(value); break;
        case 'e': exactMatch = true; break;
        case 'g': matcher.gapLimit = integerValue(value); break;
        case 'm': matcher.maxMass = decimalValue(value); break;
        case 'n': matcher.minMass = decimalValue(value); break;
        case 'p': exactPpm = decimalValue(value); break;
        case 'r': matcher.persistPpm = decimalValue(value); break;
        case 's': matcher.minScans = double(integerValue(value)) + 1.0; break;
        case 't': rtWindow = decimalValue(value); break;
        default:
            std::fputs(kInvalidFlag, stdout);
            std::fputs("\n", stdout);
            printUsage();
            return false;
        }
        i += flag == 'e' ? 1 : 2;
    }
    return true;
}

int runTarvex(int argc, char** argv) {
    PrecursorMatcher matcher;
    std::fputs(kBanner, stdout);
    exactPpm = 10.0;
    rtWindow = 0.5;
    exactMatch = false;

    if (argc < 5) {
        printUsage();
        return endRun(0);
    }

    if (!readFlags(argc, argv, matcher)) return endRun(0);

    matcher.readResultsFile(argv[argc - 4]);
    matcher.findPersistentPeptides();
    matcher.matchSpectra(argv[argc - 3], argv[argc - 2], argv[argc - 1]);
    return endRun(runHasFailed() ? 1 : 0);
}
