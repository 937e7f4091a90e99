// Reading the QV results file: one S line per MS1 scan, followed by one line
// per isotope distribution found in it (type character P or anything but S).
// The file may be gzip-compressed (told by its first bytes, whatever its name).
//
// The reader is line based. Fields are runs of non-white-space characters;
// fields after the last one of a line's layout are ignored. A line that lacks
// a field, or has text where a number belongs (a number must be the whole
// field), is skipped with a message line.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include <cerrno>

#include "assign/PersistenceWalk.h"
#include "assign/PrecursorMatcher.h"
#include "base/ByteSource.h"
#include "base/TextNumbers.h"

namespace {

constexpr const char* kProblemReading = "Problem reading file.\n";
constexpr const char* kSkippedLine = "Skipped malformed line %llu of the QV results file.\n";
constexpr const char* kSkippedMore = "Skipped %llu more malformed lines of the QV results file.\n";
constexpr unsigned long long kMalformedShown = 10;

// Lines up to this length are parsed where they lie in the read buffer.
constexpr std::size_t kBufferSize = std::size_t(1) << 22;
// A longer line is first condensed: its first kLongLineFields fields, each cut
// to kLongFieldKeep characters, joined by single blanks. A field that was cut
// gets a NUL appended, so that it can no longer read as a number; text fields
// are cut far shorter anyway. No layout uses more than 10 fields.
constexpr int kLongLineFields = 16;
constexpr std::size_t kLongFieldKeep = 4096;

// Bytes at the start of the file that are checked for signs of another kind
// of file before any line is read.
constexpr std::size_t kSniffSize = 4096;

// Hands out the lines of a file without their '\n', in bounded memory.
struct LineReader {
    ByteSource* file = nullptr;
    // One more byte than is read, for the '\n' that follows a last line
    // without one, so that every line handed out is followed in memory by a
    // line end or (condensed) a NUL, and then kReadAhead bytes that the
    // number reading may look at.
    std::unique_ptr<char[]> bytes{new char[kBufferSize + 1 + kReadAhead]()};
    char* buffer = bytes.get();
    std::size_t begin = 0;  // unread bytes are [begin, end)
    std::size_t end = 0;
    bool atEof = false;
    bool failed = false;   // a read error; no further lines
    int readErrno = 0;     // errno of the failed read, 0 for damaged gzip data
    std::string condensed;  // the last over-long line, condensed

    // False when no line is left; `failed` tells a read error from the end.
    bool next(std::string_view& line);
    bool fill();  // reads more bytes after `end`; false at the end or on error
    // The bytes read so far and not yet handed out.
    std::string_view unread() const { return std::string_view(buffer + begin, end - begin); }

  private:
    void condenseLongLine(std::string_view& line);
};

bool LineReader::fill() {
    if (atEof) return false;
    std::size_t n = readByteSource(*file, reinterpret_cast<std::uint8_t*>(buffer + end), kBufferSize - end);
    end += n;
    if (n == 0) {
        if (file->status != InputStatus::end) {
            failed = true;
            readErrno = file->status == InputStatus::readError ? (errno ? errno : EIO) : 0;
        }
        atEof = true;
        return false;
    }
    return true;
}

bool LineReader::next(std::string_view& line) {
    for (;;) {
        if (failed) return false;
        const char* base = buffer;
        if (const void* nl = std::memchr(base + begin, '\n', end - begin)) {
            std::size_t stop = std::size_t(static_cast<const char*>(nl) - base);
            line = std::string_view(base + begin, stop - begin);
            begin = stop + 1;
            return true;
        }
        if (atEof) {
            if (begin == end) return false;
            line = std::string_view(base + begin, end - begin);
            buffer[end] = '\n';
            begin = end;
            return true;
        }
        if (begin > 0) {
            std::memmove(buffer, base + begin, end - begin);
            end -= begin;
            begin = 0;
        }
        if (end == kBufferSize) {
            condenseLongLine(line);
            return !failed;
        }
        fill();
    }
}

// The buffer is full with the start of a line that has no '\n' yet.
void LineReader::condenseLongLine(std::string_view& line) {
    condensed.clear();
    int fields = 0;
    bool inField = false;
    std::size_t fieldLength = 0;
    for (;;) {
        const char* p = buffer + begin;
        const char* stop = static_cast<const char*>(std::memchr(p, '\n', end - begin));
        const char* last = stop ? stop : buffer + end;
        for (; p < last; ++p) {
            if (isCSpace(*p)) {
                inField = false;
                continue;
            }
            if (!inField) {
                inField = true;
                fieldLength = 0;
                if (fields < kLongLineFields && fields > 0) condensed.push_back(' ');
                ++fields;
            }
            if (fields > kLongLineFields) continue;
            if (fieldLength < kLongFieldKeep)
                condensed.push_back(*p);
            else if (fieldLength == kLongFieldKeep)
                condensed.push_back('\0');
            ++fieldLength;
        }
        if (stop) {
            begin = std::size_t(stop - buffer) + 1;
            break;
        }
        begin = end = 0;
        if (!fill()) break;
    }
    const std::size_t size = condensed.size();
    condensed.append(1 + kReadAhead, '\0');
    line = std::string_view(condensed.data(), size);
}

// The fields of one line, which lies before a stop (a line end or a NUL,
// then kReadAhead more bytes). A number must be a whole field and reads
// with the C library's rules.
struct FieldCursor {
    const char* p;
    const char* end;

    bool atFieldEnd(const char* q) const { return q == end || isCSpace(*q); }
    void skipSpace() {
        while (p < end && isCSpace(*p)) ++p;
    }

    // The next run of non-white-space characters; false when none is left.
    bool field(std::string_view& f) {
        skipSpace();
        if (p == end) return false;
        const char* start = p;
        while (p < end && !isCSpace(*p)) ++p;
        f = std::string_view(start, std::size_t(p - start));
        return true;
    }

    // The number that strtod reads from here, when it ends with the field.
    bool wholeDouble(double& value) {
        skipSpace();
        std::size_t used = parseDoubleBeforeStop(std::string_view(p, std::size_t(end - p)), value);
        if (used == 0 || !atFieldEnd(p + used)) return false;
        p += used;
        return true;
    }

    bool wholeFloat(float& value) {
        skipSpace();
        std::size_t used = parseFloatBeforeStop(std::string_view(p, std::size_t(end - p)), value);
        if (used == 0 || !atFieldEnd(p + used)) return false;
        p += used;
        return true;
    }

    // A field that would read as a whole double, its value not needed.
    bool wholeNumber() {
        skipSpace();
        std::size_t used = decimalLengthBeforeStop(std::string_view(p, std::size_t(end - p)));
        if (used == 0 || !atFieldEnd(p + used)) return false;
        p += used;
        return true;
    }

    bool wholeInt(std::int32_t& value) {
        skipSpace();
        std::size_t used = parseInt32(std::string_view(p, std::size_t(end - p)), value);
        if (used == 0 || !atFieldEnd(p + used)) return false;
        p += used;
        return true;
    }

    // "<low>-<high>" as the layout "%lf-%lf" reads it: no blank before the
    // '-'; the high value may stand after blanks. Only checked: the values
    // are not kept.
    bool range() {
        skipSpace();
        std::size_t low = decimalLengthBeforeStop(std::string_view(p, std::size_t(end - p)));
        if (low == 0 || p + low == end || p[low] != '-') return false;
        p += low + 1;
        return wholeNumber();
    }

    // A text field, cut to kTokenMax characters.
    bool token(std::string_view& f) {
        if (!field(f)) return false;
        if (f.size() > kTokenMax) f = f.substr(0, kTokenMax);
        return true;
    }
};

// "<number> <number> [label]" after the S.
bool parseScanLine(FieldCursor& in, HitScan& scan) {
    if (!in.wholeInt(scan.scanNumber) || !in.wholeFloat(scan.retentionTime)) return false;
    std::string_view label;
    if (in.token(label))
        scan.label.assign(label);
    else
        scan.label.clear();
    return true;
}

// "<mass> <charge> <intensity> <base peak m/z> <low>-<high> <number>
// <annotation> <score>" after the type character.
bool parsePeptideLine(FieldCursor& in, IsotopeHit& hit, std::string_view& annotation) {
    return in.wholeDouble(hit.monoMass) && in.wholeInt(hit.charge) && in.wholeFloat(hit.intensity) &&
           in.wholeDouble(hit.basePeakMz) && in.range() && in.wholeNumber() && in.token(annotation) &&
           in.wholeDouble(hit.score);
}

// The spelling of nearly every P line, read in one pass without the general
// rules: each number a plain decimal of at most eight digits before its point
// and seven after (no sign), the low and high of the range joined by the '-'
// alone. Gives what parsePeptideLine gives for such a line; false where it
// cannot tell, and then parsePeptideLine decides. The line lies before a stop.
struct PlainPeptideLine {
    const char* p;
    const char* end;

    // The field that ended at p is followed by white space and another field.
    bool nextField() {
        // Most often one tab, the next field right after it.
        if (*p == '\t' && p + 1 < end && !isCSpace(p[1])) {
            ++p;
            return true;
        }
        if (p == end || !isCSpace(*p)) return false;
        do ++p;
        while (p < end && isCSpace(*p));
        return p < end;
    }
    bool atFieldEnd() const { return p == end || isCSpace(*p); }

    // Digits and fraction digits of a short plain decimal at p.
    bool decimal(textnumbers::PlainDecimal& d) {
        std::uint64_t whole = 0;
        const std::size_t i = textnumbers::leadingDigits8(p, whole);
        if (i == 0 || (i == 8 && unsigned(p[8] - '0') < 10)) return false;
        p += i;
        d.digits = whole;
        if (*p != '.') return true;
        std::uint64_t fraction = 0;
        const std::size_t f = textnumbers::leadingDigits8(p + 1, fraction);
        if (f == 8) return false;
        d.digits = whole * textnumbers::kPow10Int[f] + fraction;
        d.fractionDigits = int(f);
        p += 1 + f;
        return true;
    }
    // A plain decimal whose value is not wanted: digits, then perhaps a point
    // and digits.
    bool skipDecimal() {
        const char* first = p;
        p = textnumbers::skipDigits<true>(p, end);
        if (p == first) return false;
        if (*p == '.') p = textnumbers::skipDigits<true>(p + 1, end);
        return true;
    }
    // At most 15 digits and 7 after the point: m / 10^k of two exact
    // doubles, rounded once, as plainDouble gives it.
    bool wholeDouble(double& value) {
        textnumbers::PlainDecimal d;
        if (!decimal(d) || !atFieldEnd()) return false;
        value = double(d.digits) / textnumbers::kPow10[d.fractionDigits];
        return true;
    }
    bool wholeFloat(float& value) {
        textnumbers::PlainDecimal d;
        return decimal(d) && atFieldEnd() && textnumbers::plainFloat(d, value);
    }
};

// The line after its type character.
bool parsePlainPeptideLine(const char* p, const char* end, IsotopeHit& hit, std::string_view& annotation) {
    PlainPeptideLine in{p, end};
    if (!in.nextField() || !in.wholeDouble(hit.monoMass) || !in.nextField()) return false;
    std::uint64_t charge = 0;
    const std::size_t digits = textnumbers::leadingDigits8(in.p, charge);
    if (digits - 1 >= 7) return false;
    in.p += digits;
    hit.charge = std::int32_t(charge);
    if (!in.nextField() || !in.wholeFloat(hit.intensity) || !in.nextField() || !in.wholeDouble(hit.basePeakMz) ||
        !in.nextField() || !in.skipDecimal() || *in.p != '-')
        return false;
    ++in.p;
    if (!in.skipDecimal() || !in.nextField() || !in.skipDecimal() || !in.nextField()) return false;
    const char* text = in.p;
    while (in.p < end && !isCSpace(*in.p)) ++in.p;
    annotation = std::string_view(text, std::size_t(in.p - text));
    if (annotation.size() > kTokenMax) annotation = annotation.substr(0, kTokenMax);
    return in.nextField() && in.wholeDouble(hit.score);
}

}  // namespace

namespace {

// Why the file cannot be read as a QV results file; empty when it can be
// opened. errno is that of the failure.
std::string openFailure(ByteSource& file, const char* path) {
    struct stat st {};
    if (stat(path, &st) != 0) return std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return "it is a folder";
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    if (!openByteSource(file, path)) return errno ? std::strerror(errno) : "it could not be read";
    return {};
}

// Why the first bytes of the file show it is no QV text; empty when they
// may be one. Binary files (a .bms2 or .RAW file, a zero-filled file) are
// told by their share of NUL bytes, which text lines hardly ever hold; XML
// data files by their start.
std::string notQvText(std::string_view head, bool gzip) {
    const std::string compressed = gzip ? " once decompressed" : "";
    if (head.empty()) return "it is empty" + compressed;
    head = head.substr(0, kSniffSize);
    std::size_t nuls = 0;
    for (char c : head) nuls += c == '\0';
    if (nuls * 16 > head.size()) return "it holds binary data (NUL bytes)" + compressed + ", not QV text";
    std::size_t i = head.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;  // a UTF-8 byte order mark
    while (i < head.size() && isCSpace(head[i])) ++i;
    for (std::string_view start : {"<?xml", "<mzML", "<indexedmzML", "<mzXML", "<mzData"}) {
        if (head.substr(i, start.size()) == start) return "it is XML (a spectrum data file?), not QV text";
    }
    return {};
}

}  // namespace

namespace {

// a == b. Annotations are mostly a character or two: compared in place, as
// a library call would cost more than the comparison.
bool sameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    if (a.size() > 16) return a == b;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// Reads the lines of the file into the matcher's scans, printing a message
// line per malformed line, and hands each scan to the walk when there is
// one; false when no scan line was read.
bool readScanLines(PrecursorMatcher& m, LineReader& reader, persistence::ScanStream* walk) {
    HitScan current;                 // scan fields of the open scan
    std::vector<IsotopeHit> hits;    // its hits, copied (or handed) to the scan when it closes
    bool haveScan = false;           // a scan line has been read
    TextRef lastAnnotation;          // files repeat one annotation on most lines
    std::string_view lastText;       // its text in the pool
    bool haveLastAnnotation = false;
    unsigned long long lineNumber = 0;
    unsigned long long malformed = 0;

    auto closeScan = [&] {
        HitScan& done = m.scans.emplace_back();
        done.scanNumber = current.scanNumber;
        done.label = current.label;
        done.retentionTime = current.retentionTime;
        m.hitsRead += hits.size();
        if (walk) {
            done.hits.swap(hits);  // cut to size, or emptied, by the walk
            walk->addScan(hits);
        } else {
            done.hits.assign(hits.begin(), hits.end());  // exact capacity
        }
    };

    std::string_view line;
    while (reader.next(line)) {
        ++lineNumber;
        std::size_t i = 0;
        while (i < line.size() && isCSpace(line[i])) ++i;
        if (i == line.size()) continue;  // blank line
        FieldCursor in{line.data() + i + 1, line.data() + line.size()};
        bool good;
        if (line[i] == 'S') {
            HitScan scan;
            good = parseScanLine(in, scan);
            if (good) {
                if (haveScan) closeScan();
                haveScan = true;
                hits.clear();
                current.scanNumber = scan.scanNumber;
                current.retentionTime = scan.retentionTime;
                current.label.swap(scan.label);
            }
        } else {
            // Read in place; taken back when the line is malformed or comes
            // before the first scan line (such hits are dropped).
            IsotopeHit& hit = hits.emplace_back();
            std::string_view annotation;
            good = parsePlainPeptideLine(in.p, in.end, hit, annotation);
            if (!good) {
                hit = IsotopeHit();
                good = parsePeptideLine(in, hit, annotation);
            }
            if (good && haveScan) {
                if (haveLastAnnotation && sameText(lastText, annotation)) {
                    hit.annotation = lastAnnotation;
                } else {
                    hit.annotation = lastAnnotation = m.addAnnotation(annotation);
                    lastText = m.textOf(lastAnnotation);  // valid until the pool grows again
                    haveLastAnnotation = true;
                }
            } else {
                hits.pop_back();
            }
        }
        if (!good) {
            if (++malformed <= kMalformedShown) std::printf(kSkippedLine, lineNumber);
        }
    }

    if (malformed > kMalformedShown) std::printf(kSkippedMore, malformed - kMalformedShown);
    if (haveScan) closeScan();
    return haveScan;
}

}  // namespace

bool PrecursorMatcher::readResultsFile(const char* path) {
    scans.clear();
    annotationPool.clear();
    foundWhileReading.clear();
    walkedWhileReading = false;
    hitsRead = hitsDropped = 0;
    resultsPath = path;

    const std::string name(path);
    // "Problem reading file." stands for a file that cannot be opened or
    // read; a file that is read but holds no QV text gets our line alone.
    auto refuse = [&](const std::string& reason, bool unreadable = true) {
        if (unreadable) {
            std::fputs(kProblemReading, stdout);
            std::fflush(stdout);
        }
        log->error(name, "Cannot read the QV file " + name + ": " + reason + ".");
        scans.clear();
        annotationPool.clear();
        foundWhileReading.clear();
        hitsRead = hitsDropped = 0;
        return false;
    };

    errno = 0;
    ByteSource file;
    std::string failure = openFailure(file, path);
    if (!failure.empty()) return refuse(failure);

    LineReader reader;
    reader.file = &file;
    while (reader.unread().size() < kSniffSize && reader.fill()) {
    }
    if (reader.failed) {
        return refuse(reader.readErrno ? std::strerror(reader.readErrno)
                                       : std::string("its gzip data is damaged or cut short"));
    }
    failure = notQvText(reader.unread(), file.gzip);
    if (!failure.empty()) return refuse(failure, false);
    std::unique_ptr<persistence::ScanStream> walk;
    if (findWhileReading && persistence::walksScanByScan(*this)) walk = std::make_unique<persistence::ScanStream>(*this);
    bool haveScan = readScanLines(*this, reader, walk.get());
    if (reader.failed) {
        return refuse(reader.readErrno ? std::strerror(reader.readErrno)
                                       : std::string("its gzip data is damaged or cut short"));
    }
    if (!haveScan) return refuse("it holds no scan (S) line, so it is no QV results file", false);
    if (walk) {
        walk->finish(foundWhileReading);
        walkedWhileReading = true;
    }
    if (hitsRead == 0) {
        log->warning(name, "The QV file " + name + " holds " + std::to_string(scans.size()) +
                               " scans but no isotope distributions; no spectrum can be matched.");
    }
    return true;
}
