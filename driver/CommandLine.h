#pragma once
// The program: banner, flags, the three phases.

// Runs the program on its argument vector and returns the exit status: 0
// after a completed run, the usage text or "Invalid flag!"; 1 when a phase
// noted a failure (an unreadable input, for one).
int runTarvex(int argc, char** argv);

struct PrecursorMatcher;

// Reads the flags that stand before the last four arguments into the matcher
// and the run settings. On an argument that is no flag, prints "Invalid
// flag!", an empty line and the usage text, and returns false.
bool readFlags(int argc, char** argv, PrecursorMatcher& matcher);

// Writes the usage text to standard output.
void printUsage();
