// The scan header parser: the input is one scan (mzXML) or spectrum (mzData)
// after a fixed run head; headers are read at the first start tag and at a
// few other offsets. The retention-time forms are read from the raw input.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "FuzzFile.h"
#include "xmlrun/XmlRun.h"
#include "xmlrun/XmlScanHeader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const bool mzData = data[0] & 1;
    std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    parseRetentionTime(XmlKind::mzXML, body);
    parseRetentionTime(XmlKind::mzData, body);

    std::string text = mzData ? "<mzData>\n<spectrumList>\n" : "<mzXML>\n<msRun>\n";
    const std::size_t head = text.size();
    text.append(body);
    const std::string& path = fuzzPath(".xml");
    if (!writeFuzzFile(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) return 0;
    std::unique_ptr<XmlInput> run(openXmlRun(path.c_str()));
    if (!run) std::abort();  // the head holds the root tag
    run->windowBytes = 1 + (data[0] >> 1) * 3;
    std::size_t first = text.find(mzData ? "<spectrum" : "<scan", head);
    const std::int64_t offsets[] = {std::int64_t(first == std::string::npos ? head : first), std::int64_t(head),
                                    std::int64_t(text.size() / 2), std::int64_t(text.size()) - 1, 0, -1};
    for (std::int64_t offset : offsets) {
        XmlScanHeader h;
        readScanHeader(*run, offset, h);
        if (h.sequenceNumber != h.scanNumber) std::abort();
        if (h.filePosition != (h.filePosition ? offset : 0)) std::abort();
        if (h.scanType[kHeaderTextSize - 1] != '\0' || h.activationMethod[kHeaderTextSize - 1] != '\0') std::abort();
    }
    return 0;
}
