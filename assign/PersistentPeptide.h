#pragma once
// A peptide followed over consecutive MS1 scans, as the persistence walk
// summarises it.

#include <cstdint>
#include <string>
#include <vector>

struct ProfilePoint {
    std::int32_t scanNumber = 0;
    float intensity = 0;
};

// Mass, m/z and score are those of the apex observation (the most intense
// one, the earliest on ties).
struct PersistentPeptide {
    std::string label;  // of the scan of the first observation
    std::int32_t firstScan = 0;
    std::int32_t lastScan = 0;
    std::int32_t scanCount = 0;  // observations
    std::int32_t charge = 0;
    double monoMass = 0;
    double basePeakMz = 0;
    float apexIntensity = 0;
    float intensitySum = 0;  // rounded to single precision after each addition
    float apexRetentionTime = 0;
    float firstRetentionTime = 0;
    float lastRetentionTime = 0;
    double score = 0;
    std::string annotation;  // of the first observation
    std::int32_t apexScan = 0;
    double firstMass = 0;
    double lastMass = 0;
    double meanMass = 0;
    float firstIntensity = 0;
    float lastIntensity = 0;
    std::vector<ProfilePoint> profile;  // one point per observation, scan order
};
