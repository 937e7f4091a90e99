// The peak decoder: base64 in one piece and in pieces must agree; the input
// as the scans of a run is decoded scan by scan; the input's bytes as values
// of a ruler array are expanded.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzFile.h"
#include "xmlrun/XmlPeaks.h"
#include "xmlrun/XmlRun.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t control = data[0];
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    std::vector<unsigned char> whole;
    decodeBase64(text, whole);
    // decodeBase64Chunk gets a bare pointer and no capacity, so the buffer is sized for the whole
    // text plus some slack.
    std::vector<unsigned char> pieces(text.size() + 8);
    Base64Decoder d{Base64Mode::lenient};
    // Pieces are 1 to 13 characters long, so groups of four get split at varying places.
    std::size_t written = 0, at = 0, step = 1 + control % 13;
    bool ended = false;
    while (at < text.size() && !ended) {
        std::size_t used = 0;
        std::string_view piece = text.substr(at, step);
        written += decodeBase64Chunk(d, piece, pieces.data() + written, used, ended);
        if (used > piece.size()) std::abort();
        at += used;
    }
    written += finishBase64(d, pieces.data() + written);
    // Four characters give three bytes and an unfinished group at most two more: 7 characters
    // allow 7 / 4 * 3 + 2 = 5 bytes.
    if (written > text.size() / 4 * 3 + 2) std::abort();
    if (written != whole.size() || std::memcmp(pieces.data(), whole.data(), written) != 0) std::abort();

    // Only whole 8-byte values are taken; up to seven trailing bytes are dropped. The copy avoids
    // reading doubles from an unaligned address.
    std::vector<double> values(text.size() / 8);
    if (!values.empty()) std::memcpy(values.data(), text.data(), values.size() * 8);
    PeakArray ruler;
    // The control byte is also the limit on the pairs that the expansion may produce.
    expandRuler(values.data(), values.size(), control, ruler);
    if (ruler.pairs > control || ruler.values.size() != 2 * ruler.pairs) std::abort();

    const bool mzData = control & 1;
    std::string file = mzData ? "<mzData>\n<spectrumList>\n" : "<mzXML>\n<msRun>\n";
    file.append(text);
    const std::string& path = fuzzPath(".xml");
    if (!writeFuzzFile(path, reinterpret_cast<const std::uint8_t*>(file.data()), file.size())) return 0;
    std::unique_ptr<XmlInput> run(openXmlRun(path.c_str()));
    if (!run) std::abort();
    run->windowBytes = 1 + (control >> 1) * 5;
    const std::string_view start = mzData ? "<spectrum" : "<scan";
    PeakArray peaks;
    // The search starts at the head, so for mzData the first hit is the <spectrumList> tag itself,
    // which also begins with <spectrum. Going on from p + 1 finds nested scans too.
    for (std::size_t p = file.find(start); p != std::string::npos; p = file.find(start, p + 1)) {
        bool ok = readPeaks(*run, std::int64_t(p), peaks);
        if (!ok && peaks.pairs) std::abort();
        // The array is reused from scan to scan and may hold more values than its pairs need, but
        // not fewer.
        if (peaks.values.size() < 2 * peaks.pairs) std::abort();
        readPeakCount(*run, std::int64_t(p));
    }
    return 0;
}
