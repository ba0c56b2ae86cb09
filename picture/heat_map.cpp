// The heat map's cells as pixels: each pixel column takes one level column
// (zoomed in) or the strongest of the columns it covers (zoomed out), and
// each pixel row copies the line above when it shows the same note.
#include "picture/heat_map.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace sorvanel::picture {
namespace {

constexpr std::uint32_t kOpaque = 0xFF000000u;

std::uint32_t Pixel(Rgb c)
{
    return kOpaque | (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | std::uint32_t{c.b};
}

// The strongest level of each of `shown` rows over `count` columns that lie
// `rowCount` apart. Blocks of a fixed width let the compiler use vector
// instructions at -O2, which matters for the long overviews.
void Strongest(const std::uint8_t* __restrict column, std::size_t rowCount, std::size_t count,
               std::size_t shown, std::uint8_t* __restrict out)
{
    constexpr std::size_t kBlock = 16;
    std::copy(column, column + shown, out);
    const std::size_t blocked = shown - shown % kBlock;
    for (std::size_t c = 1; c < count; ++c) {
        column += rowCount;
        for (std::size_t k = 0; k < blocked; k += kBlock)
            for (std::size_t j = 0; j < kBlock; ++j)
                out[k + j] = std::max(out[k + j], column[k + j]);
        for (std::size_t k = blocked; k < shown; ++k) out[k] = std::max(out[k], column[k]);
    }
}

}  // namespace

void FillHeatMap(const PictureRecord& record, const Layout& layout, std::uint32_t* origin,
                 std::size_t strideWords)
{
    const int width = layout.plot.width;
    const int height = layout.plot.height;
    if (width <= 0 || height <= 0) return;

    std::array<std::uint32_t, kMaxLevel + 1> table{};
    for (int level = 0; level <= kMaxLevel; ++level)
        table[static_cast<std::size_t>(level)] = Pixel(LevelColour(level, record.thresholdLevel));
    const std::uint32_t outside = Pixel(kBackgroundColour);

    const std::size_t rowCount = record.rows.size();
    const auto shown = static_cast<std::size_t>(layout.highRow - layout.lowRow + 1);
    const auto columns = static_cast<std::int64_t>(record.columnCount);
    const auto w = static_cast<std::size_t>(width);

    // The levels of each pixel column, note-major so that a pixel row reads
    // them in order.
    std::vector<std::uint8_t> reduced(shown * w);
    std::vector<std::uint8_t> hasData(w, 0);
    std::vector<std::uint8_t> strongest(shown);

    const double columnsPerPixel = 1.0 / (layout.pixelsPerSecond * record.secondsPerColumn);
    for (std::size_t x = 0; x < w; ++x) {
        const double left = layout.SecondsAt(layout.plot.x + static_cast<double>(x));
        // In columns, held just outside the record so that any view converts.
        const double lowest = -1.0;
        const double highest = static_cast<double>(columns) + 1.0;
        const double from = (left - record.startSeconds) / record.secondsPerColumn;
        std::int64_t first = 0;
        std::int64_t last = 0;  // inclusive
        if (columnsPerPixel <= 1.0) {
            const double middle = std::clamp(from + 0.5 * columnsPerPixel, lowest, highest);
            first = last = static_cast<std::int64_t>(std::floor(middle));
        } else {
            // The columns that begin within this pixel.
            first = static_cast<std::int64_t>(std::ceil(std::clamp(from, lowest, highest)));
            last = static_cast<std::int64_t>(
                       std::ceil(std::clamp(from + columnsPerPixel, lowest, highest))) -
                   1;
        }
        first = std::max<std::int64_t>(first, 0);
        last = std::min(last, columns - 1);
        if (first > last) continue;
        hasData[x] = 1;
        const std::uint8_t* column =
            record.levels.data() + static_cast<std::size_t>(first) * rowCount + layout.lowRow;
        Strongest(column, rowCount, static_cast<std::size_t>(last - first + 1), shown,
                  strongest.data());
        for (std::size_t k = 0; k < shown; ++k) reduced[k * w + x] = strongest[k];
    }

    std::uint32_t* line = origin;
    const std::uint32_t* previous = nullptr;
    int previousRow = -1;
    for (int y = 0; y < height; ++y, line += strideWords) {
        const int row =
            std::clamp(layout.RowAt(layout.plot.y + y + 0.5), layout.lowRow, layout.highRow);
        if (row == previousRow) {
            std::memcpy(line, previous, w * sizeof(std::uint32_t));
        } else {
            const std::uint8_t* levels =
                reduced.data() + static_cast<std::size_t>(row - layout.lowRow) * w;
            for (std::size_t x = 0; x < w; ++x) line[x] = hasData[x] ? table[levels[x]] : outside;
        }
        previous = line;
        previousRow = row;
    }
}

}  // namespace sorvanel::picture
