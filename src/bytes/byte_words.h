// Text looked at eight bytes at a time, in plain C++: the loops that run for every
// character of a listing (finding commas, reading digits) cost several instructions per
// byte when written byte by byte, and about one this way.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pagevet::bytes {

using ByteWord = std::uint64_t;
inline constexpr std::size_t byteWordSize = sizeof(ByteWord);
inline constexpr ByteWord everyByte = 0x0101010101010101ULL;
inline constexpr ByteWord topBitOfEveryByte = 0x8080808080808080ULL;

// Eight bytes of text, the first in the lowest byte of the word, on every platform.
inline ByteWord loadByteWord(const char* text) {
    ByteWord word = 0;
    std::memcpy(&word, text, byteWordSize);
    if constexpr (std::endian::native == std::endian::big) {
        ByteWord swapped = 0;
        for (std::size_t byte = 0; byte < byteWordSize; ++byte) {
            swapped = (swapped << 8) | ((word >> (8 * byte)) & 0xff);
        }
        word = swapped;
    }
    return word;
}

// The top bit of each byte of word that equals c, and no other bit. Exact for every byte
// value: no carry crosses from one byte into the next.
inline ByteWord bytesEqualTo(ByteWord word, unsigned char c) {
    constexpr ByteWord lowBits = ~topBitOfEveryByte;
    const ByteWord zeroWhereEqual = word ^ (everyByte * c);
    const ByteWord lowNonZero = (zeroWhereEqual & lowBits) + lowBits;
    return ~(lowNonZero | zeroWhereEqual | lowBits);
}

// The position within the word of the first byte marked by bits (not 0).
inline std::size_t firstMarkedByte(ByteWord bits) {
    return static_cast<std::size_t>(std::countr_zero(bits)) / 8;
}

}  // namespace pagevet::bytes
