#pragma once

#include <stdint.h>

// The only doorway to zlib: raw inflate into a buffer of exactly the expected size, and the
// CRC-32 of the ZIP format. Both are reentrant.
#ifdef __cplusplus
extern "C" {
#endif

// 1 when the whole input inflated (raw deflate, no wrapper) to exactly `expected` bytes in
// `output`, 0 otherwise: a short or over-long stream, trailing bytes, or counts of 2^32 or more.
int pen_wise_inflate(const uint8_t* input, uint64_t inputCount, uint8_t* output, uint64_t expected);

// The CRC-32 of the bytes (0 for a count of 2^32 or more).
uint32_t pen_wise_crc32(const uint8_t* bytes, uint64_t count);

#ifdef __cplusplus
}
#endif
