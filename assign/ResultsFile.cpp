// Reading the QV results file: one S line per MS1 scan, followed by one line
// per isotope distribution found in it (type character P or anything but S).
//
// The reader is line based. Fields are runs of non-white-space characters;
// fields after the last one of a line's layout are ignored. A line that lacks
// a field, or has text where a number belongs (a number must be the whole
// field), is skipped with a message line.

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "assign/PrecursorMatcher.h"
#include "spectra/RunStatus.h"
#include "spectra/TextNumbers.h"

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

// Hands out the lines of a file without their '\n', in bounded memory.
struct LineReader {
    std::FILE* file = nullptr;
    std::vector<char> buffer = std::vector<char>(kBufferSize);
    std::size_t begin = 0;  // unread bytes are [begin, end)
    std::size_t end = 0;
    bool atEof = false;
    bool failed = false;   // a read error; no further lines
    std::string condensed;  // the last over-long line, condensed

    // False when no line is left; `failed` tells a read error from the end.
    bool next(std::string_view& line);

  private:
    bool fill();  // reads more bytes after `end`; false at the end or on error
    void condenseLongLine(std::string_view& line);
};

bool LineReader::fill() {
    std::size_t n = std::fread(buffer.data() + end, 1, buffer.size() - end, file);
    end += n;
    if (n == 0) {
        if (std::ferror(file)) failed = true;
        atEof = true;
        return false;
    }
    return true;
}

bool LineReader::next(std::string_view& line) {
    for (;;) {
        if (failed) return false;
        const char* base = buffer.data();
        if (const void* nl = std::memchr(base + begin, '\n', end - begin)) {
            std::size_t stop = std::size_t(static_cast<const char*>(nl) - base);
            line = std::string_view(base + begin, stop - begin);
            begin = stop + 1;
            return true;
        }
        if (atEof) {
            if (begin == end) return false;
            line = std::string_view(base + begin, end - begin);
            begin = end;
            return true;
        }
        if (begin > 0) {
            std::memmove(buffer.data(), base + begin, end - begin);
            end -= begin;
            begin = 0;
        }
        if (end == buffer.size()) {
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
        const char* p = buffer.data() + begin;
        const char* stop = static_cast<const char*>(std::memchr(p, '\n', end - begin));
        const char* last = stop ? stop : buffer.data() + end;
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
            begin = std::size_t(stop - buffer.data()) + 1;
            break;
        }
        begin = end = 0;
        if (!fill()) break;
    }
    line = condensed;
}

struct FieldCursor {
    std::string_view text;
    std::size_t pos = 0;

    // The next run of non-white-space characters; false when none is left.
    bool next(std::string_view& field) {
        while (pos < text.size() && isCSpace(text[pos])) ++pos;
        if (pos == text.size()) return false;
        std::size_t start = pos;
        while (pos < text.size() && !isCSpace(text[pos])) ++pos;
        field = text.substr(start, pos - start);
        return true;
    }
};

// Each reads a whole field as a number with the C library's rules.
bool wholeDouble(std::string_view field, double& value) { return parseDouble(field, value) == field.size(); }
bool wholeFloat(std::string_view field, float& value) { return parseFloat(field, value) == field.size(); }
bool wholeInt(std::string_view field, std::int32_t& value) { return parseInt32(field, value) == field.size(); }

std::string_view cutToken(std::string_view field) {
    return field.size() > kTokenMax ? field.substr(0, kTokenMax) : field;
}

// "<number> <number> [label]" after the S.
bool parseScanLine(FieldCursor& in, HitScan& scan) {
    std::string_view f;
    if (!in.next(f) || !wholeInt(f, scan.scanNumber)) return false;
    if (!in.next(f) || !wholeFloat(f, scan.retentionTime)) return false;
    if (in.next(f))
        scan.label.assign(cutToken(f));
    else
        scan.label.clear();
    return true;
}

// "<mass> <charge> <intensity> <base peak m/z> <low>-<high> <number>
// <annotation> <score>" after the type character. The range reads as the
// layout "%lf-%lf" would: the high value may also stand after blanks.
bool parsePeptideLine(FieldCursor& in, IsotopeHit& hit, std::string_view& annotation) {
    std::string_view f;
    if (!in.next(f) || !wholeDouble(f, hit.monoMass)) return false;
    if (!in.next(f) || !wholeInt(f, hit.charge)) return false;
    if (!in.next(f) || !wholeFloat(f, hit.intensity)) return false;
    if (!in.next(f) || !wholeDouble(f, hit.basePeakMz)) return false;
    if (!in.next(f)) return false;
    double unused = 0;
    std::size_t low = parseDouble(f, unused);
    if (low == 0 || low >= f.size() || f[low] != '-') return false;
    std::string_view high = f.substr(low + 1);
    if (high.empty() && !in.next(high)) return false;
    if (!wholeDouble(high, unused)) return false;
    if (!in.next(f) || !wholeDouble(f, unused)) return false;
    if (!in.next(annotation)) return false;
    annotation = cutToken(annotation);
    if (!in.next(f) || !wholeDouble(f, hit.score)) return false;
    return true;
}

}  // namespace

void PrecursorMatcher::readResultsFile(const char* path) {
    scans.clear();
    annotationPool.clear();

    std::FILE* file = std::fopen(path, "rb");
    if (!file) {
        std::fputs(kProblemReading, stdout);
        noteRunFailure();
        return;
    }
    std::setvbuf(file, nullptr, _IONBF, 0);  // the reader buffers

    LineReader reader;
    reader.file = file;
    HitScan current;                 // scan fields of the open scan
    std::vector<IsotopeHit> hits;    // its hits, copied into the scan when it closes
    bool haveScan = false;           // a scan line has been read
    TextRef lastAnnotation;          // files repeat one annotation on most lines
    bool haveLastAnnotation = false;
    unsigned long long lineNumber = 0;
    unsigned long long malformed = 0;

    auto closeScan = [&] {
        HitScan& done = scans.emplace_back();
        done.hits.assign(hits.begin(), hits.end());  // exact capacity
        done.scanNumber = current.scanNumber;
        done.label = current.label;
        done.retentionTime = current.retentionTime;
    };

    std::string_view line;
    while (reader.next(line)) {
        ++lineNumber;
        std::size_t i = 0;
        while (i < line.size() && isCSpace(line[i])) ++i;
        if (i == line.size()) continue;  // blank line
        FieldCursor in{line, i + 1};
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
            IsotopeHit hit;
            std::string_view annotation;
            good = parsePeptideLine(in, hit, annotation);
            if (good) {
                if (haveLastAnnotation && textOf(lastAnnotation) == annotation) {
                    hit.annotation = lastAnnotation;
                } else {
                    hit.annotation = lastAnnotation = addAnnotation(annotation);
                    haveLastAnnotation = true;
                }
                hits.push_back(hit);
            }
        }
        if (!good) {
            if (++malformed <= kMalformedShown) std::printf(kSkippedLine, lineNumber);
        }
    }
    std::fclose(file);

    if (malformed > kMalformedShown) std::printf(kSkippedMore, malformed - kMalformedShown);
    if (reader.failed) {
        std::fputs(kProblemReading, stdout);
        noteRunFailure();
        scans.clear();
        annotationPool.clear();
        return;
    }
    if (haveScan) closeScan();
}
