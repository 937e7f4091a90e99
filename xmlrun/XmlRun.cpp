#include "xmlrun/XmlRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/ByteSource.h"
#include "base/TextNumbers.h"
#include "xmlrun/XmlScanHeader.h"
#include "xmlrun/XmlTags.h"

namespace {

constexpr const char* kNoMemory = "Cannot allocate memory\n";

// Kind detection reads the file as lines of at most this many bytes and gives
// up at the kMaxHeadLines-th line of two or more characters without a root tag.
constexpr std::size_t kHeadLineBytes = 1022;
constexpr int kMaxHeadLines = 5002;
// <indexOffset> must begin within this many bytes of the end of the file.
constexpr std::int64_t kIndexOffsetTail = 119;
// The number after <indexOffset> is read up to '<' within this many bytes.
constexpr std::size_t kIndexOffsetDigits = 40;
// The index offset must lead to "<index" within this many bytes.
constexpr std::size_t kIndexProbeBytes = 512;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A scan number as the table takes it: decimal digits of a value, saturated
// to int32; false for values that name no usable scan (none, 0, negative).
bool parseScanNumber(std::string_view s, std::int32_t& n) {
    std::int64_t v = 0;
    if (!parseInt64(s, v) || v <= 0) return false;
    n = v > INT32_MAX ? INT32_MAX : std::int32_t(v);
    return true;
}

void notePassed(XmlInput& run, std::int64_t offset, std::string why) {
    if (run.passed.size() < XmlInput::kMaxPassedNoted) run.passed.push_back({offset, std::move(why)});
    ++run.passedCount;
}

void sortEntries(ScanOffsetTable& table) {
    auto byNumber = [](const ScanOffsetEntry& a, const ScanOffsetEntry& b) { return a.scanNumber < b.scanNumber; };
    if (!std::is_sorted(table.entries.begin(), table.entries.end(), byNumber))
        std::stable_sort(table.entries.begin(), table.entries.end(), byNumber);
}

// The common forms of an index entry, <offset id="123">4567</offset> and
// the same with white space around '=', before '>' or around the number, or
// with single quotes: the length up to the '<' of the closing tag, or 0 for
// any other form.
std::size_t quickEntry(const char* p, const char* end, std::int64_t& id, std::int64_t& offset) {
    static constexpr std::string_view kUsual = "<offset id=\"";
    if (std::size_t(end - p) > kUsual.size() + 24 && std::memcmp(p, kUsual.data(), kUsual.size()) == 0) {
        // The usual form, read without the tests for white space.
        const char* q = p + kUsual.size();
        std::int64_t n = 0, off = 0;
        int d = 0;
        for (; d < 12 && unsigned(q[d] - '0') < 10; ++d) n = n * 10 + (q[d] - '0');
        if (d > 0 && q[d] == '"' && q[d + 1] == '>') {
            q += d + 2;
            int e = 0;
            for (; e < 18 && q + e < end && unsigned(q[e] - '0') < 10; ++e) off = off * 10 + (q[e] - '0');
            if (e > 0 && q + e < end && q[e] == '<') {
                id = n;
                offset = off;
                return std::size_t(q + e - p);
            }
        }
    }
    const char* q = p + 7;  // behind "<offset"
    auto skipSpace = [&] {
        while (q < end && isXmlSpace(*q)) ++q;
    };
    auto number = [&](std::int64_t& v, int maxDigits) {
        const char* first = q;
        v = 0;
        while (q < end && isDigit(*q) && q - first < maxDigits) v = v * 10 + (*q++ - '0');
        return q > first && (q == end || !isDigit(*q));
    };
    skipSpace();
    if (end - q < 2 || q[0] != 'i' || q[1] != 'd') return 0;
    q += 2;
    skipSpace();
    if (q >= end || *q != '=') return 0;
    ++q;
    skipSpace();
    if (q >= end || (*q != '"' && *q != '\'')) return 0;
    char quote = *q++;
    if (!number(id, 12) || q >= end || *q != quote) return 0;
    ++q;
    skipSpace();
    if (q >= end || *q != '>') return 0;
    ++q;
    skipSpace();
    if (!number(offset, 18)) return 0;
    skipSpace();
    if (q >= end || *q != '<') return 0;
    return std::size_t(q - p);
}

// Reads the <offset id="n">offset</offset> entries from indexOffset up to
// </index>. False when the index cannot be trusted: an entry without an id
// or without an offset inside the file. Entries whose id names no scan (0,
// negative) are passed over.
bool parseIndex(XmlInput& run, std::int64_t indexOffset, ScanOffsetTable& table) {
    constexpr std::size_t kLook = 256;  // enough for one entry in its common form
    // An entry takes at least 24 bytes.
    table.entries.reserve(std::size_t(std::min<std::int64_t>((run.fileSize - indexOffset) / 24 + 16, 1 << 22)));
    std::int64_t pos = indexOffset;
    for (;;) {
        std::string_view v = runBytes(run, pos, kLook);
        if (v.empty()) return !run.readFailed;
        const char* const base = v.data();
        const char* const end = base + v.size();
        const bool toEnd = pos + std::int64_t(v.size()) >= run.fileSize;
        if (!toEnd && v.size() < kLook) return false;  // the file became shorter than it was
        const char* p = base;
        bool otherForm = false;
        while (p < end) {
            if (*p != '<') {
                p = static_cast<const char*>(std::memchr(p, '<', std::size_t(end - p)));
                if (!p) {
                    p = end;
                    break;
                }
            }
            if (!toEnd && std::size_t(end - p) < kLook) break;  // read on from here
            std::size_t left = std::size_t(end - p);
            if (left >= 7 && std::memcmp(p, "</index", 7) == 0) return true;
            if (left < 8 || std::memcmp(p, "<offset", 7) != 0 || !(isXmlSpace(p[7]) || p[7] == '>')) {
                ++p;
                continue;
            }
            std::int64_t id = 0, offset = 0;
            std::size_t len = quickEntry(p, end, id, offset);
            if (!len) {
                otherForm = true;
                break;
            }
            if (offset <= 0 || offset >= run.fileSize) return false;
            if (id > 0) table.entries.push_back({id > INT32_MAX ? INT32_MAX : std::int32_t(id), offset});
            else notePassed(run, offset, "its index entry has scan number 0");
            p += len;
            if (std::size_t(end - p) >= 9 && std::memcmp(p, "</offset>", 9) == 0) {
                p += 9;
                while (p < end && isXmlSpace(*p)) ++p;
            }
        }
        pos += p - base;
        if (!otherForm) continue;
        // Any other form: spaces around '=', single quotes, more attributes.
        XmlTag tag;
        if (!readTagAt(run, pos, tag)) return true;
        std::string_view idText;
        if (!findAttributeExact(tag.text, "id", idText)) return false;
        std::int32_t n = 0;
        bool named = parseScanNumber(idText, n);
        std::string_view rest = runBytes(run, tag.end, kIndexOffsetDigits);
        std::size_t stop = rest.find('<');
        std::int64_t offset = 0;
        if (stop == std::string_view::npos || !parseInt64(rest.substr(0, stop), offset)) return false;
        if (offset <= 0 || offset >= run.fileSize) return false;
        if (named) table.entries.push_back({n, offset});
        else notePassed(run, offset, "its index entry has no usable scan number (id=\"" + std::string(idText.substr(0, 40)) + "\")");
        pos = tag.end;
    }
}

// First entry whose number is at least n and whose offset is above 0.
const ScanOffsetEntry* firstFrom(const ScanOffsetTable& table, std::int32_t n) {
    auto it = std::lower_bound(table.entries.begin(), table.entries.end(), n,
                               [](const ScanOffsetEntry& e, std::int32_t v) { return e.scanNumber < v; });
    return it == table.entries.end() ? nullptr : &*it;
}

bool leadsToScan(XmlInput& run, const ScanOffsetEntry* e) {
    if (!e) return true;
    XmlScanHeader header;
    readScanHeader(run, e->offset, header);
    return header.scanNumber != -1;
}

// The first, middle and last entries must lead to scan headers.
bool indexChecks(XmlInput& run, const ScanOffsetTable& table) {
    std::int32_t last = lastScanNumber(table);
    if (!leadsToScan(run, &table.entries.front())) return false;
    if (last > 3 && !leadsToScan(run, firstFrom(table, last / 2))) return false;
    if (last > 1 && !leadsToScan(run, &table.entries.back())) return false;
    return true;
}

// Inflates a gzip file into an unlinked temporary file that takes its place
// in `run` (random access by offset needs the plain bytes; memory stays
// bounded by the copy's window, the disk holds the copy until it is closed).
bool inflateToTemporary(XmlInput& run, const char* path, std::string& reason) {
    ByteSource in;
    if (!openByteSource(in, path)) {
        reason = std::strerror(errno);
        return false;
    }
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/tarvex-inflated-XXXXXX";
    int out = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (out < 0) {
        reason = std::string("cannot make a temporary file to inflate it: ") + std::strerror(errno);
        return false;
    }
    ::unlink(pattern.c_str());
    std::vector<std::uint8_t> buf(1 << 20);
    std::int64_t total = 0;
    for (;;) {
        std::size_t n = readByteSource(in, buf.data(), buf.size());
        if (n == 0) break;
        for (std::size_t done = 0; done < n;) {
            ssize_t w = ::write(out, buf.data() + done, n - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                reason = std::string("cannot write its inflated copy to ") + (dir && *dir ? dir : "/tmp") + ": " +
                         std::strerror(errno);
                ::close(out);
                return false;
            }
            done += std::size_t(w);
        }
        total += std::int64_t(n);
    }
    if (in.status != InputStatus::end) {
        // What inflated before the damage is read; the accounting of the
        // run's extent reports what is missing.
        if (in.status == InputStatus::readError || total == 0) {
            reason = inputFailureText(in);
            ::close(out);
            return false;
        }
        run.inflateProblem = inputFailureText(in);
    }
    ::close(run.fd);
    run.fd = out;
    run.fileSize = total;
    run.gzip = true;
    run.failAfter = -1;
    return true;
}

}  // namespace

std::int32_t lastScanNumber(const ScanOffsetTable& table) {
    return table.entries.empty() ? 0 : table.entries.back().scanNumber;
}

std::int64_t scanOffset(const ScanOffsetTable& table, std::int32_t n) {
    const ScanOffsetEntry* e = firstFrom(table, n);
    return e && e->scanNumber == n ? e->offset : -1;
}

std::unique_ptr<XmlInput> openXmlRun(const char* path) {
    std::string reason;
    return openXmlRun(path, reason);
}

std::unique_ptr<XmlInput> openXmlRun(const char* path, std::string& reason) {
    reason.clear();
    if (!path || !*path) {
        reason = "no path";
        return nullptr;
    }
    struct stat st {};
    if (::stat(path, &st) != 0) {
        reason = std::strerror(errno);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "it is not a regular file";
        return nullptr;
    }
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<XmlInput> run(new (std::nothrow) XmlInput);
    if (!run) {
        ::close(fd);
        reason = "out of memory";
        return nullptr;
    }
    run->fd = fd;
    run->path = path;
    run->failAfter = injectedReadFault();
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    run->fileSize = st.st_size;
    unsigned char magic[2] = {0, 0};
    if (st.st_size >= 2 && preadFile(fd, magic, 2, 0, run->failAfter) == 2 && magic[0] == 0x1f && magic[1] == 0x8b) {
        if (!inflateToTemporary(*run, path, reason)) return nullptr;
    }
    if (run->fileSize == 0) {
        reason = "it is empty";
        return nullptr;
    }

    // Lines of at most kHeadLineBytes; the end of a cut line is searched
    // together with what follows, so that a root tag is found whatever the
    // length of its line.
    std::string carry;
    std::string piece;
    std::int64_t pos = 0;
    int counted = 0;
    for (;;) {
        std::string_view v = runBytes(*run, pos, kHeadLineBytes);
        if (v.empty()) {
            reason = run->readFailed ? std::string("read error: ") + std::strerror(EIO)
                                     : "it holds no <msRun> or <mzData> root tag";
            return nullptr;
        }
        v = v.substr(0, std::min(v.size(), kHeadLineBytes));
        std::size_t nl = v.find('\n');
        bool cut = nl == std::string_view::npos;
        if (!cut) v = v.substr(0, nl + 1);
        piece.assign(carry);
        piece.append(v);
        if (piece.find("<msRun") != std::string::npos) {
            run->kind = XmlKind::mzXML;
            return run;
        }
        if (piece.find("<mzData") != std::string::npos) {
            run->kind = XmlKind::mzData;
            return run;
        }
        if (v.size() >= 2 && ++counted >= kMaxHeadLines) {
            reason = "no <msRun> or <mzData> root tag within its first lines";
            return nullptr;
        }
        carry.assign(cut ? v.substr(v.size() > 6 ? v.size() - 6 : 0) : std::string_view());
        pos += std::int64_t(v.size());
    }
}

std::int64_t readIndexOffset(XmlInput& run) {
    if (run.kind == XmlKind::mzData) return -1;
    static constexpr std::string_view kTag = "<indexOffset>";
    std::int64_t tailStart = std::max<std::int64_t>(0, run.fileSize - kIndexOffsetTail);
    std::string_view tail = runBytes(run, tailStart, std::size_t(run.fileSize - tailStart));
    std::size_t at = tail.find(kTag);
    if (at == std::string_view::npos) return -1;
    std::string_view digits = runBytes(run, tailStart + std::int64_t(at + kTag.size()), kIndexOffsetDigits);
    digits = digits.substr(0, std::min(digits.size(), kIndexOffsetDigits));
    std::size_t lt = digits.find('<');
    if (lt == std::string_view::npos && tailStart + std::int64_t(at + kTag.size() + digits.size()) < run.fileSize)
        return -1;  // no '<' within reach: not a number we take
    std::int64_t offset = -1;
    if (!parseInt64(digits.substr(0, lt), offset) || offset <= 0 || offset >= run.fileSize) return -1;
    std::string_view probe = runBytes(run, offset, kIndexProbeBytes);
    if (probe.substr(0, std::min(probe.size(), kIndexProbeBytes)).find("<index") == std::string_view::npos) return -1;
    return offset;
}

std::unique_ptr<ScanOffsetTable> scanForOffsets(XmlInput& run) {
    auto table = std::make_unique<ScanOffsetTable>();
    run.passed.clear();
    run.passedCount = 0;
    const bool mzXML = run.kind == XmlKind::mzXML;
    const std::string_view start = mzXML ? "<scan" : "<spectrum";
    const std::string_view numberName = mzXML ? "num" : "id";
    // Enough bytes after a '<' to tell a start tag or a comment; runBytes
    // reads the window again from the '<' when fewer are left in it, so a
    // start tag cut by the window's end is found once, at its own offset.
    const std::size_t look = start.size() + 1;
    std::int64_t pos = 0;
    for (;;) {
        std::string_view v = runBytes(run, pos, look);
        if (v.empty()) break;
        const char* lt = static_cast<const char*>(std::memchr(v.data(), '<', v.size()));
        if (!lt) {
            pos += std::int64_t(v.size());
            continue;
        }
        std::int64_t here = pos + (lt - v.data());
        std::string_view at = runBytes(run, here, look);
        if (at.size() > 2 && at[1] == '/') {
            std::string_view closing = mzXML ? "</msRun" : "</mzData";
            if (runBytes(run, here, closing.size()).substr(0, closing.size()) == closing) run.closed = true;
            pos = here + 1;
            continue;
        }
        if (!mzXML && run.declaredScans < 0 && at.substr(0, 9) == "<spectrum" && at.size() > 9 && at[9] == 'L') {
            XmlTag list;
            std::string_view value;
            std::int64_t count = 0;
            if (readTagAt(run, here, list) && list.name == "spectrumList" &&
                findAttributeExact(list.text, "count", value) && parseInt64(value, count) && count >= 0)
                run.declaredScans = count;
        }
        if (at.substr(0, 4) == "<!--") {
            XmlTag comment;
            pos = readTagAt(run, here, comment) ? comment.end : here + 4;
            continue;
        }
        if (at.size() >= look && at.substr(0, start.size()) == start && isXmlSpace(at[start.size()])) {
            XmlTag tag;
            if (!readTagAt(run, here, tag)) {
                notePassed(run, here, "its start tag is longer than " + std::to_string(kMaxTagBytes >> 20) + " MB");
                pos = here + 1;
                continue;
            }
            std::string_view value;
            std::int32_t n = 0;
            if (findAttributeExact(tag.text, numberName, value) && parseScanNumber(value, n))
                table->entries.push_back({n, here});
            else
                notePassed(run, here, "it has no usable scan number (" + std::string(numberName) + "=\"" +
                                          std::string(value.substr(0, 40)) + "\")");
            pos = tag.end;
            continue;
        }
        pos = here + 1;
    }
    sortEntries(*table);
    return table;
}

void checkRunExtent(XmlInput& run, const ScanOffsetTable& table) {
    const bool mzXML = run.kind == XmlKind::mzXML;
    if (mzXML) {
        // scanCount of the <msRun> start tag, found within the head of the file.
        std::int64_t pos = 0;
        for (int i = 0; i < 64 && run.declaredScans < 0; ++i) {
            std::string_view v = runBytes(run, pos, 1);
            if (v.empty()) break;
            std::size_t at = v.find("<msRun");
            if (at != std::string_view::npos) {
                XmlTag tag;
                std::string_view value;
                std::int64_t count = 0;
                if (readTagAt(run, pos + std::int64_t(at), tag) && findAttributeExact(tag.text, "scanCount", value) &&
                    parseInt64(value, count) && count >= 0)
                    run.declaredScans = count;
                break;
            }
            pos += std::int64_t(v.size() > 8 ? v.size() - 8 : v.size());
        }
    }
    if (table.fromIndex && !run.closed) {
        // A whole index at the end: the run's end tag stands before it.
        std::int64_t indexAt = readIndexOffset(run);
        if (indexAt > 0) {
            std::int64_t from = std::max<std::int64_t>(0, indexAt - 4096);
            std::string_view v = runBytes(run, from, std::size_t(indexAt - from));
            v = v.substr(0, std::min<std::size_t>(v.size(), std::size_t(indexAt - from)));
            run.closed = v.find(mzXML ? "</msRun>" : "</mzData>") != std::string_view::npos;
        }
    }
    if (run.closed || table.entries.empty()) return;
    // The end of the file may cut the last scan: it is whole only when its
    // end tag follows its start.
    std::int64_t last = 0;
    for (const ScanOffsetEntry& e : table.entries) last = std::max(last, e.offset);
    std::string_view end = mzXML ? "</scan>" : "</spectrum>";
    std::int64_t pos = last;
    bool whole = false;
    std::string carry;
    while (!whole) {
        std::string_view v = runBytes(run, pos, 1);
        if (v.empty()) break;
        std::string piece = carry + std::string(v);
        whole = piece.find(end) != std::string::npos;
        carry = piece.substr(piece.size() > end.size() ? piece.size() - end.size() : 0);
        pos += std::int64_t(v.size());
    }
    if (!whole) run.cutOffset = last;
}

std::unique_ptr<ScanOffsetTable> readScanOffsets(XmlInput& run, std::int64_t indexOffset, std::int32_t& lastScan) {
    lastScan = 0;
    try {
        if (indexOffset >= 0) {
            auto table = std::make_unique<ScanOffsetTable>();
            table->fromIndex = true;
            std::int64_t passedBefore = run.passedCount;
            if (parseIndex(run, indexOffset, *table) && !table->entries.empty()) {
                run.listedScans = std::int64_t(table->entries.size()) + run.passedCount - passedBefore;
                sortEntries(*table);
                if (indexChecks(run, *table)) {
                    lastScan = lastScanNumber(*table);
                    return table;
                }
            }
        }
        std::unique_ptr<ScanOffsetTable> table = scanForOffsets(run);
        lastScan = lastScanNumber(*table);
        return table;
    } catch (const std::bad_alloc&) {
        std::fputs(kNoMemory, stdout);
        lastScan = 0;
        return nullptr;
    }
}
