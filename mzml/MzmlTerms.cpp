#include "mzml/MzmlTerms.h"

#include "mzml/XmlScanner.h"

std::uint32_t accessionCode(std::string_view a) {
    std::uint32_t base;
    if (a.size() >= 4 && a.substr(0, 3) == "MS:") base = kMsTerm;
    else if (a.size() >= 4 && a.substr(0, 3) == "UO:") base = kUoTerm;
    else return 0;
    std::uint32_t n = 0;
    for (std::size_t i = 3; i < a.size(); ++i) {
        char c = a[i];
        if (c < '0' || c > '9' || i >= 11) return 0;
        n = n * 10 + std::uint32_t(c - '0');
    }
    return base + n;
}

double timeFactor(std::uint32_t unit, bool& known) {
    known = true;
    switch (unit) {
    case 0:
    case kSecond:
    case kOldSecond: return 1;
    case kMinute:
    case kOldMinute: return 60;
    case kHour: return 3600;
    case kMillisecond: return 0.001;
    default: known = false; return 1;
    }
}

CvParamView readCvParam(std::string_view attributes) {
    CvParamView p;
    std::string_view name, value;
    while (nextXmlAttribute(attributes, name, value)) {
        if (name == "accession") p.accession = accessionCode(value);
        else if (name == "value") p.value = value;
        else if (name == "unitAccession") p.unit = accessionCode(value);
        else if (name == "name") p.name = value;
    }
    return p;
}
