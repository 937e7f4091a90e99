#pragma once
// The program: banner, flags, the three phases.

// Runs the program on its argument vector and returns the exit status: 0
// after a completed run, the usage text or "Invalid flag!"; 1 when a phase
// noted a failure (an unreadable input, for one).
int runTarvex(int argc, char** argv);

// Writes the usage text to standard output.
void printUsage();
