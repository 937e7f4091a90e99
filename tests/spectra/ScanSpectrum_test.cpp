/*
 * Clears a record that holds a scan number, an MS level, a peak and a filter line, and checks that
 * only the filter line survives, msLevel becoming 2.
 */
#include "spectra/ScanSpectrum.h"

#include <gtest/gtest.h>

TEST(ScanSpectrum, ClearKeepsFilterLineAndResetsScalars) {
    ScanSpectrum s;
    s.setFilterLine("FTMS + p NSI Full ms");
    s.startScan = 7;
    s.msLevel = 1;
    s.addPeak(100.0, 5.0f);
    s.clear();
    EXPECT_EQ(s.scanBound(false), 0);
    EXPECT_EQ(s.scanBound(true), 0);
    EXPECT_EQ(s.msLevel, 2);
    EXPECT_EQ(s.scanKind, ScanKind::NotSet);
    EXPECT_EQ(s.activation, ActivationMethod::NotSet);
    EXPECT_EQ(s.peakCount(), 0u);
    EXPECT_EQ(s.filterLine, "FTMS + p NSI Full ms");
}
