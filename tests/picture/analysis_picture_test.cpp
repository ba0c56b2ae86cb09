// The picture of an analysis: rendered pixels where notes and cells must be,
// the threshold's dimming, the overview's strongest column, the hit test, the
// PNG and SVG files read back, and the refusals.
#include <cairo.h>
#include <expat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "picture/analysis_picture.h"
#include "picture/png_encoder.h"

#include "tests/support/picture_fixture.h"
#include "tests/support/picture_run.h"
#include "tests/support/wave_builder.h"

namespace sorvanel::picture {
namespace {

using fixtures::kPictureFaint;
using fixtures::kPictureLoud;
using fixtures::kPictureThreshold;
using fixtures::NearColour;
using fixtures::ShowColour;
using fixtures::SmallPictureRecord;
using fixtures::TempDir;

// Most tests render at this size and ask LayoutFor for the same one. The two must agree: a layout
// made for another width or height would send the colour checks to the wrong pixels.
constexpr int kWidth = 800;
constexpr int kHeight = 400;
// Chroma here is the largest minus the smallest of red, green and blue, so a pure grey has 0. The
// limit of 30 keeps the softest notes well clear of the cells.
constexpr int kMinSoftChroma = 30;  // the grey cells have about 8

// A rendered picture held as rows of 32-bit pixels with no padding between them, so the pixel at
// column x of row y is element y * width + x.
struct Canvas {
    std::vector<std::uint32_t> pixels;
    int width = 0;
    int height = 0;

    // Takes layout coordinates, which may be fractional, and floors them to the pixel that
    // contains the point: x 12.9 reads column 12. There is no range check, so callers must pass
    // points inside the canvas.
    Rgb At(double x, double y) const
    {
        const std::uint32_t p = pixels[static_cast<std::size_t>(std::floor(y)) * width +
                                       static_cast<std::size_t>(std::floor(x))];
        // Red sits in bits 16 to 23, green in 8 to 15 and blue in 0 to 7. The casts cut off what
        // lies above each byte, so the top byte has no influence on the colour compared.
        return {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                static_cast<std::uint8_t>(p)};
    }
};

// Draws into a zeroed buffer of exactly the size asked for. A refusal is reported through EXPECT,
// which doesn't end the test, so the caller still gets a canvas of the right size and its later
// checks can run.
Canvas Render(const PictureRecord& record, const View& view, int width = kWidth,
              int height = kHeight)
{
    Canvas canvas{std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height), width,
                  height};
    // The stride is in bytes: four per pixel and no padding, which is what Canvas::At relies on
    // when it steps by width.
    const Outcome drawn =
        RenderView(record, view, PixelBuffer{canvas.pixels.data(), width, height, width * 4});
    EXPECT_TRUE(drawn.Ok()) << drawn.message;
    return canvas;
}

// One point to sample, given in seconds and rows instead of pixels, so that the same list can be
// checked in every view through that view's own layout.
struct Spot {
    const char* what;
    double seconds;
    int row;
    double rowOffset;  // from the row's middle, in row heights
    Rgb expected;
};

// Where notes are written and where only cells are, for a record drawn in
// different views: each view must put them in the same place.
TEST(PictureRenderTest, NotesShowTheirChannelAtTheirVelocityAndCellsTheirLevel)
{
    const PictureRecord record = SmallPictureRecord();
    // The spots avoid row 0 because one of the views shows rows 1 to 3 only. The offset of 0.45
    // lands just inside the row's edge (the middle is 0, the edge 0.5), where the cell shows past
    // the note's narrower bar.
    const std::vector<Spot> spots = {
        {"note 0 at note-on velocity", 1.5, 1, 0.0, NoteColour(2, 127)},
        {"note 0 after its pressure change", 2.5, 1, 0.0, NoteColour(2, 40)},
        {"note 1 without pressure points", 4.0, 2, 0.0, NoteColour(9, 127)},
        {"loud cell beside note 0's bar", 1.5, 1, 0.45,
         LevelColour(kPictureLoud, kPictureThreshold)},
        {"row 1 after note 0", 3.25, 1, 0.0, LevelColour(0, kPictureThreshold)},
        {"faint cell below the threshold", 3.75, 3, 0.0,
         LevelColour(kPictureFaint, kPictureThreshold)},
        {"silent cell before note 1", 3.25, 2, 0.0, LevelColour(0, kPictureThreshold)},
    };
    // A view is its start in seconds, its pixels per second, and its first and last row, counted
    // from 0 with both ends included. A last row of -1 runs through to the record's last row.
    const std::vector<View> views = {
        WholeView(record, kWidth, kHeight), View{0.75, 150.0, 0, -1},  // scrolled and zoomed in
        View{-1.0, 50.0, 0, -1},                                       // starting before the record
        View{0.0, 100.0, 1, 3},                                        // rows 1..3 only
    };
    for (const View& view : views) {
        const Canvas canvas = Render(record, view);
        const Layout layout = LayoutFor(record, view, kWidth, kHeight);
        for (const Spot& spot : spots) {
            const double x = layout.XOf(spot.seconds);
            const double y = layout.RowCentreY(spot.row) + spot.rowOffset * layout.rowHeight;
            // Comes before the colour check because At has no bounds of its own, and a spot
            // outside the plot would compare a margin or the legend with a cell's colour.
            ASSERT_TRUE(layout.plot.Contains(x, y)) << spot.what;
            EXPECT_TRUE(NearColour(canvas.At(x, y), spot.expected))
                << spot.what << " at x " << x << ", y " << y << ", view from " << view.startSeconds
                << " s at " << view.pixelsPerSecond << " px/s";
        }
    }
}

// Renders the same record with and without beats and compares single pixels. One layout serves
// both pictures, as the beats are set after it was computed and only the record's beat fields
// change.
TEST(PictureRenderTest, FoundBeatsAreFaintLinesAndBarsBrighterOnes)
{
    PictureRecord record = SmallPictureRecord();
    const View view = WholeView(record, kWidth, kHeight);
    const Layout layout = LayoutFor(record, view, kWidth, kHeight);
    const double y = layout.RowCentreY(0);  // a silent row
    const Canvas plain = Render(record, view);
    record.beatSeconds = {0.8, 1.6, 2.4, 3.2};
    record.beatsPerBar = 3;
    // An index into beatSeconds, counted from 0. With three beats to a bar the bars fall on
    // indexes 1 and 4: 1.6 s is a bar, index 4 lies past the four beats given, and 0.8, 2.4 and
    // 3.2 s are plain beats.
    record.firstBarBeat = 1;  // bars start at 1.6 s (and would at 4.0 s)
    const Canvas lined = Render(record, view);
    // Lines are one pixel or so wide, so the sample must hit the right column: the position is
    // rounded to a whole pixel and 0.5 added to read that pixel's middle. Green alone stands in
    // for brightness.
    const auto brightness = [&](const Canvas& c, double seconds) {
        return c.At(std::round(layout.XOf(seconds)) + 0.5, y).g;
    };
    EXPECT_GT(brightness(lined, 0.8), brightness(plain, 0.8)) << "a beat";
    EXPECT_GT(brightness(lined, 1.6), brightness(lined, 0.8)) << "a bar, brighter than a beat";
    EXPECT_GT(brightness(lined, 1.6), brightness(lined, 2.4));
    // 2.0 s is halfway between the beats at 1.6 and 2.4 s, as far from both lines as a point
    // between them can be.
    EXPECT_TRUE(NearColour(lined.At(layout.XOf(2.0), y), plain.At(layout.XOf(2.0), y)))
        << "between the beats the picture is as it was";
}

// A note the channel table left out shows its cells inside a light outline,
// and the hit test says it was not written.
TEST(PictureRenderTest, ALeftOutNoteIsAnOutlineOverItsCells)
{
    PictureRecord record = SmallPictureRecord();
    // Row 3 holds a loud stretch that no channel takes.
    for (std::size_t c = 6; c <= 8; ++c) record.levels[c * 4 + 3] = kPictureLoud;
    // The fields are row, channel, start, end and pressure points. The note spans 3.0 to 4.5 s,
    // the same stretch as the three loud columns 6 to 8 at half a second each. Levels are stored
    // column by column, hence the index c * 4 + 3 for row 3 of four.
    record.notes.push_back(WrittenNote{3, kLeftOutChannel, 3.0, 4.5, {{3.0, 127}}});
    // Makes sure the edited record still keeps the record rules, so that a failure further down is
    // about the drawing and not about a refused record.
    ASSERT_TRUE(CheckRecord(record).Ok());
    const View view = WholeView(record, kWidth, kHeight);
    const Canvas canvas = Render(record, view);
    const Layout layout = LayoutFor(record, view, kWidth, kHeight);
    const double y = layout.RowCentreY(3);
    EXPECT_TRUE(
        NearColour(canvas.At(layout.XOf(3.75), y), LevelColour(kPictureLoud, kPictureThreshold)))
        << "the cells show through";
    // The outline's left edge, within a pixel of the note's start.
    int brightest = 0;
    // Looks at three neighbouring pixels and keeps the brightest, since rounding may put the thin
    // edge one pixel to either side of the computed start.
    for (int dx = -1; dx <= 1; ++dx) {
        const Rgb edge = canvas.At(std::floor(layout.XOf(3.0)) + dx + 0.5, y);
        brightest = std::max(brightest, edge.r + edge.g + edge.b);
    }
    // The sum of three channels must pass 450, an average of 150 each, which is what counts as a
    // light outline here.
    EXPECT_GT(brightest, 3 * 150);
    const auto hit = HitTest(record, view, kWidth, kHeight, layout.XOf(3.75), y);
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->channel, kLeftOutChannel);
}

// Renders one record twice, first with its own threshold and then with 0, under which no cell is
// dimmed. View and layout are shared, so both pictures are sampled at the same pixels.
TEST(PictureRenderTest, TheThresholdDimsOnlyTheCellsBelowIt)
{
    PictureRecord record = SmallPictureRecord();
    const View view = WholeView(record, kWidth, kHeight);
    const Layout layout = LayoutFor(record, view, kWidth, kHeight);
    const double faintX = layout.XOf(3.75), faintY = layout.RowCentreY(3);
    const double loudX = layout.XOf(1.5), loudY = layout.RowCentreY(1) + 0.45 * layout.rowHeight;

    const Canvas dimmed = Render(record, view);
    record.thresholdLevel = 0;
    const Canvas plain = Render(record, view);

    EXPECT_TRUE(NearColour(plain.At(faintX, faintY), LevelColour(kPictureFaint, 0)));
    EXPECT_LT(dimmed.At(faintX, faintY).g, plain.At(faintX, faintY).g / 2)
        << "a cell below the threshold must be clearly darker than without one";
    EXPECT_TRUE(NearColour(dimmed.At(loudX, loudY), plain.At(loudX, loudY)))
        << "a cell above the threshold keeps its colour";
    // A level equal to the threshold belongs to the bright side. The step between it and the level
    // just below must more than double the green, so the border can be seen without comparing
    // distant levels.
    EXPECT_GT(LevelColour(kPictureThreshold, kPictureThreshold).g,
              LevelColour(kPictureThreshold - 1, kPictureThreshold).g * 2)
        << "the scale steps up at the threshold";
}

// Zoomed out so that ten columns share a pixel, a single loud column still
// shows in the pixel that holds it, and its neighbours stay dark.
TEST(PictureRenderTest, AnOverviewShowsTheStrongestColumnOfEachPixel)
{
    // 5000 columns of 0.01 s make 50 s, which at 10 pixels per second take 500 pixels. The
    // threshold is left at its default, and the expected colours are those for a threshold of 0.
    PictureRecord record;
    record.rows = {{"A", false}};
    record.columnCount = 5000;
    record.secondsPerColumn = 0.01;
    record.levels.assign(record.columnCount, 0);
    const std::size_t loudColumn = 2345;
    record.levels[loudColumn] = 255;
    const View view{0.0, 10.0, 0, -1};  // 10 px per second: 10 columns per pixel
    const Canvas canvas = Render(record, view);
    const Layout layout = LayoutFor(record, view, kWidth, kHeight);
    const double y = layout.RowCentreY(0);
    // Column 2345 starts at 23.45 s, 234.5 pixels into the plot. That pixel covers columns 2340 to
    // 2349, so averaging, or taking the first column of each pixel, would lose the loud one. One
    // pixel to either side, all ten columns are silent.
    const double x = layout.XOf(static_cast<double>(loudColumn) * record.secondsPerColumn);
    EXPECT_TRUE(NearColour(canvas.At(x, y), LevelColour(255, 0)));
    EXPECT_TRUE(NearColour(canvas.At(x - 1, y), LevelColour(0, 0)));
    EXPECT_TRUE(NearColour(canvas.At(x + 1, y), LevelColour(0, 0)));
}

// Checks the way back from pixels to record: each case's time and row are turned into a point by
// the layout, and HitTest must return the same time and row with what lies there.
TEST(PictureHitTest, NamesTheRowTimeCellAndNoteUnderAPixel)
{
    const PictureRecord record = SmallPictureRecord();
    const View view{0.0, 100.0, 0, -1};
    const Layout layout = LayoutFor(record, view, kWidth, kHeight);
    struct Case {
        double seconds;
        int row;
        const char* label;
        int level;
        int note;
        int channel;
        int velocity;
    };
    // Where no note lies, note and channel are -1 and velocity is 0. Past the last column the
    // level is -1, which differs from a silent cell's 0, yet the row and time are still reported.
    // The ten columns end at 5.0 s, so 5.2 s is such a point.
    const Case cases[] = {
        {1.5, 1, "D(1)", kPictureLoud, 0, 2, 127},
        {2.5, 1, "D(1)", kPictureLoud, 0, 2, 40},
        {4.0, 2, "E(1)", 0, 1, 9, 127},
        {3.75, 3, "F(1)", kPictureFaint, -1, -1, 0},
        {5.2, 0, "C(1)", -1, -1, -1, 0},  // after the last column
    };
    for (const Case& c : cases) {
        // Half a pixel further right is the pixel's middle. At 100 pixels per second that shifts
        // the time by 0.005 s, within the tolerance of one pixel, 0.01 s.
        const double x = layout.XOf(c.seconds) + 0.5;
        const std::optional<Hit> hit =
            HitTest(record, view, kWidth, kHeight, x, layout.RowCentreY(c.row));
        ASSERT_TRUE(hit.has_value()) << c.seconds;
        EXPECT_EQ(hit->row, c.row);
        EXPECT_EQ(hit->label, c.label);
        EXPECT_NEAR(hit->seconds, c.seconds, 1.0 / view.pixelsPerSecond);
        // The record's tempo gives two beats per second, so 1.5 s is beat 3.
        EXPECT_NEAR(hit->beats, hit->seconds * 2.0, 1e-9);
        EXPECT_EQ(hit->level, c.level) << c.seconds;
        EXPECT_EQ(hit->note, c.note) << c.seconds;
        EXPECT_EQ(hit->channel, c.channel) << c.seconds;
        EXPECT_EQ(hit->velocity, c.velocity) << c.seconds;
    }
    EXPECT_FALSE(HitTest(record, view, kWidth, kHeight, layout.plot.x - 2.0, layout.RowCentreY(1)));
    EXPECT_FALSE(HitTest(record, view, kWidth, kHeight, layout.XOf(1.0),
                         layout.plot.y + layout.plot.height + 2.0));
    // A scale of 0 has no time for a pixel, so the hit test must answer with no hit instead of
    // dividing by it.
    EXPECT_FALSE(HitTest(record, View{0.0, 0.0, 0, -1}, kWidth, kHeight, layout.XOf(1.0),
                         layout.RowCentreY(1)));
}

struct PngImage {
    int width = 0;
    int height = 0;
    Canvas canvas;
};

// Loads a PNG through cairo, a decoder independent of the encoder under test, and copies its
// pixels into a Canvas. Returns nothing if cairo can't read the file.
std::optional<PngImage> ReadPng(const std::filesystem::path& path)
{
    cairo_surface_t* surface = cairo_image_surface_create_from_png(path.string().c_str());
    // On failure cairo returns a surface in an error state, not a null pointer, so the status is
    // what tells, and the surface is destroyed on this path too.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return std::nullopt;
    }
    PngImage image;
    image.width = cairo_image_surface_get_width(surface);
    image.height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    image.canvas.width = image.width;
    image.canvas.height = image.height;
    image.canvas.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
    // Copies row by row because cairo's stride may be larger than width * 4, while a Canvas has no
    // padding. The data belongs to the surface, so the copy must be finished before the surface is
    // destroyed.
    for (int y = 0; y < image.height; ++y)
        std::memcpy(&image.canvas.pixels[static_cast<std::size_t>(y) * image.width],
                    data + static_cast<std::size_t>(y) * stride,
                    static_cast<std::size_t>(image.width) * 4);
    cairo_surface_destroy(surface);
    return image;
}

TEST(PictureFileTest, APngReadsBackAtItsSizeWithTheNotesWhereTheyLie)
{
    const TempDir dir;
    const PictureRecord record = SmallPictureRecord();
    // The name tests two things at once: a letter outside ASCII in the path, and an extension in
    // capitals, which must be accepted like .png.
    const std::filesystem::path path = dir.path() / std::filesystem::path(u8"klein-é.PNG");
    const Outcome written = WritePictureFile(record, path, 0);
    ASSERT_TRUE(written.Ok()) << written.message;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1)
        << "the temporary file is gone";

    const std::optional<PngImage> png = ReadPng(path);
    ASSERT_TRUE(png.has_value());
    const PictureSize size = FileSizeFor(record);
    EXPECT_EQ(png->width, size.width);
    EXPECT_EQ(png->height, size.height);
    // Rebuilds the layout from the file's size and the whole view. The samples below hit their
    // marks only if the writer drew with that same view and size.
    const Layout layout =
        LayoutFor(record, WholeView(record, size.width, size.height), size.width, size.height);
    EXPECT_TRUE(
        NearColour(png->canvas.At(layout.XOf(1.5), layout.RowCentreY(1)), NoteColour(2, 127)));
    EXPECT_TRUE(
        NearColour(png->canvas.At(layout.XOf(2.5), layout.RowCentreY(1)), NoteColour(2, 40)));
    EXPECT_TRUE(
        NearColour(png->canvas.At(layout.XOf(4.0), layout.RowCentreY(2)), NoteColour(9, 127)));
    EXPECT_TRUE(NearColour(png->canvas.At(layout.XOf(3.75), layout.RowCentreY(3)),
                           LevelColour(kPictureFaint, kPictureThreshold)));
}

// The fill colours of the SVG's elements, as cairo writes them:
// fill:rgb(R%,G%,B%).
std::vector<Rgb> SvgFills(const std::string& svg)
{
    // Searches on from one character past each match, or the same match would be found for ever. A
    // fill that isn't written as three percentages is passed over. A percentage becomes a byte by
    // * 2.55, so 100 gives 255 and 20 gives 51.
    std::vector<Rgb> fills;
    const std::string key = "fill:rgb(";
    for (std::size_t at = svg.find(key); at != std::string::npos; at = svg.find(key, at + 1)) {
        double r = 0, g = 0, b = 0;
        if (std::sscanf(svg.c_str() + at + key.size(), "%lf%%,%lf%%,%lf%%)", &r, &g, &b) != 3)
            continue;
        const auto channel = [](double percent) {
            return static_cast<std::uint8_t>(std::lround(percent * 2.55));
        };
        fills.push_back({channel(r), channel(g), channel(b)});
    }
    return fills;
}

// Compares with a tolerance, since a colour that went through printed percentages and back may be
// off by a rounding step.
bool HasFill(const std::vector<Rgb>& fills, Rgb colour)
{
    for (const Rgb& f : fills)
        if (NearColour(f, colour)) return true;
    return false;
}

// Well-formed XML whose root element is <svg>.
::testing::AssertionResult WellFormedSvg(const std::string& text)
{
    XML_Parser parser = XML_ParserCreate(nullptr);
    std::string root;
    XML_SetUserData(parser, &root);
    // The handler is called for every element's start tag, and the root's comes first, so only the
    // first name is kept. The lambda can't capture, as expat takes a plain function pointer, and
    // therefore reaches the string through the user data.
    XML_SetStartElementHandler(parser, [](void* data, const XML_Char* name, const XML_Char**) {
        auto* first = static_cast<std::string*>(data);
        if (first->empty()) *first = name;
    });
    // The final 1 tells expat that no more text follows, so elements left open, or an empty text,
    // count as errors.
    const bool parsed =
        XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
    // The error text and line are taken from the parser and must be read before it is freed.
    const std::string error = parsed ? "" : XML_ErrorString(XML_GetErrorCode(parser));
    const auto line = XML_GetCurrentLineNumber(parser);
    XML_ParserFree(parser);
    if (!parsed) return ::testing::AssertionFailure() << error << " at line " << line;
    if (root != "svg") return ::testing::AssertionFailure() << "root element " << root;
    return ::testing::AssertionSuccess();
}

// Reads the bytes unchanged. A file that can't be opened gives an empty string, which
// WellFormedSvg then rejects.
std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file must not depend on the machine's cores: a tall image in many
// bands gives the same bytes on any number of threads, and reads back.
TEST(PictureFileTest, APngsBytesDoNotDependOnTheThreads)
{
    constexpr int kNoiseWidth = 173, kNoiseHeight = 301;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kNoiseWidth) * kNoiseHeight);
    // A fixed linear congruential sequence, the same pixels on every run. Bit 16 chooses between
    // full 24-bit noise and noise of the low four bits of each channel, so the image mixes strong
    // and faint detail. The top byte stays 0.
    std::uint32_t x = 12345;
    for (std::uint32_t& p : pixels) {
        x = x * 1103515245u + 12345u;
        p = (x >> 8) & ((x & 0x10000u) ? 0xFFFFFFu : 0x0F0F0Fu);
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(pixels.data());
    std::vector<std::uint8_t> one;
    // The one-thread result is the reference the others are compared with, byte for byte.
    ASSERT_TRUE(EncodePng(bytes, kNoiseWidth, kNoiseHeight, kNoiseWidth * 4, 1, one));
    for (const int threads : {2, 7, 64}) {
        std::vector<std::uint8_t> many;
        ASSERT_TRUE(EncodePng(bytes, kNoiseWidth, kNoiseHeight, kNoiseWidth * 4, threads, many));
        EXPECT_TRUE(many == one) << threads << " threads";
    }
    const TempDir dir;
    {
        // The inner block ends the stream's life, which writes out and closes the file before
        // ReadPng opens it.
        std::ofstream file(dir.path() / "noise.png", std::ios::binary);
        file.write(reinterpret_cast<const char*>(one.data()),
                   static_cast<std::streamsize>(one.size()));
    }
    const std::optional<PngImage> png = ReadPng(dir.path() / "noise.png");
    ASSERT_TRUE(png.has_value());
    // Must hold before the loop, which indexes both arrays by the same i.
    ASSERT_EQ(png->canvas.pixels.size(), pixels.size());
    // The mask drops the top byte, which carries no colour and which cairo may fill differently
    // from the zeros in the generated pixels.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        ASSERT_EQ(png->canvas.pixels[i] & 0xFFFFFFu, pixels[i]) << "pixel " << i;
}

TEST(PictureFileTest, AnSvgIsWellFormedWithEachNoteSegmentDrawnInItsColour)
{
    const TempDir dir;
    PictureRecord record = SmallPictureRecord();
    ASSERT_TRUE(WritePictureFile(record, dir / "notes.Svg", 0).Ok());
    // The second file is the control: same record, no notes. A note colour found in the first and
    // absent here came with the notes and not from the cells or the frame.
    record.notes.clear();
    ASSERT_TRUE(WritePictureFile(record, dir / "none.svg", 0).Ok());

    const std::string withNotes = ReadText(dir / "notes.Svg");
    const std::string without = ReadText(dir / "none.svg");
    EXPECT_TRUE(WellFormedSvg(withNotes));
    EXPECT_TRUE(WellFormedSvg(without));
    const std::vector<Rgb> fills = SvgFills(withNotes);
    const std::vector<Rgb> noFills = SvgFills(without);
    for (const Rgb colour : {NoteColour(2, 127), NoteColour(2, 40), NoteColour(9, 127)}) {
        EXPECT_TRUE(HasFill(fills, colour)) << ShowColour(colour);
        EXPECT_FALSE(HasFill(noFills, colour)) << ShowColour(colour);
    }
}

// Each case breaks one rule and expects the exact message, the kind of problem and no file at the
// path. Cases that don't name a problem expect BadRecord.
TEST(PictureFileTest, RefusesBadNamesUnwritableFoldersAndRecordsItCannotDraw)
{
    const TempDir dir;
    const PictureRecord good = SmallPictureRecord();
    struct Case {
        const char* what;
        std::filesystem::path path;
        PictureRecord record;
        std::string message;
        Problem problem = Problem::BadRecord;
    };
    // The levels are emptied along with the rows so that their count still fits; otherwise two
    // rules would be broken and the message could be about the other one. The record without
    // columns is treated the same way.
    PictureRecord noRows = good;
    noRows.rows.clear();
    noRows.levels.clear();
    PictureRecord noColumns = good;
    noColumns.columnCount = 0;
    noColumns.levels.clear();
    PictureRecord shortLevels = good;
    shortLevels.levels.pop_back();
    PictureRecord noSeconds = good;
    noSeconds.secondsPerColumn = 0.0;
    PictureRecord badTempo = good;
    badTempo.tempoBpm = -1.0;
    // The rows are 0 to 3, so 4 is the first one out of range. Messages count notes from 1, so
    // notes[1] is reported as "Written note 2" while the row keeps its number from 0.
    PictureRecord badRow = good;
    badRow.notes[1].row = 4;
    PictureRecord badChannel = good;
    badChannel.notes[0].channel = 16;
    // An end equal to the start is the closest case to a valid one: a note must last longer than
    // nothing.
    PictureRecord backwards = good;
    backwards.notes[1].endSeconds = backwards.notes[1].startSeconds;
    PictureRecord badVelocity = good;
    badVelocity.notes[0].pressure[1].velocity = 0;
    PictureRecord unordered = good;
    unordered.notes[0].pressure[1].seconds = 0.5;

    const std::filesystem::path png = dir / "out.png";
    const std::vector<Case> cases = {
        {"jpeg name", dir / "out.jpg", good,
         "Can't write a picture as \"out.jpg\": the name must end in .png or .svg.",
         Problem::BadName},
        {"no extension", dir / "png", good,
         "Can't write a picture as \"png\": the name must end in .png or .svg.", Problem::BadName},
        {"png before another extension", dir / "out.png.txt", good,
         "Can't write a picture as \"out.png.txt\": the name must end in .png or .svg.",
         Problem::BadName},
        {"missing folder", dir / "missing" / "out.png", good,
         "Can't write the picture \"" + (dir / "missing" / "out.png").string() + "\".",
         Problem::CantWrite},
        {"no rows", png, noRows, "The picture has no rows."},
        {"no columns", png, noColumns, "The picture has no columns."},
        {"levels short", png, shortLevels, "The picture has 39 levels for 10 columns of 4 rows."},
        {"no seconds per column", png, noSeconds,
         "The picture's seconds per column must be positive."},
        {"negative tempo", png, badTempo,
         "The picture's start time and tempo must be finite, the tempo not negative."},
        {"note row", png, badRow, "Written note 2: row 4 is not in the picture."},
        {"note channel", png, badChannel,
         "Written note 1: channel 16 is not in 0..15 (or -1, left out)."},
        {"note times", png, backwards,
         "Written note 2: times must be finite and end after the start."},
        {"velocity 0", png, badVelocity,
         "Written note 1: pressure points must rise in time, velocities in 1..127."},
        {"pressure going back", png, unordered,
         "Written note 1: pressure points must rise in time, velocities in 1..127."},
    };
    for (const Case& c : cases) {
        const Outcome written = WritePictureFile(c.record, c.path, 0);
        EXPECT_EQ(written.message, c.message) << c.what;
        EXPECT_EQ(written.problem, c.problem) << c.what;
        EXPECT_FALSE(std::filesystem::exists(c.path)) << c.what;
    }
    // Looks at the whole folder, since a temporary file under another name would escape the check
    // on each case's own path.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "no temporary file stays behind";
}

// The record is a good one throughout the cases, so each refusal comes from the view or the buffer
// alone.
TEST(PictureRenderTest, RefusesUnusableViewsAndBuffers)
{
    const PictureRecord record = SmallPictureRecord();
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kWidth) * kHeight);
    const PixelBuffer buffer{pixels.data(), kWidth, kHeight, kWidth * 4};
    struct Case {
        const char* what;
        View view;
        PixelBuffer target;
        std::string message;
        Problem problem = Problem::BadView;
    };
    const std::string badView = "The view's scale must be positive and its start finite.";
    const std::string badRows = "The view's rows must lie within the picture.";
    const std::string badBuffer = "The pixel buffer is not usable.";
    // Row 4 is one past the last of four rows. A stride four bytes short would make each row's
    // last pixel overlap the next row's first.
    const Case cases[] = {
        {"zero scale", View{0.0, 0.0, 0, -1}, buffer, badView},
        {"infinite start", View{INFINITY, 10.0, 0, -1}, buffer, badView},
        {"rows above the top", View{0.0, 10.0, 0, 4}, buffer, badRows},
        {"rows upside down", View{0.0, 10.0, 2, 1}, buffer, badRows},
        {"null pixels", View{}, PixelBuffer{nullptr, kWidth, kHeight, kWidth * 4}, badBuffer,
         Problem::BadBuffer},
        {"short stride", View{}, PixelBuffer{pixels.data(), kWidth, kHeight, kWidth * 4 - 4},
         badBuffer, Problem::BadBuffer},
        {"no height", View{}, PixelBuffer{pixels.data(), kWidth, 0, kWidth * 4}, badBuffer,
         Problem::BadBuffer},
    };
    for (const Case& c : cases) {
        const Outcome drawn = RenderView(record, c.view, c.target);
        EXPECT_EQ(drawn.message, c.message) << c.what;
        EXPECT_EQ(drawn.problem, c.problem) << c.what;
    }
    // An unusable record is refused here with the same words as when a file is written.
    PictureRecord empty;
    EXPECT_EQ(RenderView(empty, View{}, buffer).message, "The picture has no rows.");
}

// Tiny buffers leave no room for a plot or the legends; drawing must still
// stay within the buffer and work.
TEST(PictureRenderTest, DrawsIntoBuffersTooSmallForThePlot)
{
    const PictureRecord record = SmallPictureRecord();
    // Render itself fails the test if the drawing is refused, and its buffer holds exactly width *
    // height pixels with none to spare.
    for (const auto& [width, height] : {std::pair{1, 1}, std::pair{70, 50}, std::pair{300, 90}}) {
        const Canvas canvas = Render(record, View{0.0, 100.0, 0, -1}, width, height);
        EXPECT_EQ(canvas.pixels.size(), static_cast<std::size_t>(width) * height);
    }
}

TEST(PictureSizeTest, FilesGrowWithTheRecordWithinBounds)
{
    constexpr double kNeuralFrame = 256.0 / 22050.0;
    struct Case {
        const char* what;
        std::size_t columns;
        double secondsPerColumn;
        std::size_t rows;
        int plotWidth;  // -1: the whole file kMaxFileWidth wide
        int plotHeight;
        int width;  // asked for; 0: by the record
    };
    // Without a width asked for, the plot takes the smaller of 2 pixels per column and 10 per
    // second, but at least 960. 1000 columns of 0.25 s give 2000, not 2500; 25840 neural frames
    // last 300 s and give 3000. Rows are 11 pixels high, 96 of them making 1056, but four rows get
    // 440 instead of 44. With a width asked for, the plot is the file's width less 252.
    const Case cases[] = {
        {"short: the smallest plot", 10, 0.5, 4, 960, 440, 0},
        {"2 pixels per column", 1000, 0.25, 96, 2000, 1056, 0},
        {"10 minutes of tenth seconds: 10 per second", 6000, 0.1, 96, 6000, 1056, 0},
        {"an hour of tenth seconds: capped", 36000, 0.1, 96, -1, 1056, 0},
        {"5 minutes of neural frames", 25840, kNeuralFrame, 88, 3000, 968, 0},
        {"an hour of neural frames: capped", 310078, kNeuralFrame, 88, -1, 968, 0},
        // A width asked for: the whole picture that wide, within bounds.
        {"10 minutes at 1600 wide", 6000, 0.1, 96, 1600 - 252, 1056, 1600},
        {"narrower than the least", 6000, 0.1, 96, kMinFileWidth - 252, 1056, 10},
    };
    for (const Case& c : cases) {
        PictureRecord record;
        record.title = "t";
        record.rows.assign(c.rows, PictureRow{});
        record.columnCount = c.columns;
        record.secondsPerColumn = c.secondsPerColumn;
        // The number of levels must be columns times rows, or the record would not be drawable and
        // would have no size.
        record.levels.assign(c.columns * c.rows, 0);
        const PictureSize size = FileSizeFor(record, c.width);
        const Layout layout =
            LayoutFor(record, WholeView(record, size.width, size.height), size.width, size.height);
        if (c.plotWidth > 0) {
            EXPECT_EQ(layout.plot.width, c.plotWidth) << c.what;
        } else {
            EXPECT_EQ(size.width, kMaxFileWidth) << c.what;
        }
        EXPECT_EQ(layout.plot.height, c.plotHeight) << c.what;
        EXPECT_GT(layout.legend.width, 0) << c.what;
    }
    // A record that can't be drawn has no size: the width is 0, which callers can test for.
    EXPECT_EQ(FileSizeFor(PictureRecord{}).width, 0);
}

TEST(PictureLevelTest, LevelsAreLinearInTheReference)
{
    struct Case {
        double value;
        double reference;
        int level;
    };
    // A level is value / reference * 255, rounded and held within 0 to 255: 0.5 of 2.0 is 63.75
    // and becomes 64. A reference of 0 and a value that is not a number give 0, while infinity
    // gives the full 255.
    const Case cases[] = {
        {0.0, 1.0, 0},  {1.0, 1.0, 255}, {0.2, 1.0, 51}, {0.5, 2.0, 64},       {3.0, 1.0, 255},
        {-1.0, 1.0, 0}, {1.0, 0.0, 0},   {NAN, 1.0, 0},  {INFINITY, 1.0, 255},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LevelOf(c.value, c.reference), c.level) << c.value << " of " << c.reference;
}

TEST(PictureColourTest, SixteenChannelsHaveSixteenDistinctColours)
{
    // A set keeps equal colours once, so its size falls below 16 as soon as two channels share a
    // colour.
    std::set<std::tuple<int, int, int>> distinct;
    for (int channel = 0; channel < kChannelCount; ++channel) {
        const Rgb c = ChannelColour(channel);
        distinct.insert({c.r, c.g, c.b});
        EXPECT_EQ(NoteColour(channel, 127), c);
        // The softest note is duller but keeps a hue apart from the grey cells.
        const Rgb soft = NoteColour(channel, 1);
        EXPECT_NE(soft, c);
        const int chroma = std::max({soft.r, soft.g, soft.b}) - std::min({soft.r, soft.g, soft.b});
        EXPECT_GE(chroma, kMinSoftChroma) << "channel " << channel;
    }
    EXPECT_EQ(distinct.size(), 16u);
}

// A real run of the spectrum analysis: each written note shows its channel's
// colour where the analysis wrote it, in every view.
TEST(PictureRenderTest, ASpectrumRunShowsItsNotesWhereTheyWereWritten)
{
    const fixtures::PictureRun run;
    ASSERT_TRUE(run.completed);
    const PictureRecord& record = run.record;
    // Besides guarding the rendering, this ensures that pressure points rise in time, which the
    // search for the velocity below depends on.
    ASSERT_TRUE(CheckRecord(record).Ok()) << CheckRecord(record).message;
    for (const View& view : {WholeView(record, kWidth, kHeight), View{0.0, 300.0, 50, 70}}) {
        const Canvas canvas = Render(record, view);
        const Layout layout = LayoutFor(record, view, kWidth, kHeight);
        int checked = 0;
        for (const WrittenNote& n : record.notes) {
            // Only these two rows are checked, those of the notes the run was given to play. Both
            // lie within the second view's rows 50 to 70.
            if (n.row != 57 && n.row != 64) continue;
            // A little after the start, so that the sample falls inside the bar and not on its
            // edge: at 300 pixels per second, 0.02 s is 6 pixels.
            const double at = n.startSeconds + 0.02;
            const double x = layout.XOf(at), y = layout.RowCentreY(n.row);
            if (!layout.plot.Contains(x, y)) continue;
            // The velocity shown at a moment is that of the last pressure point at or before it.
            // With points of 127 at the start and 40 from 0.01 s on, the sample at 0.02 s expects
            // 40.
            int velocity = n.pressure.front().velocity;
            for (const PressurePoint& point : n.pressure)
                if (point.seconds <= at) velocity = point.velocity;
            EXPECT_TRUE(NearColour(canvas.At(x, y), NoteColour(n.channel, velocity)))
                << "row " << n.row << " at " << at << " s";
            ++checked;
        }
        // Notes outside the plot are skipped above, so without this count a view that showed none
        // of them would pass unchecked.
        EXPECT_GE(checked, 2) << "both played notes lie in the view";
    }
}

}  // namespace
}  // namespace sorvanel::picture
