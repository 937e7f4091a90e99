#include "driver/CommandLine.h"

int runTarvex(int, char**) { return 0; }
