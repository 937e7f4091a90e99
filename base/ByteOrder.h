#pragma once
// Loads and stores of integers and IEEE 754 values in a stated byte order,
// whatever the host's: the one place where files' byte orders meet memory.
// Pointers need no alignment (every access goes through memcpy).

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace byteorder_detail {

template <std::size_t N>
struct UnsignedOf;
template <>
struct UnsignedOf<2> {
    using type = std::uint16_t;
};
template <>
struct UnsignedOf<4> {
    using type = std::uint32_t;
};
template <>
struct UnsignedOf<8> {
    using type = std::uint64_t;
};

inline std::uint16_t swapBytes(std::uint16_t v) { return __builtin_bswap16(v); }
inline std::uint32_t swapBytes(std::uint32_t v) { return __builtin_bswap32(v); }
inline std::uint64_t swapBytes(std::uint64_t v) { return __builtin_bswap64(v); }

// The bits of T as stored in `order` from `p`.
template <class T, std::endian order>
T load(const void* p) {
    static_assert(std::is_trivially_copyable_v<T>);
    if constexpr (sizeof(T) == 1) {
        T value;
        std::memcpy(&value, p, 1);
        return value;
    } else {
        using U = typename UnsignedOf<sizeof(T)>::type;
        U bits;
        std::memcpy(&bits, p, sizeof bits);
        if constexpr (order != std::endian::native) bits = swapBytes(bits);
        return std::bit_cast<T>(bits);
    }
}

template <class T, std::endian order>
void store(void* p, T value) {
    static_assert(std::is_trivially_copyable_v<T>);
    if constexpr (sizeof(T) == 1) {
        std::memcpy(p, &value, 1);
    } else {
        using U = typename UnsignedOf<sizeof(T)>::type;
        U bits = std::bit_cast<U>(value);
        if constexpr (order != std::endian::native) bits = swapBytes(bits);
        std::memcpy(p, &bits, sizeof bits);
    }
}

}  // namespace byteorder_detail

// A T (an integer, float or double) stored little-endian at p.
template <class T>
T loadLittle(const void* p) {
    return byteorder_detail::load<T, std::endian::little>(p);
}
// A T stored big-endian (network order) at p.
template <class T>
T loadBig(const void* p) {
    return byteorder_detail::load<T, std::endian::big>(p);
}
// Stores `value` little-endian at p; returns the byte after it.
template <class T>
unsigned char* storeLittle(void* p, T value) {
    byteorder_detail::store<T, std::endian::little>(p, value);
    return static_cast<unsigned char*>(p) + sizeof(T);
}
// Stores `value` big-endian at p; returns the byte after it.
template <class T>
unsigned char* storeBig(void* p, T value) {
    byteorder_detail::store<T, std::endian::big>(p, value);
    return static_cast<unsigned char*>(p) + sizeof(T);
}
