#pragma once
// The first read of a data file that cannot be opened, as every format's
// reader gives it: `damaged`, the documented line and one message naming the
// path and the reason on standard error, the record cleared, the run failed.

#include <gtest/gtest.h>

#include <string>

#include "base/RunLog.h"
#include "front/SpectrumFileReader.h"

inline void expectOpenFailure(SpectrumFileReader& reader, RunLog& log, const std::string& path,
                              SpectrumFileFormat format, const std::string& reason) {
    reader.log = &log;
    reader.setKindFilter(ScanKind::MS2);
    ScanSpectrum s;
    s.startScan = 9;
    testing::internal::CaptureStderr();
    EXPECT_EQ(reader.read(path.c_str(), s, format), ReadResult::damaged);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: Failure reading input file " + path +
                                                          "\nError! Cannot read the data file " + path + ": " +
                                                          reason + ".\n");
    EXPECT_EQ(s.startScan, 0);
    EXPECT_TRUE(log.failed);
}
