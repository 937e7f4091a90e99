#pragma once
// The program: banner, flags, the three phases. Returns the exit status.
int runTarvex(int argc, char** argv);
