// Joint selection of the isotope finder: candidates of every chain start and
// charge, each added where the joint fit of it with the distributions whose
// peaks it shares pays for one more distribution; then every distribution
// placed again one isotope step lighter or heavier by the same joint fit.
#include <algorithm>
#include <cmath>

#include "finder/IsotopeFinder.h"
#include "finder/JointFit.h"

namespace {

// A candidate is added where it lowers the weighted squared residual of the
// joint fit by more than this: the price of one more distribution. It is
// this many times higher where the candidate shares peaks with one of its
// charge, or of a multiple or divisor of it (whose peaks fall on its own).
constexpr double kJointCost = 25.0;
constexpr double kSameChargePrice = 2.0;
constexpr double kMultiplePrice = 3.0;
// Candidates whose chain leaves less than this many detection levels of
// unexplained intensity, whose first peak is explained (all but kLeftFloor of
// the detection level), or that alone explain less than this part of the
// cost of what is left, are not fitted jointly.
constexpr double kMinSupport = 8.0;
constexpr double kQuickShare = 1.0;
// Peaks of a chain that its support counts.
constexpr std::int32_t kSupportPeaks = 6;
// Joint fits over more distributions than this are not tried.
constexpr std::size_t kMaxNear = 12;
// A neighbour of the candidate's charge given another sulfur count must fit
// at least this much worse than the pair for the candidate to be added.
constexpr double kShapeCost = 60.0;
// The local joint fits stop where no scale moves by more than this part of the largest.
constexpr double kLocalTolerance = 1e-6;
// A distribution moves by an isotope step where the joint fit gains this;
// it is fitted jointly there only where, against what the others leave, it
// loses less than kQuickPlace.
constexpr double kQuickPlace = 10.0;
constexpr double kPlaceGain = 4.0;

}  // namespace

// The rows of a distribution of charge `z` and model `e` whose isotope peak
// `firstIso` is the peak `first`: the peaks its links reach below and above,
// every isotope peak of the model's length (a missing one a row of its own)
// and up to kTailSteps peaks past it.
void IsotopeFinder::componentRowsOf(std::int32_t z, const AveragineTable::Entry& e, std::int32_t first,
                                    std::int32_t firstIso, std::vector<ComponentRow>& rows) const {
    const std::size_t slot = std::size_t(z - options.minCharge) * mz.size();
    rows.clear();
    std::int32_t below[kMaxLead + 1] = {-1, -1, -1};
    for (std::int32_t j = firstIso - 1, p = first; j >= 0; --j) {
        p = p >= 0 ? prev[slot + std::size_t(p)] : -1;
        below[j] = p;
    }
    for (std::int32_t j = 0; j < firstIso; ++j) rows.push_back({below[j], e.relative[j]});
    for (std::int32_t j = firstIso, p = first; j < std::int32_t(AveragineTable::kIsotopes); ++j) {
        if (j >= e.length && (p < 0 || j >= e.length + kTailSteps)) break;
        rows.push_back({p, e.relative[j]});
        if (p >= 0) p = next[slot + std::size_t(p)];
    }
}

// What a model on `rows` alone, at its best scale, takes off the weighted
// squared residual of what the distributions in explainedBy leave.
double IsotopeFinder::aloneGain(const ComponentRow* from, const ComponentRow* to) const {
    double wa = 0, wy = 0;
    for (const ComponentRow* row = from; row != to; ++row) {
        const ComponentRow& r = *row;
        if (r.peak < 0) {
            wa += missingWeight * r.model * r.model;
            continue;
        }
        const std::size_t p = std::size_t(r.peak);
        const double w = peakWeight[p] * r.model;
        wa += w * r.model;
        wy += w * (height[p] - explainedBy[p]);
    }
    return wy > 0 && wa > 0 ? wy * wy / wa : 0.0;
}

void IsotopeFinder::addUse(std::int32_t peak, std::int32_t component) {
    useNext.push_back(peakHead[std::size_t(peak)]);
    useComponent.push_back(component);
    peakHead[std::size_t(peak)] = std::int32_t(useComponent.size() - 1);
}

// The joint fit of the components in `nearby` and the candidate `extra` over
// their rows, what those outside leave of each peak as its target: the
// weighted squared residual without the candidate less that with it. The
// scales with it are left in localScale (the candidate's last).
double IsotopeFinder::jointGain(const std::vector<ComponentRow>& extra, double extraScale) {
    const std::size_t k = buildLocal(extra, extraScale);
    if (k == 0) return 0;
    const double without = solveNonNegative(localNormal, localRhs, k, k - 1, localScale, kLocalTolerance);
    const double with = solveNonNegative(localNormal, localRhs, k, k, localScale, kLocalTolerance);
    lastWith = localConstant + with;
    return without - with;
}

// The joint fit of `nearby`, whose last is a component, with `shifted` (the
// same one at another monoisotopic position) in its place: the weighted
// squared residual as it is less that with `shifted`, whose scales are left
// in localScale.
double IsotopeFinder::jointSwap(const std::vector<ComponentRow>& shifted) {
    const std::size_t k = buildLocal(shifted, 0.0);
    if (k == 0) return 0;
    const double now = solveNonNegative(localNormal, localRhs, k, k - 1, localScale, kLocalTolerance);
    localScale[k - 2] = 0;
    const double moved = solveNonNegative(localNormal, localRhs, k, k - 2, localScale, kLocalTolerance);
    return now - moved;
}

// The normal equations of the joint fit of `nearby` and `extra` (at
// `extraScale` in explainedBy) over their rows; the number of columns, 0
// where one of them has no row.
std::size_t IsotopeFinder::buildLocal(const std::vector<ComponentRow>& extra, double extraScale) {
    const std::size_t k = nearby.size() + 1;
    localKeys.clear();
    std::size_t virtualRows = 0;
    auto collect = [&](const ComponentRow* b, const ComponentRow* e) {
        for (const ComponentRow* r = b; r != e; ++r) {
            if (r->peak >= 0) localKeys.push_back(r->peak);
            else ++virtualRows;
        }
    };
    for (std::int32_t c : nearby) {
        const Component& m = components[std::size_t(c)];
        collect(componentRows.data() + m.from, componentRows.data() + m.to);
    }
    collect(extra.data(), extra.data() + extra.size());
    std::sort(localKeys.begin(), localKeys.end());
    localKeys.erase(std::unique(localKeys.begin(), localKeys.end()), localKeys.end());
    const std::size_t real = localKeys.size(), rows = real + virtualRows;
    localDesign.assign(rows * k, 0.0);
    localTarget.resize(rows);
    localWeight.resize(rows);
    for (std::size_t q = 0; q < real; ++q) {
        const std::size_t p = std::size_t(localKeys[q]);
        localTarget[q] = height[p] - explainedBy[p];
        localWeight[q] = peakWeight[p];
    }
    for (std::size_t q = real; q < rows; ++q) {
        localTarget[q] = 0;
        localWeight[q] = missingWeight;
    }
    std::size_t nextVirtual = real;
    auto place = [&](const ComponentRow* b, const ComponentRow* e, std::size_t column, double scale) {
        for (const ComponentRow* r = b; r != e; ++r) {
            std::size_t q;
            if (r->peak >= 0) {
                q = std::size_t(std::lower_bound(localKeys.begin(), localKeys.end(), r->peak) - localKeys.begin());
                localTarget[q] += scale * r->model;
            } else {
                q = nextVirtual++;
            }
            localDesign[q * k + column] = r->model;
        }
    };
    localScale.resize(k);
    for (std::size_t i = 0; i + 1 < k; ++i) {
        const Component& m = components[std::size_t(nearby[i])];
        place(componentRows.data() + m.from, componentRows.data() + m.to, i, m.scale);
        localScale[i] = m.scale;
    }
    place(extra.data(), extra.data() + extra.size(), k - 1, extraScale);
    localScale[k - 1] = extraScale;
    localNormal.assign(k * k, 0.0);
    localRhs.assign(k, 0.0);
    for (std::size_t q = 0; q < rows; ++q) {
        const double* a = &localDesign[q * k];
        const double w = localWeight[q];
        for (std::size_t i = 0; i < k; ++i) {
            if (a[i] == 0) continue;
            localRhs[i] += w * a[i] * localTarget[q];
            for (std::size_t j = 0; j < k; ++j) localNormal[i * k + j] += w * a[i] * a[j];
        }
    }
    for (std::size_t i = 0; i < k; ++i)
        if (!(localNormal[i * k + i] > 0)) return 0;
    localConstant = 0;
    for (std::size_t q = 0; q < rows; ++q) localConstant += localWeight[q] * localTarget[q] * localTarget[q];
    return k;
}

// The distribution of charge `z` and model `e` on `rows` at `scale`, as its
// share of what the others leave of each peak gives it; false where it has
// no share.
bool IsotopeFinder::describe(std::int32_t z, const AveragineTable::Entry& e, const std::vector<ComponentRow>& rows,
                             double scale, FoundDistribution& d) const {
    d = FoundDistribution();
    d.charge = z;
    d.lowMz = 1e300;
    d.highMz = 0;
    d.monoSeen = false;
    double wsum = 0, msum = 0, top = -1, ya = 0, yy = 0, aa = 0;
    for (std::size_t j = 0; j < rows.size(); ++j) {
        const ComponentRow& r = rows[j];
        // The fit counts the peaks it has and those it lacks where its share
        // would be seen.
        if (r.peak < 0) {
            if (scale * r.model > detection) aa += r.model * r.model;
            continue;
        }
        const std::size_t p = std::size_t(r.peak);
        const double y = std::max(0.0, height[p] - explainedBy[p]);
        if (y <= 0 && scale * r.model <= detection) continue;
        const double share = std::min(y, scale * r.model);
        ya += y * r.model;
        yy += y * y;
        aa += r.model * r.model;
        if (share <= 0) continue;
        wsum += share;
        msum += share * (mz[p] - double(e.offset[j]) / z);
        if (share > top) {
            top = share;
            d.baseMz = mz[p];
        }
        if (j == 0) d.monoSeen = true;
        d.lowMz = std::min(d.lowMz, mz[p]);
        d.highMz = std::max(d.highMz, mz[p]);
        ++d.peaks;
    }
    if (!(wsum > 0)) return false;
    d.monoMass = (msum / wsum - kProtonMass) * z;
    d.intensity = wsum;
    d.score = std::min(1.0, yy > 0 ? ya / std::sqrt(yy * aa) : 0.0);
    return true;
}

// True where a neighbour of charge `z` one to three isotope steps from the
// candidate at `mass` (whose joint fit left `with`), fitted with the model
// of another sulfur count and without the candidate, leaves less than
// kShapeCost more: the candidate would only mend that neighbour's shape.
// Uses the candidate's rows in candidateRows and its neighbours in `nearby`.
bool IsotopeFinder::shapeExplains(std::int32_t z, double mass, double with) {
    const std::vector<std::int32_t> around = nearby;
    const std::vector<ComponentRow> rows = candidateRows;
    bool explains = false;
    for (std::size_t i = 0; i < around.size() && !explains; ++i) {
        const Component m = components[std::size_t(around[i])];
        const double gap = std::fabs(m.mono - mass);
        if (m.charge != z || gap < 0.5 * kCarbon13Step || gap > 3.5 * kCarbon13Step) continue;
        // Its share out of the targets while another model stands in for it.
        for (std::int32_t q = m.from; q < m.to; ++q) {
            const ComponentRow& r = componentRows[std::size_t(q)];
            if (r.peak >= 0) explainedBy[std::size_t(r.peak)] -= m.scale * r.model;
        }
        for (int v = 1; v <= AveragineTable::kSulfurVariants && !explains; ++v) {
            componentRowsOf(z, table->at(m.mono, v), m.first, m.firstIso, dropRows);
            const std::int32_t temp = std::int32_t(components.size());
            components.push_back({z, m.mono, 0.0, std::int32_t(componentRows.size()),
                                  std::int32_t(componentRows.size() + dropRows.size()), -1, m.first, m.firstIso});
            componentRows.insert(componentRows.end(), dropRows.begin(), dropRows.end());
            nearby = around;
            nearby[i] = temp;
            const double gain = jointGain(rows);
            const double alone = lastWith + gain;
            if (alone - with < kShapeCost) explains = true;
            componentRows.resize(componentRows.size() - dropRows.size());
            components.pop_back();
        }
        for (std::int32_t q = m.from; q < m.to; ++q) {
            const ComponentRow& r = componentRows[std::size_t(q)];
            if (r.peak >= 0) explainedBy[std::size_t(r.peak)] += m.scale * r.model;
        }
    }
    nearby = around;
    candidateRows = rows;
    return explains;
}

// Each distribution is tried one isotope step lighter and heavier, fitted
// again together with those whose peaks it shares at either position, and
// moved where that lowers the weighted squared residual by more than
// kPlaceGain.
void IsotopeFinder::placeJointly(std::vector<FoundDistribution>& out) {
    const std::size_t n = mz.size();
    const std::size_t count = components.size();
    FoundDistribution d;
    for (std::size_t c = 0; c < count; ++c) {
        const Component m = components[c];
        if (m.reported < 0 || !(m.scale > 0)) continue;
                const std::int32_t z = m.charge;
        const std::size_t slot = std::size_t(z - options.minCharge) * n;
        double bestGain = kPlaceGain;
        std::int32_t bestShift = 0, bestFirst = -1, bestIso = 0;
        for (std::int32_t q = m.from; q < m.to; ++q) {
            const ComponentRow& r = componentRows[std::size_t(q)];
            if (r.peak >= 0) explainedBy[std::size_t(r.peak)] -= m.scale * r.model;
        }
        const double ownGain = aloneGain(componentRows.data() + m.from, componentRows.data() + m.to);
        double quick[2] = {-1e300, -1e300};
        std::int32_t firsts[2] = {-1, -1}, isos[2] = {0, 0};
        bool worth = false;
        for (std::int32_t shift = -1; shift <= 1; shift += 2) {
            const double mono = m.mono + shift * kCarbon13Step;
            if (mono <= 0) continue;
            std::int32_t first = m.first, firstIso = m.firstIso - shift;
            if (firstIso > kMaxLead) continue;
            if (firstIso < 0) {
                first = next[slot + std::size_t(first)];
                firstIso = 0;
                if (first < 0) continue;
            }
            std::vector<ComponentRow>& rows = shiftedAt[(shift + 1) / 2];
            componentRowsOf(z, table->at(mono), first, firstIso, rows);
            quick[(shift + 1) / 2] = aloneGain(rows.data(), rows.data() + rows.size()) - ownGain;
            firsts[(shift + 1) / 2] = first;
            isos[(shift + 1) / 2] = firstIso;
            worth = worth || quick[(shift + 1) / 2] >= -kQuickPlace;
        }
        // Where another sulfur count fits its peaks better in place, the
        // averagine model's misfit is no reason to move it.
        if (worth) {
            double variantGain = ownGain;
            for (int v = 1; v <= AveragineTable::kSulfurVariants; ++v) {
                componentRowsOf(z, table->at(m.mono, v), m.first, m.firstIso, dropRows);
                variantGain = std::max(variantGain, aloneGain(dropRows.data(), dropRows.data() + dropRows.size()));
            }
            for (double& g : quick) g -= variantGain - ownGain;
        }
        for (std::int32_t q = m.from; q < m.to; ++q) {
            const ComponentRow& r = componentRows[std::size_t(q)];
            if (r.peak >= 0) explainedBy[std::size_t(r.peak)] += m.scale * r.model;
        }
        for (std::int32_t shift = -1; shift <= 1; shift += 2) {
            if (quick[(shift + 1) / 2] < -kQuickPlace) continue;
            const double mono = m.mono + shift * kCarbon13Step;
            const std::int32_t first = firsts[(shift + 1) / 2], firstIso = isos[(shift + 1) / 2];
            const std::vector<ComponentRow>& shiftedRows = shiftedAt[(shift + 1) / 2];
            nearby.clear();
            bool duplicate = false;
            auto gather = [&](const ComponentRow* b, const ComponentRow* e) {
                for (const ComponentRow* r = b; r != e; ++r) {
                    if (r->peak < 0) continue;
                    for (std::int32_t u = peakHead[std::size_t(r->peak)]; u >= 0; u = useNext[std::size_t(u)]) {
                        const std::int32_t o = useComponent[std::size_t(u)];
                        const Component& other = components[std::size_t(o)];
                        if (std::size_t(o) == c || other.reported < 0) continue;
                        if (other.charge == z && std::fabs(other.mono - mono) < 0.5 * kCarbon13Step) duplicate = true;
                        nearby.push_back(o);
                    }
                }
            };
            gather(componentRows.data() + m.from, componentRows.data() + m.to);
            gather(shiftedRows.data(), shiftedRows.data() + shiftedRows.size());
            if (duplicate) continue;
            std::sort(nearby.begin(), nearby.end());
            nearby.erase(std::unique(nearby.begin(), nearby.end()), nearby.end());
            if (nearby.size() >= kMaxNear) continue;
            nearby.push_back(std::int32_t(c));
            const double gain = jointSwap(shiftedRows);
            if (!(gain > bestGain)) continue;
            bestGain = gain;
            bestShift = shift;
            bestFirst = first;
            bestIso = firstIso;
            bestScales = localScale;
            bestAround = nearby;
        }
        if (bestShift == 0) continue;
        // Move it: the neighbours at their new scales, its own rows again.
        const double mono = m.mono + bestShift * kCarbon13Step;
        const AveragineTable::Entry& e = table->at(mono);
        const std::vector<ComponentRow>& shiftedRows = shiftedAt[(bestShift + 1) / 2];
        const double scale = bestScales.back();
        bestAround.pop_back();  // itself
        savedScales.clear();
        for (std::int32_t o : bestAround) savedScales.push_back(components[std::size_t(o)].scale);
        rescale(bestAround, bestScales);
        for (std::int32_t q = m.from; q < m.to; ++q) {
            const ComponentRow& r = componentRows[std::size_t(q)];
            if (r.peak >= 0) explainedBy[std::size_t(r.peak)] -= m.scale * r.model;
        }
        // Where it would fit too poorly there, it stays as it was.
        if (!describe(z, e, shiftedRows, scale, d) || d.peaks < 2 || d.score < options.minScore) {
            rescale(bestAround, savedScales);
            for (std::int32_t q = m.from; q < m.to; ++q) {
                const ComponentRow& r = componentRows[std::size_t(q)];
                if (r.peak >= 0) explainedBy[std::size_t(r.peak)] += m.scale * r.model;
            }
            continue;
        }
        d.score = std::min(d.score, out[std::size_t(m.reported)].score);
        out[std::size_t(m.reported)] = d;
        Component& moved = components[c];
        moved.mono = d.monoMass;
        moved.first = bestFirst;
        moved.firstIso = bestIso;
        moved.scale = scale;
        moved.from = std::int32_t(componentRows.size());
        for (const ComponentRow& r : shiftedRows) {
            componentRows.push_back(r);
            if (r.peak < 0) continue;
            addUse(r.peak, std::int32_t(c));
            explainedBy[std::size_t(r.peak)] += scale * r.model;
        }
        moved.to = std::int32_t(componentRows.size());
    }
}

// Sets the scales of the components `ids` to the first of `scales`, and
// explainedBy with them.
void IsotopeFinder::rescale(const std::vector<std::int32_t>& ids, const std::vector<double>& scales) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
        Component& o = components[std::size_t(ids[i])];
        for (std::int32_t q = o.from; q < o.to; ++q) {
            const ComponentRow& r = componentRows[std::size_t(q)];
            if (r.peak >= 0) explainedBy[std::size_t(r.peak)] += (scales[i] - o.scale) * r.model;
        }
        o.scale = scales[i];
    }
}

void IsotopeFinder::selectJointly(std::size_t start, std::vector<FoundDistribution>& out) {
    const std::size_t n = mz.size();
    components.clear();
    componentRows.clear();
    useNext.clear();
    useComponent.clear();
    peakHead.assign(n, -1);
    explainedBy.assign(n, 0.0);
    dropped.clear();
    // Weights of the joint fits: a part of a peak's height, a part of the
    // detection level for faint peaks and for peaks a model lacks.
    const double floor = kDetectionSpread * detection;
    missingWeight = 1 / (floor * floor);
    peakWeight.resize(n);
    for (std::size_t p = 0; p < n; ++p)
        peakWeight[p] = 1 / (kRelativeSpread * kRelativeSpread * height[p] * height[p] + floor * floor);
    auto addComponent = [&](std::int32_t z, double mono, double scale, const std::vector<ComponentRow>& rows,
                            std::size_t index, std::int32_t first, std::int32_t firstIso) {
        const std::int32_t id = std::int32_t(components.size());
        components.push_back({z, mono, scale, std::int32_t(componentRows.size()),
                              std::int32_t(componentRows.size() + rows.size()), std::int32_t(index), first,
                              firstIso});
        for (const ComponentRow& r : rows) {
            componentRows.push_back(r);
            if (r.peak < 0) continue;
            addUse(r.peak, id);
            explainedBy[std::size_t(r.peak)] += scale * r.model;
        }
    };
    for (std::size_t r = start; r < out.size(); ++r) {
        const FoundDistribution& d = out[r];
        const auto at = std::lower_bound(mz.begin(), mz.end(), d.lowMz);
        if (at == mz.end() || *at != d.lowMz) continue;
        const AveragineTable::Entry& e = table->at(d.monoMass);
        const double iso = std::round(((d.lowMz - kProtonMass) * d.charge - d.monoMass) / kCarbon13Step);
        const std::int32_t firstIso = std::int32_t(std::clamp(iso, 0.0, double(kMaxLead)));
        componentRowsOf(d.charge, e, std::int32_t(at - mz.begin()), firstIso, candidateRows);
        double sum = 0;
        for (const ComponentRow& row : candidateRows)
            if (row.peak >= 0) sum += row.model;
        addComponent(d.charge, d.monoMass, sum > 0 ? d.intensity / sum : 0.0, candidateRows, r,
                     std::int32_t(at - mz.begin()), firstIso);
    }

    // Candidates: chain starts long enough, by the unexplained intensity of
    // their chain, largest first.
    jointOrder.clear();
    for (std::int32_t z = options.minCharge; z <= options.maxCharge; ++z) {
        const std::size_t slot = std::size_t(z - options.minCharge) * n;
        for (std::size_t e = 0; e < linkedCounts[z - options.minCharge]; ++e) {
            const std::size_t i = std::size_t(linked[slot + e]);
            double support = 0;
            std::int32_t length = 0;
            for (std::int32_t p = std::int32_t(i); p >= 0 && length < kSupportPeaks; p = next[slot + std::size_t(p)]) {
                support += std::max(0.0, height[std::size_t(p)] - explainedBy[std::size_t(p)]);
                ++length;
            }
            if (length < options.minPeaks || support < kMinSupport * detection) continue;
            if (height[i] - explainedBy[i] < kLeftFloor * detection) continue;
            jointOrder.emplace_back(-support, std::int32_t(slot + i));
        }
    }
    std::sort(jointOrder.begin(), jointOrder.end());

    std::vector<ComponentRow> best;
    std::vector<double> bestScale;
    std::vector<std::int32_t> bestNear;
    for (const auto& [negSupport, key] : jointOrder) {
        const std::int32_t z = options.minCharge + key / std::int32_t(n);
        const std::int32_t first = key % std::int32_t(n);
        const double firstMass = (mz[std::size_t(first)] - kProtonMass) * z;
        double bestGain = kJointCost;
        best.clear();
        const AveragineTable::Entry* bestEntry = nullptr;
        std::int32_t bestLead = 0;
        for (std::int32_t lead = 0; lead <= kMaxLead; ++lead) {
            const double mass = firstMass - lead * kCarbon13Step;
            if (mass <= 0) break;
            const AveragineTable::Entry& e = table->at(mass);
            if (lead > e.apex) break;
            bool duplicate = false;
            for (std::int32_t u = peakHead[std::size_t(first)]; u >= 0; u = useNext[std::size_t(u)]) {
                const Component& m = components[std::size_t(useComponent[std::size_t(u)])];
                if (m.reported >= 0 && m.charge == z && std::fabs(m.mono - mass) < 0.5 * kCarbon13Step) duplicate = true;
            }
            if (duplicate) continue;
            componentRowsOf(z, e, first, lead, candidateRows);
            if (aloneGain(candidateRows.data(), candidateRows.data() + candidateRows.size()) < kQuickShare * kJointCost)
                continue;
            nearby.clear();
            for (const ComponentRow& r : candidateRows) {
                if (r.peak < 0) continue;
                for (std::int32_t u = peakHead[std::size_t(r.peak)]; u >= 0; u = useNext[std::size_t(u)])
                    if (components[std::size_t(useComponent[std::size_t(u)])].reported >= 0)
                        nearby.push_back(useComponent[std::size_t(u)]);
            }
            std::sort(nearby.begin(), nearby.end());
            nearby.erase(std::unique(nearby.begin(), nearby.end()), nearby.end());
            if (nearby.size() > kMaxNear) continue;
            const double gain = jointGain(candidateRows);
            double price = 1;
            for (std::int32_t c : nearby) {
                const std::int32_t o = components[std::size_t(c)].charge;
                if (o == z) price = std::max(price, kSameChargePrice);
                else if (o % z == 0 || z % o == 0) price = std::max(price, kMultiplePrice);
            }
            if (!(gain > bestGain * price)) continue;
            // What it is fitted to must look like it and show enough peaks.
            const double sc = localScale.back();
            double ya = 0, yy = 0, aa = 0;
            std::int32_t seen = 0;
            for (const ComponentRow& r : candidateRows) {
                const double share = sc * r.model;
                if (r.peak < 0) {
                    if (share > detection) aa += r.model * r.model;
                    continue;
                }
                double others = explainedBy[std::size_t(r.peak)];
                for (std::size_t i = 0; i < nearby.size(); ++i) {
                    const Component& m = components[std::size_t(nearby[i])];
                    for (std::int32_t q = m.from; q < m.to; ++q)
                        if (componentRows[std::size_t(q)].peak == r.peak)
                            others += (localScale[i] - m.scale) * componentRows[std::size_t(q)].model;
                }
                const double y = std::max(0.0, height[std::size_t(r.peak)] - others);
                if (y <= 0 && share <= detection) continue;
                ya += y * r.model;
                yy += y * y;
                aa += r.model * r.model;
                if (y > 0 && share > kLeftFloor * detection) ++seen;
            }
            if (seen < options.minPeaks || !(yy > 0) || ya / std::sqrt(yy * aa) < options.minScore) continue;
            if (shapeExplains(z, mass, lastWith)) continue;
            bestGain = gain / price;
            best = candidateRows;
            bestScale = localScale;
            bestNear = nearby;
            bestEntry = &e;
            bestLead = lead;
        }
        if (best.empty()) continue;
        // Take it: the scales of the joint fit, and the distribution as its
        // share of its peaks gives it (unless that fits too poorly after all).
        savedScales.clear();
        for (std::int32_t c : bestNear) savedScales.push_back(components[std::size_t(c)].scale);
        rescale(bestNear, bestScale);
        const double sc = bestScale.back();
        FoundDistribution d;
        if (!describe(z, *bestEntry, best, sc, d) || d.score < options.minScore) {
            rescale(bestNear, savedScales);
            continue;
        }
        addComponent(z, d.monoMass, sc, best, out.size(), first, bestLead);
        out.push_back(d);
        // Those it was fitted with that the rest now make up for are dropped,
        // the one with the least evidence first.
        bestNear.push_back(std::int32_t(components.size() - 1));
        for (;;) {
            std::int32_t weakest = -1;
            double least = kMinEvidence;
            for (std::int32_t c : bestNear) {
                const Component& m = components[std::size_t(c)];
                if (m.reported < 0 || !(m.scale > 0)) continue;
                nearby.clear();
                for (std::int32_t o : bestNear)
                    if (o != c && components[std::size_t(o)].reported >= 0) nearby.push_back(o);
                dropRows.assign(componentRows.begin() + m.from, componentRows.begin() + m.to);
                const double evidence = jointGain(dropRows, m.scale);
                if (evidence < least) {
                    least = evidence;
                    weakest = c;
                }
            }
            if (weakest < 0) break;
            Component& w = components[std::size_t(weakest)];
            for (std::int32_t q = w.from; q < w.to; ++q) {
                const ComponentRow& r = componentRows[std::size_t(q)];
                if (r.peak >= 0) explainedBy[std::size_t(r.peak)] -= w.scale * r.model;
            }
            dropped.push_back(w.reported);
            w.reported = -1;
            w.scale = 0;
        }
    }
    placeJointly(out);
    if (dropped.empty()) return;
    std::sort(dropped.begin(), dropped.end());
    std::size_t w = start, k = 0;
    for (std::size_t i = start; i < out.size(); ++i) {
        if (k < dropped.size() && std::size_t(dropped[k]) == i) {
            ++k;
            continue;
        }
        out[w++] = out[i];
    }
    out.resize(w);
}
