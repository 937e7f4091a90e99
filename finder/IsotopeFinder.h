#pragma once
// Finds peptide isotope distributions in one centroided MS1 scan.
//
// Every peak, for every charge, is linked to the peak one isotope step above
// it. A candidate is a charge and the first observed peak of a chain of such
// links; it is fitted to the averagine distribution of its mass, with up to
// two leading isotope peaks allowed to be missing (heavy peptides whose
// monoisotopic peak is small or below the detection level). Candidates are
// taken greedily, the one explaining the most intensity first; a taken
// distribution subtracts its fitted share from its peaks, so that a peak two
// distributions share stays available to the second with what is left of it.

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
    bool higherChargeFits(const Candidate& c);
    bool otherChargeStarts(std::int32_t peak, std::int32_t z);
    void addCandidates(const std::size_t* linkedCount);
    void takeGreedily(std::vector<FoundDistribution>& out);
};
