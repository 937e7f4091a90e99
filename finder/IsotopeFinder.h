#pragma once
// Finds peptide isotope distributions in one centroided MS1 scan.
//
// Every peak, for every charge, is linked to the peak one isotope step above
// it. A candidate is a charge and the first observed peak of a chain of such
// links; it is fitted to the averagine distribution of its mass, with up to
// two leading isotope peaks allowed to be missing (heavy peptides whose
// monoisotopic peak is small or below the detection level). Candidates are
// first taken greedily, the one explaining the most intensity first; a taken
// distribution subtracts its fitted share from its peaks, so that a peak two
// distributions share stays available to the second with what is left of it.
// Then (JointSelection.cpp) every chain start of every charge is a candidate
// again, added where fitting it jointly with the distributions whose peaks it
// shares lowers the weighted squared residual by more than a cost per
// distribution, and every distribution is placed again one isotope step
// lighter or heavier by the same joint fit.

#include <cstdint>
#include <vector>

#include "finder/IsotopeModel.h"
#include "spectra/ScanSpectrum.h"

inline constexpr std::int32_t kMaxCharge = 20;  // highest charge the finder can look for

struct FinderOptions {
    double ppm = 10;               // tolerance of an isotope step, ppm of m/z
    std::int32_t minCharge = 1;
    std::int32_t maxCharge = 6;
    std::int32_t minPeaks = 3;     // observed isotope peaks a distribution needs
    double noise = 0;              // peaks at or below this intensity are ignored
    double minScore = 0.9;         // fit to the model (cosine of the intensities)
};

struct FoundDistribution {
    double monoMass = 0;       // neutral monoisotopic mass, Da
    std::int32_t charge = 0;
    double intensity = 0;      // the distribution's share of its peaks' intensity
    double baseMz = 0;         // m/z of its tallest peak
    double lowMz = 0;          // its lowest and highest observed peak
    double highMz = 0;
    std::int32_t peaks = 0;    // observed isotope peaks
    bool monoSeen = true;      // false: the monoisotopic mass was inferred from the fit
    double score = 0;          // cosine of observed and model intensities, 0 to 1
};

struct IsotopeFinder {
    FinderOptions options;
    const AveragineTable* table = &averagineTable();

    // Appends the distributions of `peaks` (any order; profile data must be
    // centroided first) to `out`, ordered by base peak m/z.
    void find(const std::vector<PeakPoint>& peaks, std::vector<FoundDistribution>& out);

    // Working state, kept between scans for its capacity.
    struct Candidate {
        std::int32_t charge;
        std::int32_t first;  // first observed peak
        std::int32_t deferrals;
    };
    struct Fit {
        bool ok = false;
        bool blocked = false;  // its peaks look part of a higher charge
        bool belowBlocked = false;  // blocked by a large free peak below its first
        std::int32_t lead = 0;  // leading isotope peaks missing
        double scale = 0;
        double explained = 0;
        double score = 0;
        std::int32_t observed = 0;
        const AveragineTable::Entry* entry = nullptr;
        // A distribution of the same charge fitted with this one that starts
        // `earlierSteps` isotope steps below it (0: none), at `earlierScale`.
        std::int32_t earlierSteps = 0;
        double earlierScale = 0;
        const AveragineTable::Entry* earlierEntry = nullptr;
    };
    std::vector<double> mz, height, residual;
    std::vector<std::int32_t> order, next, prev, chain;
    std::vector<unsigned char> claimed;  // per peak: taken by a distribution
    // The distributions taken: their model and where their peaks are, so that
    // one starting on a peak taken almost whole can be tested against them.
    struct TakenFit {
        std::int32_t charge;
        std::int32_t lead;
        double scale;
        const AveragineTable::Entry* entry;
        std::int32_t from, to;  // its (peak, isotope index) pairs in takenPeaks
    };
    std::vector<TakenFit> takenFits;
    std::vector<std::pair<std::int32_t, std::int32_t>> takenPeaks;
    std::vector<std::int32_t> owner;  // per peak: the taken fit with the largest share of it, or -1
    std::vector<double> ownerShare;
    std::vector<std::pair<double, std::int32_t>> reported;  // mass and charge of what was reported, by mass
    std::vector<Candidate> candidates;
    std::vector<std::int32_t> linked;  // per charge: the peaks that have a link
    std::size_t linkedCounts[kMaxCharge] = {};
    struct Pending {
        double rank;
        std::int32_t id;
        std::int32_t stamp;  // taken distributions when it was fitted; -1: not fitted
        bool operator<(const Pending& o) const { return rank < o.rank || (rank == o.rank && id < o.id); }
    };
    struct StoredFit {
        Fit fit;
        double low = 0, high = 0;  // m/z range that the fit depends on
    };
    std::vector<Pending> heap;
    std::vector<StoredFit> fits;
    std::vector<std::pair<double, double>> taken;  // m/z ranges of the distributions taken
    std::vector<double> scratch;
    double detection = 0;

    Fit fit(const Candidate& c);
    void dropEchoes(std::size_t start, std::vector<FoundDistribution>& out);
    double echoReach(const FoundDistribution& e) const;
    void settle(std::size_t start, std::vector<FoundDistribution>& out);
    void dropDuplicates(std::size_t start, std::vector<FoundDistribution>& out);
    std::vector<std::int32_t> reportedFit;  // per reported distribution: its taken fit
    std::vector<std::int32_t> groupOf, rowPeaks;
    std::vector<std::pair<std::int32_t, std::int32_t>> peakUse;
    std::vector<double> design, normal, rhs, trial, jointScale, explainedBy, posTarget, posWeight;
    void placeMonoisotopic(std::size_t start, std::vector<FoundDistribution>& out);
    std::vector<double> subsetOthers, rowWeight;
    std::vector<FoundDistribution> added;
    std::vector<std::int32_t> byMass;
    std::vector<unsigned char> echo;
    // Takes a distribution of charge `z` on the (peak, isotope index) pairs in
    // `members`: reports it to `out` (unless one of the same charge and mass
    // was reported from this scan) and subtracts its share of its peaks.
    void take(std::int32_t z, const AveragineTable::Entry& e, double scale, std::int32_t lead, double score,
              std::vector<FoundDistribution>& out);
    std::vector<std::pair<std::int32_t, std::int32_t>> members;
    bool explainsMore(const Fit& f, std::int32_t takenId, bool almostWhole, double limit) const;
    void buildChain(const Candidate& c);

    // Joint selection after the greedy pass (JointSelection.cpp): every chain
    // start of every charge, with up to kMaxLead missing leading peaks, is a
    // candidate; one is added where the joint fit of it and the distributions
    // whose peaks it shares lowers the weighted squared residual by more than
    // a cost per distribution. Then each distribution is placed again one
    // isotope step lighter or heavier by the same joint fit. A component is a
    // distribution in these fits: its model on its rows (peaks) at a scale.
    struct Component {
        std::int32_t charge;
        double mono;
        double scale;
        std::int32_t from, to;  // its rows in componentRows
        std::int32_t reported;  // its index in the output; -1 once dropped
        std::int32_t first, firstIso;  // its first observed peak and that peak's isotope index
    };
    struct ComponentRow {
        std::int32_t peak;  // -1: an isotope peak the model expects but the scan lacks
        double model;       // the model's value there, tallest peak 1
    };
    std::vector<Component> components;
    std::vector<ComponentRow> componentRows, candidateRows, dropRows;
    std::vector<std::int32_t> dropped;
    double lastWith = 0;  // weighted squared residual of the last joint fit with the candidate
    bool shapeExplains(std::int32_t z, double mass, double with);
    bool describe(std::int32_t z, const AveragineTable::Entry& e, const std::vector<ComponentRow>& rows, double scale,
                  FoundDistribution& d) const;
    std::vector<std::int32_t> peakHead, useNext, useComponent;  // per peak: the components with a row on it
    std::vector<std::int32_t> nearby, localKeys;
    std::vector<double> localDesign, localTarget, localWeight, localScale, localNormal, localRhs;
    std::vector<std::pair<double, std::int32_t>> jointOrder;  // (-support, chain start + charge slot)
    void selectJointly(std::size_t start, std::vector<FoundDistribution>& out);
    void componentRowsOf(std::int32_t z, const AveragineTable::Entry& e, std::int32_t first, std::int32_t firstIso,
                         std::vector<ComponentRow>& rows) const;
    double jointGain(const std::vector<ComponentRow>& extra, double extraScale = 0);
    double jointSwap(const std::vector<ComponentRow>& shifted);
    std::size_t buildLocal(const std::vector<ComponentRow>& extra, double extraScale);
    double localConstant = 0;
    std::vector<ComponentRow> shiftedAt[2];  // a distribution one isotope step lighter and heavier
    std::vector<double> bestScales;
    std::vector<std::int32_t> bestAround;
    void placeJointly(std::vector<FoundDistribution>& out);
    void rescale(const std::vector<std::int32_t>& ids, const std::vector<double>& scales);
    std::vector<double> savedScales;
    void addUse(std::int32_t peak, std::int32_t component);
    double aloneGain(const ComponentRow* from, const ComponentRow* to) const;
    std::vector<double> peakWeight;  // per peak: its weight in the joint fits
    double missingWeight = 0;        // of an isotope peak the model expects and the scan lacks
    bool higherChargeFits(const Candidate& c);
    bool otherChargeStarts(std::int32_t peak, std::int32_t z);
    void addCandidates(const std::size_t* linkedCount);
    void takeGreedily(std::vector<FoundDistribution>& out);
};
