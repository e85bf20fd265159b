/*
 * Wraps zlib's one-shot raw inflate and its CRC-32 in C functions that check 64-bit counts before
 * narrowing them to zlib's 32-bit ones.
 */
#include "Core/Documents/ZipInflate.h"

#include <zlib.h>

namespace {
constexpr uint64_t zlibCountLimit = uint64_t{1} << 32;
}

extern "C" int pen_wise_inflate(const uint8_t* input, uint64_t inputCount, uint8_t* output, uint64_t expected) {
    if (inputCount >= zlibCountLimit || expected >= zlibCountLimit) return 0;
    z_stream stream{};
    stream.next_in = const_cast<Bytef*>(input);
    stream.avail_in = static_cast<uInt>(inputCount);
    stream.next_out = output;
    stream.avail_out = static_cast<uInt>(expected);
    // Negative window bits select raw deflate with a 32 KiB window, so no zlib or gzip header is
    // expected.
    if (inflateInit2(&stream, -15) != Z_OK) return 0;
    const int result = inflate(&stream, Z_FINISH);
    const uLong totalIn = stream.total_in;
    const uLong totalOut = stream.total_out;
    inflateEnd(&stream);
    // Z_STREAM_END alone would still admit trailing input or a shorter output, hence both totals
    // are compared.
    return result == Z_STREAM_END && totalIn == inputCount && totalOut == expected ? 1 : 0;
}

extern "C" uint32_t pen_wise_crc32(const uint8_t* bytes, uint64_t count) {
    if (count >= zlibCountLimit) return 0;
    return static_cast<uint32_t>(crc32(0L, bytes, static_cast<uInt>(count)));
}
