/*
 * Turns the terms of a spectrum into fields of its state, with the element a term stands in
 * deciding its meaning. `childContext` maps a nested element to a context, and `applyParam` then
 * switches on that context and the accession. Terms from a param group go through the same
 * function as direct ones, so the two act alike. Contexts that are not handled absorb their
 * content without effect.
 */
#include "mzml/MzmlParams.h"

#include "mzml/MzmlTerms.h"
#include "base/TextNumbers.h"

namespace {

bool parseNumber(std::string_view raw, double& value) {
    return parseDouble(raw, value) > 0;
}

// A linear search; with duplicate ids the first group wins.
const MzmlParamGroup* findGroup(const MzmlInput& r, std::string_view id) {
    for (const MzmlParamGroup& g : r.groups)
        if (g.id == id) return &g;
    return nullptr;
}

bool isCompressionName(std::string_view name) { return name.find("compression") != std::string_view::npos; }

}  // namespace

// A number that does not parse leaves its field as it was, and a later readable term of the same
// kind replaces an earlier value. The activation flags differ, as they add up.
void applyParam(SpectrumState& st, Ctx ctx, std::uint32_t acc, std::string_view value, std::uint32_t unit,
                std::string_view name) {
    double v = 0;
    switch (ctx) {
    case Ctx::spectrum:
    case Ctx::description:
        if (acc == kMsLevel) {
            std::int32_t level = 0;
            // The MS level must use up the whole value: "2" is taken, while "2.5" is kept as the
            // bad level because it is not wholly an integer.
            if (parseInt32(value, level) > 0 && parseInt32(value, level) == value.size()) {
                st.msLevel = level;
                st.haveMsLevel = true;
            } else if (st.badMsLevel.empty()) {
                // Only the first bad text is kept, cut to 40 characters for the message. A later
                // good level does not erase it, so the reader still passes the spectrum over.
                st.badMsLevel = std::string(value.substr(0, 40));
            }
        } else if (acc == kMs1Spectrum) {
            st.ms1Type = true;
        } else if (acc == kProfileSpectrum) {
            st.profile = true;
        } else if (acc == kBasePeakMz && parseNumber(value, v)) {
            st.basePeakMz = v;
        } else if (acc == kBasePeakIntensity && parseNumber(value, v)) {
            st.basePeakIntensity = v;
        } else if (acc == kTotalIonCurrent && parseNumber(value, v)) {
            st.totalIonCurrent = v;
        }
        break;
    case Ctx::scan:
        if (acc == kScanStartTime && parseNumber(value, v)) {
            bool known;
            double f = timeFactor(unit, known);
            // The time is still stored, but a noted problem makes the reader deliver the spectrum
            // without peaks.
            if (!known) noteProblem(st, "scan start time has an unknown unit");
            st.retentionTime = v * f;
        } else if (acc == kIonInjectionTime && parseNumber(value, v)) {
            // Seconds become milliseconds, so 0.05 becomes 50; with another unit the number is
            // taken as it stands.
            st.ionInjectionTime = unit == kSecond ? v * 1000 : v;
        }
        break;
    case Ctx::isolationWindow:
        if (acc == kIsolationTarget && parseNumber(value, v)) {
            st.targetMz = v;
            st.haveTargetMz = true;
        } else if (acc == msTerm(1000828) && parseNumber(value, v)) {
            st.isolationLower = v;
        } else if (acc == msTerm(1000829) && parseNumber(value, v)) {
            st.isolationUpper = v;
        }
        break;
    case Ctx::selectedIon:
        if (acc == kSelectedIonMz && parseNumber(value, v)) {
            st.selectedMz = v;
            st.haveSelectedMz = true;
        } else if (acc == kMzTerm && parseNumber(value, v)) {
            // Kept apart from the selected ion m/z, which takes precedence over it when the record
            // is filled.
            st.oldStyleMz = v;
            st.haveOldStyleMz = true;
        } else if (acc == kChargeState) {
            std::int32_t z = 0;
            if (parseInt32(value, z) > 0) st.charge = z;
        } else if (acc == msTerm(1000042) && parseNumber(value, v)) {
            st.precursorIntensity = v;
        }
        break;
    case Ctx::activation:
        // Flags are combined, since one activation can name several methods; `fillRecord` picks
        // one by rank.
        switch (acc) {
        case msTerm(1000133):
        case msTerm(1002472):
        case msTerm(1000433): st.dissociation |= kCid; break;
        case msTerm(1000422):
        case msTerm(1002481): st.dissociation |= kHcd; break;
        case msTerm(1000598):
        case msTerm(1002631): st.dissociation |= kEtd; break;
        case msTerm(1000250): st.dissociation |= kEcd; break;
        case msTerm(1000599): st.dissociation |= kPqd; break;
        default: break;
        }
        break;
    case Ctx::array: {
        ArrayState& a = st.array;
        switch (acc) {
        case kMzArray: a.kind = ArrayKind::mz; break;
        case kIntensityArray: a.kind = ArrayKind::intensity; break;
        case kFloat32:
        case kFloat64:
        case kInt32:
        case kInt64:
        case kFloat16:
        case kAsciiString: a.dataType = acc; break;
        // Listed so that it does not reach the default branch, where a name containing
        // "compression" marks the array as unreadable. It does not undo a zlib term.
        case kNoCompression: break;
        case kZlib: a.zlib = true; break;
        // The count keeps repeated Numpress terms detectable, as the field holds only the last.
        case kNumpressLinear: a.numpress = Numpress::linear; ++a.numpressTerms; break;
        case kNumpressPic: a.numpress = Numpress::pic; ++a.numpressTerms; break;
        case kNumpressSlof: a.numpress = Numpress::slof; ++a.numpressTerms; break;
        case kNumpressLinearZlib: a.numpress = Numpress::linear; a.zlib = true; ++a.numpressTerms; break;
        case kNumpressPicZlib: a.numpress = Numpress::pic; a.zlib = true; ++a.numpressTerms; break;
        case kNumpressSlofZlib: a.numpress = Numpress::slof; a.zlib = true; ++a.numpressTerms; break;
        default:
            // A compression this reader does not know (newer vocabularies add
            // some) makes the array unreadable; other unknown terms are notes.
            if (isCompressionName(name) && a.unknownCompression == 0) {
                // Zero means none seen yet, so the first unknown compression is the one kept.
                a.unknownCompression = acc;
                a.unknownName.assign(name);
            }
            break;
        }
        break;
    }
    default: break;
    }
}

void applyGroup(const MzmlInput& r, SpectrumState& st, Ctx ctx, std::string_view attributes, std::string& scratch) {
    if (!mzmlAttribute(attributes, "ref", scratch)) return;
    const MzmlParamGroup* g = findGroup(r, scratch);
    if (!g) {
        noteProblem(st, "it refers to the unknown param group \"" + scratch + "\"");
        return;
    }
    // The context is that of the referring element, so one group can serve different contexts.
    for (const MzmlParam& p : g->params) applyParam(st, ctx, p.accession, p.value, p.unit, p.name);
}

// The context of a child element `name` of an element of context `parent`.
Ctx childContext(SpectrumState& st, Ctx parent, std::string_view name) {
    switch (parent) {
    case Ctx::spectrum:
        if (name == "scanList") return Ctx::scanList;
        if (name == "precursorList") return Ctx::precursorList;
        if (name == "binaryDataArrayList") return Ctx::arrayList;
        if (name == "spectrumDescription") return Ctx::description;
        return Ctx::other;
    case Ctx::description:
        // This count is shared with the scans of a scanList, so one scan in all is read. A second
        // gets `other`, whose children are `other` too, and cannot overwrite the first one's
        // values.
        if (name == "scan") return ++st.scans == 1 ? Ctx::scan : Ctx::other;
        if (name == "scanList") return Ctx::scanList;
        if (name == "precursorList") return Ctx::precursorList;
        return Ctx::other;
    case Ctx::scanList:
        if (name == "scan") return ++st.scans == 1 ? Ctx::scan : Ctx::other;
        return Ctx::other;
    case Ctx::precursorList:
        if (name == "precursor") return ++st.precursors == 1 ? Ctx::precursor : Ctx::other;
        return Ctx::other;
    case Ctx::precursor:
        if (name == "isolationWindow") return Ctx::isolationWindow;
        if (name == "selectedIonList") return Ctx::selectedIonList;
        if (name == "activation") return Ctx::activation;
        return Ctx::other;
    case Ctx::selectedIonList:
        if (name == "selectedIon") return ++st.selectedIons == 1 ? Ctx::selectedIon : Ctx::other;
        return Ctx::other;
    case Ctx::arrayList:
        if (name == "binaryDataArray") return Ctx::array;
        return Ctx::other;
    case Ctx::array:
        if (name == "binary") return Ctx::binary;
        return Ctx::other;
    default: return Ctx::other;
    }
}
