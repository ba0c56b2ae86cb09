// The analysis picture's window on the offscreen platform: notes shown where
// they lie as the view scrolls and zooms, the readout under the pointer, the
// zoom by keys and Ctrl+wheel, a new record replacing the old one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QRegularExpression>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <memory>
#include <vector>

#include "app/analysis_picture_window.h"
#include "tests/support/picture_fixture.h"

namespace sorvanel {
namespace {

using fixtures::NearColour;
using fixtures::SmallPictureRecord;
using picture::Layout;
using picture::NoteColour;
using picture::PictureRecord;
using picture::Rgb;

constexpr int kWindowWidth = 900;
constexpr int kWindowHeight = 520;

// A record of `minutes` minutes with the small record's notes at its start.
PictureRecord LongRecord(double minutes)
{
    PictureRecord record = SmallPictureRecord();
    record.columnCount = static_cast<std::size_t>(minutes * 60.0 / record.secondsPerColumn);
    record.levels.resize(record.columnCount * record.rows.size(), 0);
    return record;
}

class PictureWindowTest : public ::testing::Test {
protected:
    void Show(PictureRecord record)
    {
        window.SetPicture(std::move(record));
        window.resize(kWindowWidth, kWindowHeight);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    Layout CurrentLayout() const
    {
        return picture::LayoutFor(*window.Picture(), window.CurrentView(), window.Canvas()->width(),
                                  window.Canvas()->height());
    }

    // The colour that a grab of the canvas shows at a time in a row's middle.
    Rgb GrabbedAt(double seconds, int row) const
    {
        const Layout layout = CurrentLayout();
        const QImage image = window.Canvas()->grab().toImage();
        const QRgb pixel = image.pixel(static_cast<int>(layout.XOf(seconds)),
                                       static_cast<int>(layout.RowCentreY(row)));
        return {static_cast<std::uint8_t>(qRed(pixel)), static_cast<std::uint8_t>(qGreen(pixel)),
                static_cast<std::uint8_t>(qBlue(pixel))};
    }

    QPoint PointAt(double seconds, int row) const
    {
        const Layout layout = CurrentLayout();
        return {static_cast<int>(layout.XOf(seconds)), static_cast<int>(layout.RowCentreY(row))};
    }

    void Wheel(QPoint at, int notches, Qt::KeyboardModifiers modifiers)
    {
        QWheelEvent event(at, window.Canvas()->mapToGlobal(at), QPoint(), QPoint(0, notches * 120),
                          Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(window.Canvas(), &event);
    }

    AnalysisPictureWindow window;
};

TEST_F(PictureWindowTest, ShowsEachNoteInItsColourAsTheViewScrollsAndZooms)
{
    Show(LongRecord(10.0));
    // A minute across at first, from the start.
    EXPECT_DOUBLE_EQ(window.StartSeconds(), 0.0);
    EXPECT_NEAR(window.PixelsPerSecond() * 60.0, CurrentLayout().plot.width, 1e-6);
    EXPECT_TRUE(NearColour(GrabbedAt(1.5, 1), NoteColour(2, 127)));
    EXPECT_TRUE(NearColour(GrabbedAt(2.5, 1), NoteColour(2, 40)));
    EXPECT_TRUE(NearColour(GrabbedAt(4.0, 2), NoteColour(9, 127)));
    EXPECT_FALSE(NearColour(GrabbedAt(4.0, 1), NoteColour(9, 127)));

    for (int i = 0; i < 8; ++i) window.ZoomIn();
    window.ScrollTo(0.8);
    EXPECT_DOUBLE_EQ(window.StartSeconds(), 0.8);
    EXPECT_TRUE(NearColour(GrabbedAt(1.5, 1), NoteColour(2, 127)));
    EXPECT_TRUE(NearColour(GrabbedAt(2.5, 1), NoteColour(2, 40)));

    // The scroll bar moves the view by its pixels (its position rounded to one).
    window.TimeScrollBar()->setValue(window.TimeScrollBar()->value() + 50);
    EXPECT_NEAR(window.StartSeconds(), 0.8 + 50.0 / window.PixelsPerSecond(),
                1.0 / window.PixelsPerSecond());
    EXPECT_TRUE(NearColour(GrabbedAt(2.5, 1), NoteColour(2, 40)));
}

// The number that `pattern`'s first group captures in `text`, or NaN.
double NumberIn(const QString& text, const char* pattern)
{
    const QRegularExpressionMatch match = QRegularExpression(pattern).match(text);
    return match.hasMatch() ? match.captured(1).toDouble() : std::nan("");
}

TEST_F(PictureWindowTest, TheStatusLineNamesTheNoteAndTimeUnderThePointer)
{
    Show(SmallPictureRecord());
    struct Case {
        double seconds;
        int row;
        std::vector<QString> parts;
    };
    const Case cases[] = {
        {1.5, 1, {"D(1)", "level 78%", "written on channel 2, velocity 127"}},
        {2.5, 1, {"D(1)", "written on channel 2, velocity 40"}},
        {3.75, 3, {"F(1)", "level 12% (below the threshold)"}},
    };
    const double pixel = 1.0 / window.PixelsPerSecond();
    for (const Case& c : cases) {
        const QPoint at = PointAt(c.seconds, c.row);
        QTest::mouseMove(window.Canvas(), at);
        const QString readout = window.ReadoutAt(at);
        EXPECT_EQ(window.StatusLine()->text(), readout);
        for (const QString& part : c.parts)
            EXPECT_TRUE(readout.contains(part))
                << readout.toStdString() << " lacks " << part.toStdString();
        // 120 beats per minute: two beats a second.
        EXPECT_NEAR(NumberIn(readout, R"(([0-9]+\.[0-9]+) s)"), c.seconds, pixel)
            << readout.toStdString();
        EXPECT_NEAR(NumberIn(readout, R"(beat ([0-9]+\.[0-9]+))"), 2.0 * c.seconds,
                    2.0 * pixel + 0.01)
            << readout.toStdString();
    }
    EXPECT_FALSE(window.ReadoutAt(PointAt(3.75, 3)).contains("channel"));
    const QString outside = window.ReadoutAt(QPoint(2, 2));
    EXPECT_FALSE(outside.contains("C(1)")) << outside.toStdString();
}

TEST_F(PictureWindowTest, KeysAndCtrlWheelZoomWithinTheRecord)
{
    Show(LongRecord(10.0));
    const double first = window.PixelsPerSecond();
    const int firstRange = window.TimeScrollBar()->maximum();

    QTest::keyClick(&window, Qt::Key_Plus);
    EXPECT_NEAR(window.PixelsPerSecond(), first * AnalysisPictureWindow::kZoomStep, 1e-9);
    EXPECT_GT(window.TimeScrollBar()->maximum(), firstRange);
    QTest::keyClick(&window, Qt::Key_Minus);
    EXPECT_NEAR(window.PixelsPerSecond(), first, 1e-9);

    // Ctrl+wheel keeps the time under the pointer where it was.
    window.ScrollTo(120.0);
    const QPoint at = PointAt(150.0, 1);
    const double before = CurrentLayout().SecondsAt(at.x());
    Wheel(at, 2, Qt::ControlModifier);
    EXPECT_NEAR(window.PixelsPerSecond(), first * 1.25 * 1.25, 1e-9);
    EXPECT_NEAR(CurrentLayout().SecondsAt(at.x()), before, 1e-9);
    // The wheel alone scrolls, backwards for a notch up.
    const double start = window.StartSeconds();
    Wheel(at, 1, Qt::NoModifier);
    EXPECT_LT(window.StartSeconds(), start);

    // Zoomed out all the way, the whole record fits and nothing scrolls.
    for (int i = 0; i < 40; ++i) QTest::keyClick(&window, Qt::Key_Minus);
    EXPECT_NEAR(window.PixelsPerSecond() * 600.0, CurrentLayout().plot.width, 1e-6);
    EXPECT_DOUBLE_EQ(window.StartSeconds(), 0.0);
    EXPECT_EQ(window.TimeScrollBar()->maximum(), 0);
    // Zoomed in all the way, a column is at most kMaxPixelsPerColumn wide.
    for (int i = 0; i < 80; ++i) QTest::keyClick(&window, Qt::Key_Plus);
    EXPECT_NEAR(window.PixelsPerSecond() * 0.5, AnalysisPictureWindow::kMaxPixelsPerColumn, 1e-9);
}

TEST_F(PictureWindowTest, ANewRecordReplacesTheOldAndARefusedOneSaysWhy)
{
    Show(SmallPictureRecord());
    PictureRecord moved = SmallPictureRecord();
    moved.notes[1].channel = 5;
    window.SetPicture(std::make_shared<const PictureRecord>(moved));
    EXPECT_TRUE(NearColour(GrabbedAt(4.0, 2), NoteColour(5, 127)));

    PictureRecord broken = SmallPictureRecord();
    broken.notes[0].channel = 16;
    window.SetPicture(broken);
    EXPECT_EQ(window.StatusLine()->text().toStdString(), picture::CheckRecord(broken).message);
    EXPECT_EQ(window.TimeScrollBar()->maximum(), 0);
    window.ZoomIn();  // nothing to zoom, nothing breaks
    window.Canvas()->grab();

    window.SetPicture(std::shared_ptr<const PictureRecord>());
    EXPECT_EQ(window.Picture(), nullptr);
    window.Canvas()->grab();
}

// A growing record (a recording's notes so far) keeps the time asked for
// across, its end at the right edge, whatever the user scrolled to; a
// resize keeps that too, and SetPicture ends it.
TEST_F(PictureWindowTest, AFollowedRecordKeepsItsEndAtTheRightEdge)
{
    Show(SmallPictureRecord());
    constexpr double kAcross = 10.0;
    for (const double minutes : {0.5, 0.55, 1.0}) {
        SCOPED_TRACE(minutes);
        window.ScrollTo(0.0);
        window.FollowPicture(LongRecord(minutes), kAcross);
        EXPECT_TRUE(window.Following());
        const Layout layout = CurrentLayout();
        EXPECT_NEAR(window.PixelsPerSecond(), layout.plot.width / kAcross, 1e-9);
        EXPECT_NEAR(window.StartSeconds(), window.Picture()->EndSeconds() - kAcross, 1e-9);
    }
    window.resize(kWindowWidth + 200, kWindowHeight);
    QApplication::processEvents();
    EXPECT_NEAR(window.PixelsPerSecond(), CurrentLayout().plot.width / kAcross, 1e-9);
    EXPECT_NEAR(window.StartSeconds(), window.Picture()->EndSeconds() - kAcross, 1e-9);
    window.SetPicture(LongRecord(1.0));
    EXPECT_FALSE(window.Following());
    EXPECT_EQ(window.StartSeconds(), window.Picture()->startSeconds);
}

}  // namespace
}  // namespace sorvanel
