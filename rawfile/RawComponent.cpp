/*
 * Keeps the one process-wide factory for RAW components, rejects incomplete components it hands
 * back, and reads trailer values of any kind as numbers.
 */
#include "rawfile/RawComponent.h"

#include <utility>

#include "base/TextNumbers.h"

namespace {
// Built on first call, so it can be set even during static initialization; it starts empty.
RawComponentFactory& currentFactory() {
    static RawComponentFactory factory;
    return factory;
}
}  // namespace

double trailerAsDouble(const RawTrailerValue& value) {
    switch (value.kind) {
    case RawTrailerValue::Kind::number:
        return value.number;
    case RawTrailerValue::Kind::text: {
        double number = 0;
        parseDouble(value.text, number);
        return number;
    }
    case RawTrailerValue::Kind::empty:
        break;
    }
    return 0;
}

std::int32_t trailerAsInt16(const RawTrailerValue& value) {
    double number = trailerAsDouble(value);
    // Open bounds, since the cast truncates: -32768.9 still gives -32768 and 32767.9 gives 32767,
    // but 32768.0 reads 0.
    if (!(number > -32769.0 && number < 32768.0)) return 0;  // NaN fails here too
    return std::int32_t(std::int16_t(number));
}

bool componentComplete(const RawComponent& c) {
    return c.openFile && c.closeFile && c.selectController && c.getLastScanNumber && c.getFilterText &&
           c.getTrailerValue && c.getScanHeaderValues && c.getRetentionTime && c.getMassList;
}

void setRawComponentFactory(RawComponentFactory factory) { currentFactory() = std::move(factory); }

bool createRawComponent(RawComponent& component) {
    // Operations left from an earlier component could otherwise let a partly filled one pass
    // componentComplete.
    component = RawComponent{};
    const RawComponentFactory& factory = currentFactory();
    // Calling an empty std::function would throw.
    if (!factory) return false;  // no vendor component in this build
    if (factory(component) && componentComplete(component)) return true;
    component = RawComponent{};
    return false;
}
