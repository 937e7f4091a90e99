#pragma once
// The tarvex-qv command: writes the QV results file of a run's MS1 scans.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "finder/IsotopeFinder.h"

// How retention times are written.
enum class TimeUnit { asRead, minutes, seconds };

// The S line of a scan and the P lines of its distributions, appended to `out`.
void appendQvScan(std::string& out, std::int32_t scanNumber, double retentionTime, std::string_view label,
                  const std::vector<FoundDistribution>& found);

// The label of the S lines: the data file's name without folders, white
// space made '_', at most 255 characters.
std::string qvLabel(std::string_view dataPath);

// Runs the command; returns the exit status (0 done, 1 failed or refused).
int runTarvexQv(int argc, char** argv);
