#pragma once
// The program: banner, flags, the three phases.

// Runs the program on its argument vector and returns the exit status:
//   0   a completed run without errors; the usage text (no arguments,
//       --help); the version line (--version);
//   1   the run met an error: an input that cannot be read, damage, a write
//       error (the log says which; an unreadable QV or data file stops it
//       before any output is made);
//   2   the command line cannot be run: an invalid flag, one to three
//       arguments, a file position holding a flag-like name, an output that
//       names an input or the other output (nothing is read or written);
//   -2  an output name names a format that cannot be written.
// With -j the run summary is written at the end of every run that started
// (not after a command line that cannot be run).
int runTarvex(int argc, char** argv);

struct PrecursorMatcher;

// Reads the flags that stand before the last four arguments into the matcher
// and the run settings, with warnings in the matcher's log for values that
// are not wholly numbers, for a flag that takes the QV path as its value and
// for settings under which nothing can match. On an argument that is no
// flag, prints "Invalid flag!", an empty line and the usage text, logs an
// error naming the argument and returns false.
// -j gives `summaryPath` (left as it is without -j).
bool readFlags(int argc, char** argv, PrecursorMatcher& matcher, const char*& summaryPath);
bool readFlags(int argc, char** argv, PrecursorMatcher& matcher);

// Writes the usage text to standard output.
void printUsage();
