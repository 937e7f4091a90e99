#include "assign/PrecursorMatcher.h"

double exactPpm = 10.0;
double rtWindow = 0.5;
bool exactMatch = false;

void PrecursorMatcher::readResultsFile(const char*) {}
void PrecursorMatcher::findPersistentPeptides() {}
void PrecursorMatcher::sortPeptides() {}
void PrecursorMatcher::buildMzLookup() {}
void PrecursorMatcher::findCandidates(const ScanSpectrum&) { candidates.clear(); }
void PrecursorMatcher::removeDuplicateCandidates() {}
void PrecursorMatcher::assignChargeStates(ScanSpectrum&, bool) {}
