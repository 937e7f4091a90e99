/*
 * Runs outputFormatFromName over a table of file names and one long path, and compares the
 * SpectrumFileFormat it returns with the expected one.
 */
#include <gtest/gtest.h>

#include "assign/PrecursorMatcher.h"

TEST(OutputFormatFromName, LastPieceSpelledAllLowerOrAllUpper) {
    // The piece after the last dot decides, or the whole name if it has no dot. Mixed case fails,
    // as pos.Ms2 does, except for mzXML and mzML spelled just so. A closing gz defers to the piece
    // before it, and a trailing dot is ignored.
    struct Row {
        const char* name;
        SpectrumFileFormat format;
    } rows[] = {
        {"pos.ms2", SpectrumFileFormat::ms2},
        {"pos.MS2", SpectrumFileFormat::ms2},
        {"pos.Ms2", SpectrumFileFormat::unrecognized},
        {"a.b.bms2", SpectrumFileFormat::bms2},
        {"a..cms2", SpectrumFileFormat::cms2},
        {"out.mgf", SpectrumFileFormat::mgf},
        {"out.MGF", SpectrumFileFormat::mgf},
        {"run.mzXML", SpectrumFileFormat::mzXML},
        {"run.mzxml", SpectrumFileFormat::unrecognized},
        {"run.mzML", SpectrumFileFormat::mzML},
        {"run.MZML", SpectrumFileFormat::mzML},
        {"run.mzml.GZ", SpectrumFileFormat::mzML},
        {"run.mzML.gz", SpectrumFileFormat::mzML},
        {"run.gz", SpectrumFileFormat::unrecognized},
        {"run.mzML.zip", SpectrumFileFormat::unrecognized},
        {"x.ms1", SpectrumFileFormat::ms1},
        {"x.uzs", SpectrumFileFormat::uzs},
        {"x.RAW", SpectrumFileFormat::raw},
        {"ms2", SpectrumFileFormat::ms2},
        {"pos", SpectrumFileFormat::unrecognized},
        {"pos.ms2.", SpectrumFileFormat::ms2},
        {"pos.ms2\n", SpectrumFileFormat::ms2},
        {"dir.d/pos", SpectrumFileFormat::unrecognized},
        {"", SpectrumFileFormat::unrecognized},
        {"...", SpectrumFileFormat::unrecognized},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(outputFormatFromName(row.name), row.format);
    }
}

TEST(OutputFormatFromName, LongPathKeepsItsWholeExtension) {
    // The name has 305 characters, so a copy cut at 255 would lose the extension.
    std::string path(300, 'a');
    path += ".bms2";
    EXPECT_EQ(outputFormatFromName(path.c_str()), SpectrumFileFormat::bms2);
}
