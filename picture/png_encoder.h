// PNG files from 32-bit xRGB pixels, compressed in bands on several threads:
// each band of rows is a raw deflate stream that ends on a byte boundary, so
// that the bands join into the one zlib stream the format wants.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sorvanel::picture {

// The PNG image of width x height pixels, each a native 32-bit 0xXXRRGGBB
// word, rows strideBytes apart: 8-bit RGB, every row with the "up" filter,
// compressed at zlib's fastest level on up to `threads` threads (at least
// one). False when memory is short or zlib fails; `out` is then undefined.
[[nodiscard]] bool EncodePng(const std::uint8_t* pixels, int width, int height, int strideBytes,
                             int threads, std::vector<std::uint8_t>& out);

}  // namespace sorvanel::picture
