// The PNG encoder: filtered rows in bands, each band deflated on a thread of
// its own, the bands' checksums combined, the chunks written around them.
#include "picture/png_encoder.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>
#include <thread>

namespace sorvanel::picture {

namespace {

constexpr std::uint8_t kUpFilter = 2;
// Rows per band. Fixed, so that a file's bytes do not depend on the threads
// that made it; small enough to share among many threads, large enough that
// each band's fresh start costs the compression little.
constexpr int kBandRows = 32;

struct Band {
    int firstRow = 0;
    int rowCount = 0;
    std::vector<std::uint8_t> deflated;
    uLong adler = 1;   // of the band's filtered bytes
    uLong length = 0;  // of those bytes
    bool ok = false;
};

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// A chunk: length, type, data, and the CRC of type and data.
void PutChunk(std::vector<std::uint8_t>& out, const char type[4], const std::uint8_t* data,
              std::size_t size)
{
    Put32(out, static_cast<std::uint32_t>(size));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (size > 0) out.insert(out.end(), data, data + size);
    const uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
    Put32(out, static_cast<std::uint32_t>(crc));
}

// One band's rows filtered with "up" (the row above is the previous band's
// last for the first row) and deflated raw; the last band finishes the
// stream, the others flush it to a byte boundary.
void DeflateBand(const std::uint8_t* pixels, int width, int strideBytes, bool last, Band& band)
{
    try {
        const std::size_t rowBytes = 1 + static_cast<std::size_t>(width) * 3;
        std::vector<std::uint8_t> filtered(rowBytes * static_cast<std::size_t>(band.rowCount));
        std::vector<std::uint8_t> above(static_cast<std::size_t>(width) * 3, 0);
        std::vector<std::uint8_t> rgb(above.size());
        auto toRgb = [&](int row, std::vector<std::uint8_t>& to) {
            const auto* in = reinterpret_cast<const std::uint32_t*>(
                pixels + static_cast<std::ptrdiff_t>(row) * strideBytes);
            for (int x = 0; x < width; ++x) {
                to[static_cast<std::size_t>(x) * 3] = static_cast<std::uint8_t>(in[x] >> 16);
                to[static_cast<std::size_t>(x) * 3 + 1] = static_cast<std::uint8_t>(in[x] >> 8);
                to[static_cast<std::size_t>(x) * 3 + 2] = static_cast<std::uint8_t>(in[x]);
            }
        };
        if (band.firstRow > 0) toRgb(band.firstRow - 1, above);
        for (int r = 0; r < band.rowCount; ++r) {
            toRgb(band.firstRow + r, rgb);
            std::uint8_t* out = filtered.data() + rowBytes * static_cast<std::size_t>(r);
            out[0] = kUpFilter;
            for (std::size_t i = 0; i < rgb.size(); ++i)
                out[1 + i] = static_cast<std::uint8_t>(rgb[i] - above[i]);
            rgb.swap(above);
        }
        band.length = static_cast<uLong>(filtered.size());
        band.adler = adler32(1L, filtered.data(), static_cast<uInt>(filtered.size()));

        z_stream z{};
        if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
        band.deflated.resize(deflateBound(&z, band.length) + 16);
        z.next_in = filtered.data();
        z.avail_in = static_cast<uInt>(filtered.size());
        z.next_out = band.deflated.data();
        z.avail_out = static_cast<uInt>(band.deflated.size());
        const int result = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
        const bool done = last ? result == Z_STREAM_END : (result == Z_OK && z.avail_in == 0);
        band.deflated.resize(band.deflated.size() - z.avail_out);
        deflateEnd(&z);
        band.ok = done;
    } catch (const std::bad_alloc&) {
        band.ok = false;
    }
}

}  // namespace

bool EncodePng(const std::uint8_t* pixels, int width, int height, int strideBytes, int threads,
               std::vector<std::uint8_t>& out)
{
    if (!pixels || width <= 0 || height <= 0) return false;
    try {
        const int bandCount = (height + kBandRows - 1) / kBandRows;
        std::vector<Band> bands(static_cast<std::size_t>(bandCount));
        for (int b = 0; b < bandCount; ++b) {
            bands[static_cast<std::size_t>(b)].firstRow = b * kBandRows;
            bands[static_cast<std::size_t>(b)].rowCount =
                std::min(kBandRows, height - b * kBandRows);
        }
        std::atomic<int> next{0};
        const auto work = [&] {
            for (int b = next++; b < bandCount; b = next++)
                DeflateBand(pixels, width, strideBytes, b == bandCount - 1,
                            bands[static_cast<std::size_t>(b)]);
        };
        std::vector<std::thread> helpers;
        for (int t = 1; t < std::min(threads, bandCount); ++t) {
            try {
                helpers.emplace_back(work);
            } catch (const std::system_error&) {
                // The bands without a thread are done here below.
                break;
            }
        }
        work();
        for (std::thread& t : helpers) t.join();

        uLong adler = 1;
        std::size_t deflated = 0;
        for (const Band& band : bands) {
            if (!band.ok) return false;
            adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.length));
            deflated += band.deflated.size();
        }
        out.clear();
        out.reserve(deflated + 128);
        static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        out.insert(out.end(), kSignature, kSignature + 8);
        std::vector<std::uint8_t> header;
        Put32(header, static_cast<std::uint32_t>(width));
        Put32(header, static_cast<std::uint32_t>(height));
        header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, deflate, adaptive, no interlace
        PutChunk(out, "IHDR", header.data(), header.size());
        std::vector<std::uint8_t> data;
        data.reserve(deflated + 6);
        data.push_back(0x78);  // zlib: deflate, 32 KiB window
        data.push_back(0x01);  // the fastest level, no dictionary (0x7801 % 31 == 0)
        for (const Band& band : bands)
            data.insert(data.end(), band.deflated.begin(), band.deflated.end());
        Put32(data, static_cast<std::uint32_t>(adler));
        PutChunk(out, "IDAT", data.data(), data.size());
        PutChunk(out, "IEND", nullptr, 0);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace sorvanel::picture
