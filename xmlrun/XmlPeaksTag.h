#pragma once
// The array settings of an mzXML <peaks> tag. The scan's header walk meets
// the first tag and keeps what it says, so that the peak reader need not
// read it again; the peak reader reads the rest.

#include <cstdint>
#include <string_view>

#include "xmlrun/XmlTags.h"

enum class PeaksContent : std::uint8_t { pairs, ruler, mz, intensity };

// The values of the first attributes whose names end with each setting's
// name; views into the tag text.
struct PeaksTagAttributes {
    std::string_view precision, byteOrder, contentType, compressionType;
    bool havePrecision = false, haveByteOrder = false, haveContentType = false, haveCompression = false;
};

// Takes `a` for the first setting its name ends with that has none yet.
void notePeaksAttribute(const XmlAttribute& a, PeaksTagAttributes& p);

enum class PeaksTagStatus { ok, badContent, badCompression };

// What the attributes say. `precision` is the value given (left alone when
// none is: the previous array's holds); the byte order is network unless one
// not beginning with "network" is given; a contentType holding none of
// "m/z-int", "m/z ruler", "m/z", "intensity" is badContent; a
// compressionType holding neither "zlib" nor "none" is badCompression.
PeaksTagStatus readPeaksSettings(const PeaksTagAttributes& p, std::int32_t& precision, bool& bigEndian,
                                 PeaksContent& content, bool& zlib);

// The first <peaks> tag of a scan as the header walk read it.
struct PeaksTagSettings {
    bool known = false;          // read, with a supported content, compression and precision
    std::int32_t precision = 0;  // 0: not given
    bool bigEndian = true;
    PeaksContent content = PeaksContent::pairs;
    bool zlib = false;
    bool selfClosing = false;
    std::int64_t end = -1;  // just past the tag
};

// `settings` from the attributes of the tag that ends at `end`.
void keepPeaksSettings(const PeaksTagAttributes& p, const XmlTag& tag, PeaksTagSettings& settings);
