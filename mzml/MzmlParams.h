#pragma once
// Parameter contexts of the mzML reader: which element a child or cvParam
// belongs to, and what each known term sets in the spectrum being read,
// directly or through a referenceable param group.

#include <cstdint>
#include <string>
#include <string_view>

#include "mzml/MzmlInput.h"
#include "mzml/MzmlSpectrum.h"

// The context of a child element `name` of an element of context `parent`
// (counting scans, precursors and selected ions: only the first is read).
Ctx childContext(SpectrumState& st, Ctx parent, std::string_view name);
// Applies one term, read in context `ctx`, to the spectrum.
void applyParam(SpectrumState& st, Ctx ctx, std::uint32_t acc, std::string_view value, std::uint32_t unit,
                std::string_view name);
// Applies the terms of the param group a referenceableParamGroupRef names;
// an unknown group is a problem of the spectrum. `scratch` holds the ref.
void applyGroup(const MzmlInput& r, SpectrumState& st, Ctx ctx, std::string_view attributes, std::string& scratch);
