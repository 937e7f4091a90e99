#pragma once
// What the flat writers (text peak lines, MGF) are told by the one who
// writes: number precisions and the MGF layout.

#include <string>

// The annotated layout (-a): titles that name the run, the data file and the
// source's spectrum id, with retention time in seconds and scan number lines,
// the precursor intensity when known, and each spectrum's own charges in the
// one-block layout (no file-level charge line).
struct MgfAnnotation {
    bool on = false;
    std::string run;       // the data file's name without its extensions
    std::string dataName;  // the data file's name
    float secondsPerTimeUnit = 1;  // 60 for sources that give minutes
};

struct WriteSettings {
    int mzPrecision = 4;         // digits after the point of peak m/z values
    int intensityPrecision = 1;  // digits after the point of peak intensities
    bool mgfChargeBlocks = false;  // MGF: one block per charge state
    MgfAnnotation mgfAnnotation;   // MGF: the annotated layout, when on
};
