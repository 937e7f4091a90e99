#pragma once
// A RAW component for tests: files of scripted scans, a log of every call,
// and one call that can be made to fail.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rawfile/RawComponent.h"

struct ScriptedScan {
    std::string filter;
    std::map<std::string, RawTrailerValue, std::less<>> trailers;
    RawScanHeader header;
    double retentionTime = 0;
    std::vector<double> masses;           // interleaved m/z, intensity
    std::optional<std::int32_t> pairCount; // the count handed back; none: masses.size() / 2
    std::int32_t scanAfterMassList = 0;   // the scan number getMassList hands back; 0: unchanged
};

struct ScriptedRawFile {
    std::int32_t openStatus = 0;  // 0: opens
    std::int32_t lastScan = 0;
    std::map<std::int32_t, ScriptedScan> scans;  // scans not listed have no filter, no values
};

struct RawScript {
    std::map<std::string, ScriptedRawFile, std::less<>> files;  // by path; other paths do not open
    std::vector<std::string> calls;  // "openFile a.raw", "getFilterText 3", "closeFile", ...
    std::int32_t callsOnClosedFile = 0;  // scan or file calls made while no file was open
    // The call that fails: operation name and scan (0: any scan, or a call without one).
    std::string failOperation;
    std::int32_t failScan = 0;
    std::int32_t failCode = -2147467259;

    const ScriptedRawFile* open = nullptr;
};

inline RawTrailerValue trailerNumber(double v) { return {RawTrailerValue::Kind::number, v, {}}; }
inline RawTrailerValue trailerText(std::string t) { return {RawTrailerValue::Kind::text, 0, std::move(t)}; }

// A component answering from `script`.
inline RawComponent scriptedComponent(std::shared_ptr<RawScript> script) {
    auto fails = [script](const char* op, std::int32_t scan) {
        return script->failOperation == op && (script->failScan == 0 || script->failScan == scan);
    };
    auto scanOf = [script](std::int32_t n) -> const ScriptedScan* {
        if (!script->open) {
            ++script->callsOnClosedFile;
            return nullptr;
        }
        auto it = script->open->scans.find(n);
        return it == script->open->scans.end() ? nullptr : &it->second;
    };
    RawComponent c;
    c.openFile = [script, fails](std::string_view path, std::int32_t& status) {
        script->calls.push_back("openFile " + std::string(path));
        if (fails("openFile", 0)) return script->failCode;
        auto it = script->files.find(path);
        status = it == script->files.end() ? 1 : it->second.openStatus;
        if (status == 0) script->open = &it->second;
        return 0;
    };
    c.closeFile = [script, fails]() {
        script->calls.push_back("closeFile");
        if (!script->open) ++script->callsOnClosedFile;
        script->open = nullptr;
        return fails("closeFile", 0) ? script->failCode : 0;
    };
    c.selectController = [script, fails](std::int32_t type, std::int32_t number) {
        script->calls.push_back("selectController " + std::to_string(type) + " " + std::to_string(number));
        if (!script->open) ++script->callsOnClosedFile;
        return fails("selectController", 0) ? script->failCode : 0;
    };
    c.getLastScanNumber = [script, fails](std::int32_t& last) {
        script->calls.push_back("getLastScanNumber");
        if (!script->open) ++script->callsOnClosedFile;
        last = script->open ? script->open->lastScan : 0;
        return fails("getLastScanNumber", 0) ? script->failCode : 0;
    };
    c.getFilterText = [script, fails, scanOf](std::int32_t n, std::string& text) {
        script->calls.push_back("getFilterText " + std::to_string(n));
        if (fails("getFilterText", n)) return script->failCode;
        const ScriptedScan* s = scanOf(n);
        text = s ? s->filter : std::string();
        return 0;
    };
    c.getTrailerValue = [script, fails, scanOf](std::int32_t n, std::string_view label, RawTrailerValue& value) {
        script->calls.push_back("getTrailerValue " + std::to_string(n) + " " + std::string(label));
        if (fails("getTrailerValue", n)) return script->failCode;
        const ScriptedScan* s = scanOf(n);
        if (s) {
            auto it = s->trailers.find(label);
            if (it != s->trailers.end()) value = it->second;
        }
        return 0;
    };
    c.getScanHeaderValues = [script, fails, scanOf](std::int32_t n, RawScanHeader& header) {
        script->calls.push_back("getScanHeaderValues " + std::to_string(n));
        if (fails("getScanHeaderValues", n)) return script->failCode;
        const ScriptedScan* s = scanOf(n);
        header = s ? s->header : RawScanHeader{};
        return 0;
    };
    c.getRetentionTime = [script, fails, scanOf](std::int32_t n, double& rt) {
        script->calls.push_back("getRetentionTime " + std::to_string(n));
        if (fails("getRetentionTime", n)) return script->failCode;
        const ScriptedScan* s = scanOf(n);
        rt = s ? s->retentionTime : 0;
        return 0;
    };
    c.getMassList = [script, fails, scanOf](std::int32_t& n, std::vector<double>& values, std::int32_t& pairs) {
        script->calls.push_back("getMassList " + std::to_string(n));
        if (fails("getMassList", n)) return script->failCode;
        const ScriptedScan* s = scanOf(n);
        values = s ? s->masses : std::vector<double>();
        pairs = s && s->pairCount ? *s->pairCount : std::int32_t(values.size() / 2);
        if (s && s->scanAfterMassList != 0) n = s->scanAfterMassList;
        return 0;
    };
    return c;
}

// Makes every reader constructed while it lives get a component answering
// from `script`; restores the default (no component) afterwards.
struct ScriptInstalled {
    explicit ScriptInstalled(std::shared_ptr<RawScript> script) {
        setRawComponentFactory([script](RawComponent& c) {
            c = scriptedComponent(script);
            return true;
        });
    }
    ~ScriptInstalled() { setRawComponentFactory({}); }
    ScriptInstalled(const ScriptInstalled&) = delete;
    ScriptInstalled& operator=(const ScriptInstalled&) = delete;
};
