/*
 * Collects counts from a run into a record and turns that record into one JSON text, which can be
 * written to a file. The note methods copy what they need out of the matcher and the log, so
 * making the JSON later reads the record alone. Some of them replace their fields on each call,
 * while notePosCharges and noteMessages add to theirs and so belong once per spectrum and once per
 * log. For the output, a Members writer handles commas and indentation and passes each value to
 * the put function for its kind, all appending to the same string.
 */
#include "assign/RunSummary.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string_view>

#include "assign/PrecursorMatcher.h"
#include "base/RunLog.h"

namespace {

// The length of the valid UTF-8 sequence at the start of `s`, 0 if none.
std::size_t utf8Length(std::string_view s) {
    // The bounds test makes a sequence cut off by the end of the text invalid instead of reading
    // past it. The caller must pass at least one byte, as s[0] is read unchecked.
    auto cont = [&s](std::size_t i) { return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; };
    unsigned char c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) return 1;
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, so they fall through to 0, as do
    // stray continuation bytes 0x80 to 0xBF.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        unsigned char d = s.size() > 1 ? static_cast<unsigned char>(s[1]) : 0;
        if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F)) return 0;  // overlong, surrogates
        return cont(1) && cont(2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        unsigned char d = s.size() > 1 ? static_cast<unsigned char>(s[1]) : 0;
        // Keeps four-byte forms within U+10000 to U+10FFFF: F0 must be followed by at least 90, F4
        // by at most 8F.
        if ((c == 0xF0 && d < 0x90) || (c == 0xF4 && d > 0x8F)) return 0;
        return cont(1) && cont(2) && cont(3) ? 4 : 0;
    }
    return 0;
}

// A JSON string. Paths and messages are bytes: what is not UTF-8 becomes U+FFFD.
void putString(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    while (!s.empty()) {
        unsigned char c = static_cast<unsigned char>(s[0]);
        std::size_t n = utf8Length(s);
        if (n == 0) {
            out += "\\ufffd";
            // Only one byte is dropped, so a valid character right after a broken one survives: E2
            // followed by "A" gives U+FFFD and then "A".
            s.remove_prefix(1);
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 15];
            } else {
                out.append(s.data(), n);
            }
        }
        s.remove_prefix(n);
    }
    out += '"';
}

// Shortest text that reads back as the same double; null for what JSON
// cannot hold (NaN, infinities).
void putNumber(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    // The shortest text of a double has at most 24 characters, so to_chars cannot run out of room.
    // It writes no terminator; the length comes from the returned pointer.
    char buf[32];
    // Times and intensities are single precision: their shortest text is
    // that of the float ("1861.286", not "1861.2860107421875").
    const float f = float(v);
    // The float text is used only if the float equals v exactly. A double such as 0.1 has no equal
    // float and takes the second branch, which still gives "0.1".
    char* end = double(f) == v ? std::to_chars(buf, buf + sizeof buf, f).ptr : std::to_chars(buf, buf + sizeof buf, v).ptr;
    out.append(buf, std::size_t(end - buf));
}

void putNumber(std::string& out, std::optional<double> v) {
    if (v)
        putNumber(out, *v);
    else
        out += "null";
}

void putInt(std::string& out, std::int64_t v) {
    char buf[24];
    out.append(buf, std::size_t(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
}

// One member of an object: its key and its value, as a row of a table.
struct Member {
    enum class Kind { number, maybeNumber, integer, boolean, text };
    std::string_view key;
    Kind kind;
    double number = 0;
    std::optional<double> maybeNumber;
    std::int64_t integer = 0;
    bool boolean = false;
    // A view, not a copy: the string behind it must live until the member has been written.
    std::string_view text;

    Member(std::string_view k, double v) : key(k), kind(Kind::number), number(v) {}
    Member(std::string_view k, std::optional<double> v) : key(k), kind(Kind::maybeNumber), maybeNumber(v) {}
    // A plain int would convert equally well to double, int64 or bool and be ambiguous, which is
    // why callers cast such fields to std::int64_t.
    Member(std::string_view k, std::int64_t v) : key(k), kind(Kind::integer), integer(v) {}
    Member(std::string_view k, bool v) : key(k), kind(Kind::boolean), boolean(v) {}
    Member(std::string_view k, std::string_view v) : key(k), kind(Kind::text), text(v) {}
    Member(std::string_view k, const std::string& v) : key(k), kind(Kind::text), text(v) {}
    // Without this overload a string literal would pick the bool constructor, since pointer to
    // bool is a standard conversion and wins over the one to string_view.
    Member(std::string_view k, const char* v) : key(k), kind(Kind::text), text(v) {}
};

// Members of one object, each on its own line at `indent`.
struct Members {
    std::string& out;
    std::string indent;
    bool first = true;

    void key(std::string_view k) {
        // The comma goes before each member but the first, so none is left trailing and no caller
        // has to know which member is last.
        out += first ? "\n" : ",\n";
        first = false;
        out += indent;
        putString(out, k);
        out += ": ";
    }
    void add(const Member& m) {
        key(m.key);
        switch (m.kind) {
        case Member::Kind::number: putNumber(out, m.number); break;
        case Member::Kind::maybeNumber: putNumber(out, m.maybeNumber); break;
        case Member::Kind::integer: putInt(out, m.integer); break;
        case Member::Kind::boolean: out += m.boolean ? "true" : "false"; break;
        case Member::Kind::text: putString(out, m.text); break;
        }
    }
    void addAll(std::initializer_list<Member> members) {
        for (const Member& m : members) add(m);
    }
    void strings(std::string_view k, const std::vector<std::string>& v) {
        key(k);
        if (v.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        for (std::size_t i = 0; i < v.size(); ++i) {
            out += i ? ",\n" : "\n";
            out += indent + "  ";
            putString(out, v[i]);
        }
        out += "\n" + indent + "]";
    }
    // A nested object holding `members`, in their order.
    void object(std::string_view k, const Member* members, std::size_t count) {
        key(k);
        out += '{';
        // The nested writer appends to the same string but has its own first flag, so its commas
        // start afresh and the outer ones carry on afterwards.
        Members inner{out, indent + "  "};
        for (std::size_t i = 0; i < count; ++i) inner.add(members[i]);
        out += "\n" + indent + "}";
    }
    void object(std::string_view k, std::initializer_list<Member> members) {
        object(k, members.begin(), members.size());
    }
};

}  // namespace

void RunSummary::noteResultsFile(const PrecursorMatcher& m) {
    qvScans = std::int64_t(m.scans.size());
    qvHits = 0;
    // Cleared so that a second call starts over; with no scans both stay empty and are written as
    // null.
    qvRtMin.reset();
    qvRtMax.reset();
    for (const HitScan& s : m.scans) {
        if (!m.walkedWhileReading) qvHits += std::int64_t(s.hits.size());
        double rt = s.retentionTime;
        if (!qvRtMin || rt < *qvRtMin) qvRtMin = rt;
        if (!qvRtMax || rt > *qvRtMax) qvRtMax = rt;
    }
    // The walk during the read has taken hits out of the scans already.
    if (m.walkedWhileReading) qvHits = std::int64_t(m.hitsRead);
}

void RunSummary::notePeptides(const PrecursorMatcher& m) {
    kept = std::int64_t(m.peptides.size());
    removed = std::int64_t(m.removedPeptides.size());
    persistent = kept + removed;
    // Contaminants are set aside first, by the finder's own test; those out
    // of the mass range after them.
    std::int64_t contaminants = 0;
    // Each true comparison adds 1. With 80 kept and 20 removed, 5 of which last longer than
    // contaminantTime, afterContaminants is 95 and the other 15 were out of range. A peptide that
    // fails both tests counts as a contaminant.
    for (const PersistentPeptide& p : m.removedPeptides)
        contaminants += double(p.lastRetentionTime) - double(p.firstRetentionTime) > m.contaminantTime;
    afterContaminants = persistent - contaminants;
}

void RunSummary::noteDataFormat(SpectrumFileFormat f) {
    struct Name {
        SpectrumFileFormat format;
        const char* name;
        const char* unit;
    };
    static constexpr Name kNames[] = {
        {SpectrumFileFormat::ms1, "ms1", "minute"},     {SpectrumFileFormat::ms2, "ms2", "minute"},
        {SpectrumFileFormat::bms1, "bms1", "minute"},   {SpectrumFileFormat::bms2, "bms2", "minute"},
        {SpectrumFileFormat::cms1, "cms1", "minute"},   {SpectrumFileFormat::cms2, "cms2", "minute"},
        {SpectrumFileFormat::zs, "zs", "minute"},       {SpectrumFileFormat::uzs, "uzs", "minute"},
        {SpectrumFileFormat::mzXML, "mzXML", "second"}, {SpectrumFileFormat::mzData, "mzData", "second"},
        {SpectrumFileFormat::mzML, "mzML", "second"},   {SpectrumFileFormat::raw, "raw", "minute"},
    };
    // Cleared first, so a format that is not in the table leaves both name and unit empty.
    dataFormat.clear();
    dataRtUnit.clear();
    for (const Name& n : kNames) {
        if (n.format == f) {
            dataFormat = n.name;
            dataRtUnit = n.unit;
        }
    }
}

void RunSummary::notePosCharges(const std::vector<std::int32_t>& instrument, std::int32_t assigned,
                                std::size_t precursors) {
    // With several precursors there is no single charge to compare, so the two charge arguments
    // are ignored.
    if (precursors > 1) {
        ++instrumentSeveral;
        return;
    }
    bool given = false;
    // Any match is enough: for instrument charges 2 and 3, an assigned 3 counts as kept and a 4 as
    // other. An empty list counts as other.
    for (std::int32_t z : instrument) given = given || z == assigned;
    ++(given ? instrumentKept : instrumentOther);
}

void RunSummary::noteMessages(const RunLog& log) {
    for (const std::string& m : log.messages) {
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test; a message with "Warning:" further in goes to the errors.
        if (m.rfind("Warning:", 0) == 0)
            warnings.push_back(m);
        else
            errors.push_back(m);
    }
}

std::string runSummaryJson(const RunSummary& s) {
    std::string out = "{";
    // Holds a reference to out, so the closing brace appended directly at the end follows
    // everything written through it.
    Members top{out, "  "};
    top.addAll({{"tool", "tarvex"}, {"version", s.version}});
    top.strings("commandLine", s.commandLine);
    top.object("paths", {{"qv", s.qvPath}, {"data", s.dataPath}, {"pos", s.posPath}, {"neg", s.negPath}});
    top.object("options", {{"contaminantTime", s.contaminantTime}, {"exactMatch", s.exactMatch},
                           {"gapLimit", s.gapLimit}, {"maxMass", s.maxMass}, {"minMass", s.minMass},
                           {"exactPpm", s.exactPpm}, {"persistPpm", s.persistPpm}, {"minScans", s.minScans},
                           {"rtWindow", s.rtWindow}, {"annotatedMgf", s.annotatedMgf},
                           {"threads", std::int64_t(s.threads)}});
    top.object("qv", {{"scans", s.qvScans}, {"hits", s.qvHits}, {"rtMin", s.qvRtMin}, {"rtMax", s.qvRtMax}});
    top.object("peptides", {{"persistent", s.persistent}, {"afterContaminants", s.afterContaminants},
                            {"kept", s.kept}, {"removed", s.removed}});
    top.object("data", {{"format", s.dataFormat}, {"spectra", s.spectra}, {"rtMin", s.dataRtMin},
                        {"rtMax", s.dataRtMax}, {"rtUnit", s.dataRtUnit}});
    top.addAll({{"pos", s.pos}, {"neg", s.neg}});
    top.object("precursors", {{"none", s.noPrecursor}, {"single", s.singlePrecursor},
                              {"multiple", s.multiplePrecursors}});
    // The keys are views of literals, so they stay valid for the members collected below.
    static constexpr std::string_view kCharges[] = {"unknown", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    std::vector<Member> histogram;
    // The "unknown" entry counts spectra without a precursor while the others count precursors, so
    // the sum of the histogram is not a number of spectra.
    for (int z = 0; z <= 9; ++z) histogram.emplace_back(kCharges[z], s.chargeHistogram[z]);
    histogram.emplace_back("outOfRange", s.chargeOutOfRange);
    // The list is built in a loop, which an initializer_list cannot be, hence the pointer and
    // count.
    top.object("chargeHistogram", histogram.data(), histogram.size());
    top.object("instrumentCharge", {{"kept", s.instrumentKept}, {"other", s.instrumentOther},
                                    {"several", s.instrumentSeveral}});
    top.addAll({{"completed", s.completed}});
    top.strings("warnings", s.warnings);
    top.strings("errors", s.errors);
    top.addAll({{"exitStatus", std::int64_t(s.exitStatus)}});
    out += "\n}\n";
    return out;
}

bool writeRunSummary(const RunSummary& s, const char* path, int& error) {
    std::string text = runSummaryJson(s);
    // Keeps an error left by earlier calls from being reported as the cause of a failure here.
    errno = 0;
    std::FILE* fp = std::fopen(path, "wb");
    if (!fp) {
        error = errno;
        return false;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), fp) == text.size();
    // Saved before fclose, which may overwrite errno.
    int writeError = errno;
    // Output is buffered, so a full disk may show up only when fclose flushes it. fclose comes
    // first in the condition so that the file is closed even after a failed write; the error of
    // that first failure is then kept.
    if (std::fclose(fp) != 0 && ok) {
        ok = false;
        writeError = errno;
    }
    // A failure that set no errno is reported as EIO, so the caller never gets 0 for a failed
    // write. On success error is left untouched.
    if (!ok) error = writeError ? writeError : EIO;
    return ok;
}
