// Writes a synthetic LC-MS/MS run as mzML (fixed seed), shaped like a converter's output: one MS1 survey scan
// (about 2000 centroided peaks) followed by ten MS2 scans of 100 to 600 peaks each, 64-bit m/z and 32-bit
// intensity arrays, optionally zlib-compressed, wrapped in indexedmzML with a correct spectrum index unless
// --noindex is given. With --gz the whole file is written gzip-compressed (level 6).
//
//   mzmlgen OUT SIZE_MB [--zlib] [--noindex] [--gz] [--mzxml]
//
// --mzxml writes the same spectra as an indexed mzXML 3.2 file instead (network byte order, 64-bit m/z and
// intensity pairs, as converters write them), for comparing the two readers on one run.
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Rng {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    double uniform() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
};

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void appendBase64(std::string& out, const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        std::uint32_t v = (std::uint32_t(p[i]) << 16) | (std::uint32_t(p[i + 1]) << 8) | p[i + 2];
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += kB64[v & 63];
    }
    if (i < n) {
        std::uint32_t v = std::uint32_t(p[i]) << 16;
        if (i + 1 < n) v |= std::uint32_t(p[i + 1]) << 8;
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += i + 1 < n ? kB64[(v >> 6) & 63] : '=';
        out += '=';
    }
}

struct Output {
    FILE* plain = nullptr;
    gzFile gz = nullptr;
    std::uint64_t written = 0;
    void put(const std::string& s) {
        if (gz) gzwrite(gz, s.data(), unsigned(s.size()));
        else fwrite(s.data(), 1, s.size(), plain);
        written += s.size();
    }
};

std::string encodeArray(const void* data, std::size_t bytes, bool zlib) {
    std::string text;
    if (zlib) {
        uLongf len = compressBound(uLong(bytes));
        std::vector<unsigned char> packed(len);
        compress(packed.data(), &len, static_cast<const Bytef*>(data), uLong(bytes));
        appendBase64(text, packed.data(), len);
    } else {
        appendBase64(text, static_cast<const unsigned char*>(data), bytes);
    }
    return text;
}

std::string num(double v, int decimals) {
    char b[64];
    std::snprintf(b, sizeof b, "%.*f", decimals, v);
    return b;
}

struct Spectrum {
    int scan = 0;
    int level = 1;
    double rt = 0;  // seconds
    double precursor = 0;
    int charge = 0;
    std::vector<double> mz;
    std::vector<float> intensity;
};

void makeSpectrum(Rng& rng, Spectrum& s) {
    std::size_t n = s.level == 1 ? 1800 + rng.next() % 400 : 100 + rng.next() % 501;
    double lo = s.level == 1 ? 300 : 100, hi = s.level == 1 ? 2000 : 2 * s.precursor;
    s.mz.resize(n);
    s.intensity.resize(n);
    double step = (hi - lo) / double(n);
    double m = lo;
    for (std::size_t i = 0; i < n; ++i) {
        m += step * (0.2 + 1.6 * rng.uniform());
        s.mz[i] = m;
        s.intensity[i] = float(std::exp(4 + 10 * rng.uniform()));
    }
}

std::string mzmlSpectrum(const Spectrum& s, std::size_t index, bool zlib) {
    std::string t;
    t += "      <spectrum index=\"" + std::to_string(index) + "\" id=\"controllerType=0 controllerNumber=1 scan=" +
         std::to_string(s.scan) + "\" defaultArrayLength=\"" + std::to_string(s.mz.size()) + "\">\n";
    t += "        <cvParam cvRef=\"MS\" accession=\"MS:1000511\" name=\"ms level\" value=\"" +
         std::to_string(s.level) + "\"/>\n";
    t += s.level == 1 ? "        <cvParam cvRef=\"MS\" accession=\"MS:1000579\" name=\"MS1 spectrum\" value=\"\"/>\n"
                      : "        <cvParam cvRef=\"MS\" accession=\"MS:1000580\" name=\"MSn spectrum\" value=\"\"/>\n";
    t += "        <cvParam cvRef=\"MS\" accession=\"MS:1000130\" name=\"positive scan\" value=\"\"/>\n"
         "        <cvParam cvRef=\"MS\" accession=\"MS:1000127\" name=\"centroid spectrum\" value=\"\"/>\n";
    t += "        <cvParam cvRef=\"MS\" accession=\"MS:1000504\" name=\"base peak m/z\" value=\"" + num(s.mz[0], 6) +
         "\" unitCvRef=\"MS\" unitAccession=\"MS:1000040\" unitName=\"m/z\"/>\n";
    t += "        <cvParam cvRef=\"MS\" accession=\"MS:1000505\" name=\"base peak intensity\" value=\"1.0e05\" "
         "unitCvRef=\"MS\" unitAccession=\"MS:1000131\" unitName=\"number of detector counts\"/>\n";
    t += "        <cvParam cvRef=\"MS\" accession=\"MS:1000285\" name=\"total ion current\" value=\"3.5e06\"/>\n";
    t += "        <scanList count=\"1\">\n"
         "          <cvParam cvRef=\"MS\" accession=\"MS:1000795\" name=\"no combination\" value=\"\"/>\n"
         "          <scan instrumentConfigurationRef=\"IC1\">\n";
    t += "            <cvParam cvRef=\"MS\" accession=\"MS:1000016\" name=\"scan start time\" value=\"" +
         num(s.rt / 60, 8) + "\" unitCvRef=\"UO\" unitAccession=\"UO:0000031\" unitName=\"minute\"/>\n";
    t += "            <cvParam cvRef=\"MS\" accession=\"MS:1000512\" name=\"filter string\" value=\"FTMS + p NSI " +
         std::string(s.level == 1 ? "Full ms [300.00-2000.00]" : "d Full ms2 " + num(s.precursor, 2) +
                                                                      "@hcd28.00 [100.00-2000.00]") +
         "\"/>\n";
    t += "            <cvParam cvRef=\"MS\" accession=\"MS:1000927\" name=\"ion injection time\" value=\"12.5\" "
         "unitCvRef=\"UO\" unitAccession=\"UO:0000028\" unitName=\"millisecond\"/>\n";
    t += "          </scan>\n        </scanList>\n";
    if (s.level > 1) {
        t += "        <precursorList count=\"1\">\n          <precursor spectrumRef=\"controllerType=0 "
             "controllerNumber=1 scan=" +
             std::to_string(s.scan - 1) + "\">\n            <isolationWindow>\n";
        t += "              <cvParam cvRef=\"MS\" accession=\"MS:1000827\" name=\"isolation window target m/z\" "
             "value=\"" + num(s.precursor, 2) + "\" unitCvRef=\"MS\" unitAccession=\"MS:1000040\" unitName=\"m/z\"/>\n";
        t += "            </isolationWindow>\n            <selectedIonList count=\"1\">\n              <selectedIon>\n";
        t += "                <cvParam cvRef=\"MS\" accession=\"MS:1000744\" name=\"selected ion m/z\" value=\"" +
             num(s.precursor, 6) + "\" unitCvRef=\"MS\" unitAccession=\"MS:1000040\" unitName=\"m/z\"/>\n";
        t += "                <cvParam cvRef=\"MS\" accession=\"MS:1000041\" name=\"charge state\" value=\"" +
             std::to_string(s.charge) + "\"/>\n";
        t += "              </selectedIon>\n            </selectedIonList>\n            <activation>\n"
             "              <cvParam cvRef=\"MS\" accession=\"MS:1000422\" name=\"beam-type collision-induced "
             "dissociation\" value=\"\"/>\n"
             "              <cvParam cvRef=\"MS\" accession=\"MS:1000045\" name=\"collision energy\" value=\"28.0\" "
             "unitCvRef=\"UO\" unitAccession=\"UO:0000266\" unitName=\"electronvolt\"/>\n"
             "            </activation>\n          </precursor>\n        </precursorList>\n";
    }
    std::string mzText = encodeArray(s.mz.data(), s.mz.size() * 8, zlib);
    std::string inText = encodeArray(s.intensity.data(), s.intensity.size() * 4, zlib);
    const char* comp = zlib ? "<cvParam cvRef=\"MS\" accession=\"MS:1000574\" name=\"zlib compression\" value=\"\"/>"
                            : "<cvParam cvRef=\"MS\" accession=\"MS:1000576\" name=\"no compression\" value=\"\"/>";
    t += "        <binaryDataArrayList count=\"2\">\n";
    t += "          <binaryDataArray encodedLength=\"" + std::to_string(mzText.size()) + "\">\n";
    t += "            <cvParam cvRef=\"MS\" accession=\"MS:1000523\" name=\"64-bit float\" value=\"\"/>\n";
    t += std::string("            ") + comp + "\n";
    t += "            <cvParam cvRef=\"MS\" accession=\"MS:1000514\" name=\"m/z array\" value=\"\" unitCvRef=\"MS\" "
         "unitAccession=\"MS:1000040\" unitName=\"m/z\"/>\n";
    t += "            <binary>" + mzText + "</binary>\n          </binaryDataArray>\n";
    t += "          <binaryDataArray encodedLength=\"" + std::to_string(inText.size()) + "\">\n";
    t += "            <cvParam cvRef=\"MS\" accession=\"MS:1000521\" name=\"32-bit float\" value=\"\"/>\n";
    t += std::string("            ") + comp + "\n";
    t += "            <cvParam cvRef=\"MS\" accession=\"MS:1000515\" name=\"intensity array\" value=\"\" "
         "unitCvRef=\"MS\" unitAccession=\"MS:1000131\" unitName=\"number of detector counts\"/>\n";
    t += "            <binary>" + inText + "</binary>\n          </binaryDataArray>\n";
    t += "        </binaryDataArrayList>\n      </spectrum>\n";
    return t;
}

std::string mzxmlScan(const Spectrum& s, bool zlib) {
    std::vector<unsigned char> pairs(s.mz.size() * 16);
    for (std::size_t i = 0; i < s.mz.size(); ++i) {
        std::uint64_t a, b;
        double in = s.intensity[i];
        std::memcpy(&a, &s.mz[i], 8);
        std::memcpy(&b, &in, 8);
        for (int k = 0; k < 8; ++k) {
            pairs[i * 16 + std::size_t(k)] = (unsigned char)(a >> (56 - 8 * k));
            pairs[i * 16 + 8 + std::size_t(k)] = (unsigned char)(b >> (56 - 8 * k));
        }
    }
    std::string text = encodeArray(pairs.data(), pairs.size(), zlib);
    std::string t = "    <scan num=\"" + std::to_string(s.scan) + "\" msLevel=\"" + std::to_string(s.level) +
                    "\" peaksCount=\"" + std::to_string(s.mz.size()) +
                    "\" polarity=\"+\" centroided=\"1\" retentionTime=\"PT" + num(s.rt, 4) +
                    "S\" basePeakMz=\"" + num(s.mz[0], 6) + "\" basePeakIntensity=\"1.0e05\" totIonCurrent=\"3.5e06\">\n";
    if (s.level > 1)
        t += "      <precursorMz precursorIntensity=\"0\" precursorCharge=\"" + std::to_string(s.charge) +
             "\" activationMethod=\"HCD\">" + num(s.precursor, 6) + "</precursorMz>\n";
    t += std::string("      <peaks compressionType=\"") + (zlib ? "zlib" : "none") + "\" compressedLen=\"" +
         std::to_string(zlib ? text.size() * 3 / 4 : 0) +
         "\" precision=\"64\" byteOrder=\"network\" contentType=\"m/z-int\">" + text + "</peaks>\n    </scan>\n";
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: mzmlgen OUT SIZE_MB [--zlib] [--noindex] [--gz] [--mzxml]\n");
        return 2;
    }
    bool zlib = false, index = true, gz = false, mzxml = false;
    for (int i = 3; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--zlib")) zlib = true;
        else if (!std::strcmp(argv[i], "--noindex")) index = false;
        else if (!std::strcmp(argv[i], "--gz")) gz = true;
        else if (!std::strcmp(argv[i], "--mzxml")) mzxml = true;
    }
    std::uint64_t target = std::strtoull(argv[2], nullptr, 10) * 1000000ULL;
    Output out;
    if (gz) out.gz = gzopen(argv[1], "wb6");
    else out.plain = std::fopen(argv[1], "wb");
    if (!out.gz && !out.plain) {
        std::perror(argv[1]);
        return 1;
    }
    Rng rng{20240611};
    std::vector<std::pair<int, std::uint64_t>> offsets;
    std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    if (mzxml) {
        head += "<mzXML xmlns=\"http://sashimi.sourceforge.net/schema_revision/mzXML_3.2\">\n  <msRun>\n";
    } else {
        if (index) head += "<indexedmzML xmlns=\"http://psi.hupo.org/ms/mzml\">\n";
        head += "<mzML xmlns=\"http://psi.hupo.org/ms/mzml\" version=\"1.1.0\">\n"
                "  <cvList count=\"2\"><cv id=\"MS\" fullName=\"PSI-MS\"/><cv id=\"UO\" fullName=\"Unit Ontology\"/>"
                "</cvList>\n"
                "  <fileDescription><fileContent/><sourceFileList count=\"1\"><sourceFile id=\"RAW1\" "
                "name=\"gen.raw\" location=\"file:///gen\">\n"
                "    <cvParam cvRef=\"MS\" accession=\"MS:1000768\" name=\"Thermo nativeID format\" value=\"\"/>\n"
                "  </sourceFile></sourceFileList></fileDescription>\n"
                "  <softwareList count=\"1\"><software id=\"gen\" version=\"1\">"
                "<cvParam cvRef=\"MS\" accession=\"MS:1000799\" name=\"custom unreleased software tool\" value=\"\"/>"
                "</software></softwareList>\n"
                "  <instrumentConfigurationList count=\"1\"><instrumentConfiguration id=\"IC1\">"
                "<cvParam cvRef=\"MS\" accession=\"MS:1000031\" name=\"instrument model\" value=\"\"/>"
                "</instrumentConfiguration></instrumentConfigurationList>\n"
                "  <dataProcessingList count=\"1\"><dataProcessing id=\"pwiz\"><processingMethod order=\"0\" "
                "softwareRef=\"gen\"><cvParam cvRef=\"MS\" accession=\"MS:1000544\" name=\"Conversion to mzML\" "
                "value=\"\"/></processingMethod></dataProcessing></dataProcessingList>\n"
                "  <run id=\"gen\" defaultInstrumentConfigurationRef=\"IC1\">\n"
                "    <spectrumList count=\"0\" defaultDataProcessingRef=\"pwiz\">\n";
    }
    out.put(head);
    Spectrum s;
    int scan = 0;
    std::size_t spectra = 0;
    double rt = 0;
    while (out.written < target) {
        for (int k = 0; k < 11; ++k) {
            s.scan = ++scan;
            s.level = k == 0 ? 1 : 2;
            rt += 0.35;
            s.rt = rt;
            s.precursor = 400 + 1000 * rng.uniform();
            s.charge = int(2 + rng.next() % 3);
            makeSpectrum(rng, s);
            offsets.push_back({scan, out.written + (mzxml ? 4 : 6)});
            out.put(mzxml ? mzxmlScan(s, zlib) : mzmlSpectrum(s, spectra, zlib));
            ++spectra;
        }
    }
    std::string tail;
    if (mzxml) {
        tail = "  </msRun>\n";
        std::uint64_t indexOffset = out.written + tail.size();
        tail += "<index name=\"scan\">\n";
        for (auto& [n, off] : offsets) tail += "<offset id=\"" + std::to_string(n) + "\">" + std::to_string(off) + "</offset>\n";
        tail += "</index>\n<indexOffset>" + std::to_string(indexOffset) + "</indexOffset>\n<sha1>0</sha1>\n</mzXML>\n";
    } else {
        tail = "    </spectrumList>\n  </run>\n</mzML>\n";
        if (index) {
            std::uint64_t listOffset = out.written + tail.size();
            tail += "<indexList count=\"1\">\n  <index name=\"spectrum\">\n";
            for (auto& [n, off] : offsets)
                tail += "    <offset idRef=\"controllerType=0 controllerNumber=1 scan=" + std::to_string(n) + "\">" +
                        std::to_string(off) + "</offset>\n";
            tail += "  </index>\n</indexList>\n<indexListOffset>" + std::to_string(listOffset) +
                    "</indexListOffset>\n<fileChecksum>0000000000000000000000000000000000000000</fileChecksum>\n"
                    "</indexedmzML>\n";
        }
    }
    out.put(tail);
    if (out.gz) gzclose(out.gz);
    else std::fclose(out.plain);
    std::printf("%zu spectra, %llu bytes (uncompressed)\n", spectra, (unsigned long long)out.written);
    return 0;
}
