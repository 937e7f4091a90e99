/*
 * Entry point: runTarvexQv does the work and supplies the exit status.
 */
#include "finder/QvCommand.h"

int main(int argc, char** argv) { return runTarvexQv(argc, argv); }
