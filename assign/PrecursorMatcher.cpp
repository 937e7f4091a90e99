/*
 * Defines the process-wide match settings and appends annotation texts to one shared pool.
 */
#include "assign/PrecursorMatcher.h"

double exactPpm = 10.0;
double rtWindow = 0.5;
bool exactMatch = false;

TextRef PrecursorMatcher::addAnnotation(std::string_view text) {
    if (text.size() > kTokenMax) text = text.substr(0, kTokenMax);
    TextRef ref;
    // Offset in the low 56 bits, length in the top 8.
    ref.bits = std::uint64_t(annotationPool.size()) | (std::uint64_t(text.size()) << 56);
    annotationPool.append(text);
    return ref;
}
