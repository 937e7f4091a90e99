#pragma once
// SHA-1 (FIPS 180-4) over bytes given in any number of pieces. Used for the
// checksum that indexed mzML files end with; not for anything secret.

#include <cstddef>
#include <cstdint>
#include <string>

struct Sha1 {
    std::uint32_t state[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    std::uint64_t length = 0;      // bytes hashed so far
    unsigned char block[64] = {};  // a partial block waiting for more bytes
    std::size_t blockUsed = 0;
    bool accelerated = sha1Accelerated();  // the processor's SHA instructions, where it has them

    static bool sha1Accelerated();

    void update(const void* data, std::size_t size);
    // The 40 lower-case hex digits of the digest. Ends the computation: the
    // object must not be updated afterwards.
    std::string hexDigest();
};
