#pragma once
// An open mzML run (plain or gzip).

struct MzmlReader {
    int unused = 0;
};
