// CRC-32 as ZIP and zlib compute it: reflected, polynomial 0xEDB88320.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavrin {

// Takes `length` bytes into a CRC register, in order, without the initial or final complement:
// start from 0xFFFFFFFF and complement the register after the last byte for the standard CRC.
// Equal to the byte-wise table step register = table[(register ^ byte) & 0xFF] ^ (register >> 8).
uint32_t Crc32Update(uint32_t crcRegister, const void* data, size_t length);

// The standard CRC-32 of a buffer.
inline uint32_t Crc32(const void* data, size_t length) {
    return ~Crc32Update(0xFFFFFFFFu, data, length);
}

}  // namespace tavrin
