#pragma once
// An open mzXML or mzData file being read: one window of its bytes, the
// scratch of the peak decoder, what the file says about its extent, and the
// file offsets of its scans with the reader's place among them.
//
// The file is read through the window (pread at 64-bit offsets); it is never
// held whole in memory. Every operation says at which offset it reads, so
// nothing depends on where an earlier operation stopped.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/ByteSource.h"
#include "base/RunLog.h"

struct ScanOffsetEntry {
    std::int32_t scanNumber = 0;
    std::int64_t offset = 0;  // of the '<' of the scan's start tag
};

// File offsets of a run's scans by scan number. Only numbers that occur are
// held (a number between two that occur has no entry), so a file with large
// or sparse scan numbers needs no table sized by them. Entries ascend by scan
// number; a number that occurs twice keeps both entries, in file order.
struct ScanOffsetTable {
    std::vector<ScanOffsetEntry> entries;
    bool fromIndex = false;  // built from the file's own index (else by scanning)
    std::size_t next = 0;    // the reader's place: next entry to visit
};

enum class XmlKind : std::int32_t { mzXML = 0, mzData = 1 };

// A growable byte buffer that does not zero what it adds (decoded and
// inflated peak bytes are written before they are read).
struct ByteBuffer {
    std::unique_ptr<unsigned char[]> data;
    std::size_t size = 0;
    std::size_t capacity = 0;

    // Makes room for `extra` more bytes after `size`; may throw bad_alloc.
    unsigned char* reserveMore(std::size_t extra);
    void clear() { size = 0; }
};

// The window holds this much at a time; a tag may make it grow to at most
// kMaxTagBytes.
inline constexpr std::size_t kWindowBytes = 1 << 20;
// A read that does not continue from the window's end reads this much.
inline constexpr std::size_t kJumpBytes = 64 << 10;
inline constexpr std::size_t kMaxTagBytes = 4 << 20;

struct InflateState;  // xmlrun/XmlPeaks.cpp: zlib's state, kept for the next array
struct InflateStateFree {
    void operator()(InflateState* s) const;
};

struct XmlInput {
    int fd = -1;
    std::string path;
    XmlKind kind = XmlKind::mzXML;
    std::int64_t fileSize = 0;
    // The window: bytes [windowStart, windowStart + windowLength) of the file,
    // read windowBytes at a time (more when a tag needs it). Tests and fuzz
    // targets make it small to meet every window boundary.
    std::size_t windowBytes = kWindowBytes;
    std::unique_ptr<char[]> window;
    std::size_t windowCapacity = 0;
    std::int64_t windowStart = 0;
    std::size_t windowLength = 0;
    bool readFailed = false;  // a read error, told apart from the end of the file
    bool readFailureTold = false;
    // Scratch of the peak decoder, kept so that reading a run does not
    // allocate per scan.
    ByteBuffer decoded;
    ByteBuffer inflated;
    std::vector<double> values;  // a ruler array before it is expanded
    std::vector<double> peakValues;  // the decoded peaks of the scan being read
    std::unique_ptr<InflateState, InflateStateFree> inflater;
    int peakMessages = 0;  // per-scan peak array messages printed for this file
    std::int64_t failAfter = -1;  // test seam: reads of bytes at or beyond this offset fail (-1: never)
    bool gzip = false;            // the file was gzip: `fd` is an unlinked inflated copy
    ReadHash* readHash = nullptr;  // takes every piece read, when the file's checksum is wanted
    std::string inflateProblem;   // the gzip data ended or broke before its end: what was inflated is read

    // What the file says about its own extent, for accounting for every scan.
    std::int64_t declaredScans = -1;  // mzXML msRun scanCount, mzData spectrumList count; -1: none
    std::int64_t listedScans = 0;     // entries of the file's own index (the largest index seen)
    bool closed = false;              // the run's end tag (</msRun>, </mzData>) is in the file
    std::int64_t cutOffset = -1;      // the scan the end of the file cuts short, or -1
    // Scan start tags that the table could not take (no usable number, a tag
    // too long), in file order; the first kMaxPassedNoted are kept.
    struct PassedScan {
        std::int64_t offset = 0;
        std::string why;
    };
    static constexpr std::size_t kMaxPassedNoted = 64;
    std::vector<PassedScan> passed;
    std::int64_t passedCount = 0;
    std::int64_t passedReported = 0;
    bool accounted = false;  // the end of the run has been accounted for
    bool tooLarge = false;   // the scan being read holds more peaks than a spectrum may

    // The reader's place: the table of scan offsets, the highest scan number
    // in it and the number of the scan being read (for the progress figure).
    std::unique_ptr<ScanOffsetTable> table;
    std::int32_t lastScan = 0;
    std::int32_t current = 0;
    RunLog* log = &defaultRunLog();  // where the reader's messages go
    bool stopped = false;            // a failure was reported: nothing more is read

    XmlInput() = default;
    XmlInput(const XmlInput&) = delete;
    XmlInput& operator=(const XmlInput&) = delete;
    ~XmlInput();
};

// Bytes of the file from `pos`: at least min(want, bytes left in the file)
// of them unless a read fails, and possibly more (the rest of the window).
// Empty at or past the end of the file. The view stays valid until the next
// call on the same run.
std::string_view runBytes(XmlInput& run, std::int64_t pos, std::size_t want);
// runBytes when the window already holds `want` bytes from `pos` (the common
// case, taken inline); otherwise runBytes itself.
inline std::string_view heldBytes(XmlInput& run, std::int64_t pos, std::size_t want) {
    if (pos >= run.windowStart && !run.readFailed) {
        const std::uint64_t at = std::uint64_t(pos - run.windowStart);
        if (at < run.windowLength && run.windowLength - at >= want)
            return {run.window.get() + at, std::size_t(run.windowLength - at)};
    }
    return runBytes(run, pos, want);
}

// True when the bytes at `offset` begin a scan start tag of the run's kind
// ("<scan" or "<spectrum" followed by white space).
bool landsOnScanStart(XmlInput& run, std::int64_t offset);
