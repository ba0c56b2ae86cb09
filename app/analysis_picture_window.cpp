// The analysis picture's window: a canvas that keeps the last rendered view
// as an image and renders again only when the view, its size or the record
// changes (a pointer moving over it costs no drawing), a time scroll bar and
// a status line.
#include "app/analysis_picture_window.h"

#include <QKeyEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace sorvanel {

namespace {

constexpr int kMinCanvasWidth = 480;
constexpr int kMinCanvasHeight = 320;
constexpr int kInitialWidth = 1100;
constexpr int kInitialHeight = 700;
constexpr double kWheelNotch = 120.0;    // angleDelta of one notch
constexpr double kScrollPerNotch = 0.1;  // share of the visible time
// Also sets the scroll bar's single step in ApplyView, so its arrow buttons and the arrow keys
// move by about the same share of the plot.
constexpr double kScrollPerArrow = 0.1;
constexpr double kSecondsPerMinute = 60.0;

const char* const kHint = "Wheel: scroll in time.  Ctrl+wheel or + and -: zoom.";

// Below a minute only seconds are shown; from a minute on, minutes come first with the plain
// seconds in brackets: 65.25 gives "1:05.250 (65.250 s)". The padding to six characters keeps the
// zero in "05.250".
QString TimeText(double seconds)
{
    if (std::abs(seconds) < kSecondsPerMinute) return QString::number(seconds, 'f', 3) + " s";
    // Split on the magnitude, with the sign put back as text: floor on -75.5 / 60 itself would
    // give -2 minutes instead of -1.
    const double whole = std::floor(std::abs(seconds) / kSecondsPerMinute);
    const double rest = std::abs(seconds) - whole * kSecondsPerMinute;
    return QStringLiteral("%1%2:%3 (%4 s)")
        .arg(seconds < 0 ? "-" : "")
        .arg(static_cast<long long>(whole))
        .arg(rest, 6, 'f', 3, QChar('0'))
        .arg(seconds, 0, 'f', 3);
}

}  // namespace

class AnalysisPictureCanvas : public QWidget {
public:
    explicit AnalysisPictureCanvas(AnalysisPictureWindow& window)
        : QWidget(&window), window_(window)
    {
        // Without tracking, Qt sends move events only while a button is held, and the readout
        // would not follow a bare pointer.
        setMouseTracking(true);
        // The canvas can take the focus by click or Tab; it handles no keys itself, so they pass
        // on to the window's keyPressEvent.
        setFocusPolicy(Qt::StrongFocus);
        setMinimumSize(kMinCanvasWidth, kMinCanvasHeight);
        // Qt then does not clear the background before a paint, so each path through paintEvent
        // has to cover the whole canvas.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    // The view, the size or the record changed: render again at the next paint.
    void Invalidate()
    {
        // Only marks the image and asks for a paint, so several changes before the next paint cost
        // one rendering.
        stale_ = true;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        if (!window_.Drawable()) {
            painter.fillRect(rect(), palette().window());
            painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap,
                             window_.record_ ? window_.recordMessage_
                                             : QStringLiteral("No analysis to show yet."));
            return;
        }
        if (stale_ || image_.size() != size()) Render();
        painter.drawImage(0, 0, image_);
    }

    void resizeEvent(QResizeEvent*) override { window_.OnCanvasResized(); }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        window_.ShowReadout(event->position().toPoint());
    }

    void leaveEvent(QEvent*) override { window_.status_->setText(kHint); }

    void wheelEvent(QWheelEvent* event) override
    {
        const QPoint delta = event->angleDelta();
        // A wheel that reports only sideways movement still counts. Fine-grained wheels give
        // fractions: a delta of 30 is a quarter notch.
        const double notches = (delta.y() != 0 ? delta.y() : delta.x()) / kWheelNotch;
        if (event->modifiers() & Qt::ControlModifier) {
            // The power makes part notches add up: four quarter notches multiply to the same 1.25
            // as one whole notch, and one notch back gives 0.8, which undoes it.
            window_.ZoomAround(std::pow(AnalysisPictureWindow::kZoomStep, notches),
                               event->position().x());
        } else {
            // A positive delta, the wheel turned away from the user, moves towards the start of
            // the record.
            window_.ScrollByPlotShare(-notches * kScrollPerNotch);
        }
        event->accept();
    }

private:
    // Needs a drawable record, since it dereferences record_; paintEvent tests that before
    // calling.
    void Render()
    {
        // The image is allocated anew only when the size changes. Its format has 32 bits to a
        // pixel, which is what lets its memory be handed over as uint32_t, with bytesPerLine as
        // the row stride.
        if (image_.size() != size()) image_ = QImage(size(), QImage::Format_ARGB32_Premultiplied);
        const picture::Outcome drawn = picture::RenderView(
            *window_.record_, window_.view_,
            picture::PixelBuffer{reinterpret_cast<std::uint32_t*>(image_.bits()), image_.width(),
                                 image_.height(), static_cast<int>(image_.bytesPerLine())});
        if (!drawn.Ok()) {
            image_.fill(palette().window().color());
            QPainter painter(&image_);
            painter.drawText(image_.rect(), Qt::AlignCenter, QString::fromStdString(drawn.message));
        }
        // Cleared after a failure too: the message stays in the image and the rendering is not
        // tried again at every paint, only after the next Invalidate or change of size.
        stale_ = false;
    }

    AnalysisPictureWindow& window_;
    QImage image_;
    bool stale_ = true;
};

AnalysisPictureWindow::AnalysisPictureWindow(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(tr("Analysis picture"));
    canvas_ = new AnalysisPictureCanvas(*this);
    scrollBar_ = new QScrollBar(Qt::Horizontal, this);
    status_ = new QLabel(kHint, this);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 4);
    layout->setSpacing(2);
    layout->addWidget(canvas_, 1);
    layout->addWidget(scrollBar_);
    layout->addWidget(status_);
    status_->setContentsMargins(6, 0, 6, 0);
    connect(scrollBar_, &QScrollBar::valueChanged, this, &AnalysisPictureWindow::OnScrollBar);
    resize(kInitialWidth, kInitialHeight);
    // Has to come after the canvas and the scroll bar exist, because it updates both; with no
    // record yet it empties the scroll range.
    ApplyView(view_);
}

AnalysisPictureWindow::~AnalysisPictureWindow() = default;

QWidget* AnalysisPictureWindow::Canvas() const
{
    return canvas_;
}

void AnalysisPictureWindow::SetPicture(std::shared_ptr<const picture::PictureRecord> record)
{
    // Following ends first, and userZoomed_ is cleared below, so that later resizes fit the first
    // minute again instead of the record's end.
    followSeconds_ = 0.0;
    TakeRecord(std::move(record));
    userZoomed_ = false;
    FitFirstSeconds();
}

void AnalysisPictureWindow::FollowPicture(picture::PictureRecord record, double secondsAcross)
{
    // A length that is not positive falls back to a minute. This keeps Following() true and the
    // divisor in FitFollowedEnd above zero.
    followSeconds_ = secondsAcross > 0.0 ? secondsAcross : kFirstSecondsShown;
    TakeRecord(std::make_shared<const picture::PictureRecord>(std::move(record)));
    FitFollowedEnd();
}

// With a plot of 600 pixels, 10 seconds followed and an end at 25 s, the scale is 60 pixels per
// second and the start 15 s. A record from 0 to 4 s would start at -6 s; ApplyView raises the
// scale to 150 and moves the start to 0, so the whole record fills the plot.
void AnalysisPictureWindow::FitFollowedEnd()
{
    picture::View view;
    if (Drawable()) {
        view.pixelsPerSecond = std::max(PlotWidth(), 1) / followSeconds_;
        view.startSeconds = record_->EndSeconds() - followSeconds_;
    }
    ApplyView(view);
}

// Leaves view_ as it was for the previous record, so callers must fit a new view straight
// afterwards.
void AnalysisPictureWindow::TakeRecord(std::shared_ptr<const picture::PictureRecord> record)
{
    record_ = std::move(record);
    recordMessage_.clear();
    if (record_) {
        const picture::Outcome valid = picture::CheckRecord(*record_);
        // An empty message is what Drawable() takes as a valid record, so this must be set before
        // anything below asks it.
        recordMessage_ = QString::fromStdString(valid.message);
    }
    setWindowTitle(record_ && !record_->title.empty()
                       ? tr("Analysis picture: %1").arg(QString::fromStdString(record_->title))
                       : tr("Analysis picture"));
    status_->setText(Drawable() ? QString(kHint) : recordMessage_);
}

void AnalysisPictureWindow::SetPicture(picture::PictureRecord record)
{
    SetPicture(std::make_shared<const picture::PictureRecord>(std::move(record)));
}

// Gives 0 when nothing can be drawn, and a tiny canvas may leave little room; the scale
// calculations therefore use at least 1 pixel.
int AnalysisPictureWindow::PlotWidth() const
{
    if (!Drawable()) return 0;
    return picture::LayoutFor(*record_, view_, canvas_->width(), canvas_->height()).plot.width;
}

// The whole record across the plot: 180 s on 900 pixels gives 5 pixels per second. Like the two
// methods below, it dereferences record_, so callers check Drawable() first.
double AnalysisPictureWindow::MinPixelsPerSecond() const
{
    const double duration = record_->EndSeconds() - record_->startSeconds;
    return std::max(PlotWidth(), 1) / duration;
}

double AnalysisPictureWindow::MaxPixelsPerSecond() const
{
    // Never below the minimum, since std::clamp needs ordered bounds. With columns of 0.01 s the
    // limit is 6400 pixels per second, but a record of 0.1 s on 900 pixels needs 9000 to fill the
    // plot, and that wins.
    return std::max(MinPixelsPerSecond(), kMaxPixelsPerColumn / record_->secondsPerColumn);
}

double AnalysisPictureWindow::FirstPixelsPerSecond() const
{
    const double duration = record_->EndSeconds() - record_->startSeconds;
    // On 900 pixels, a record of 180 s gets 15 pixels per second and one of 30 s gets 30.
    return std::max(PlotWidth(), 1) / std::min(duration, kFirstSecondsShown);
}

void AnalysisPictureWindow::FitFirstSeconds()
{
    picture::View view;
    if (Drawable()) {
        view.startSeconds = record_->startSeconds;
        view.pixelsPerSecond = FirstPixelsPerSecond();
    }
    ApplyView(view);
}

// The one place that assigns view_; scrolling, zooming, fitting and resizing all end here. The
// scale is clamped before the start because the latest allowed start depends on how much time is
// visible.
void AnalysisPictureWindow::ApplyView(picture::View view)
{
    if (Drawable()) {
        view.pixelsPerSecond =
            std::clamp(view.pixelsPerSecond, MinPixelsPerSecond(), MaxPixelsPerSecond());
        const double visible = std::max(PlotWidth(), 1) / view.pixelsPerSecond;
        // A record from 0 to 100 s at 20 pixels per second on 800 pixels shows 40 s, so the latest
        // start is 60 s. The outer max keeps rounding from putting this below the record's start,
        // which would reverse the bounds of the clamp.
        const double latest = std::max(record_->startSeconds, record_->EndSeconds() - visible);
        view.startSeconds = std::clamp(view.startSeconds, record_->startSeconds, latest);
    }
    view_ = view;

    // Otherwise setRange and setValue could call OnScrollBar, which would come back here with a
    // start rounded to whole pixels.
    const QSignalBlocker quiet(scrollBar_);
    if (Drawable()) {
        const double pps = view_.pixelsPerSecond;
        const double total = (record_->EndSeconds() - record_->startSeconds) * pps;
        const int plot = std::max(PlotWidth(), 1);
        // The bar counts pixels hidden beside the plot: 100 s at 20 pixels per second is 2000,
        // less 800 visible gives a range of 0 to 1200, and a start of 30 s sits at 600.
        scrollBar_->setRange(0, static_cast<int>(std::max(0.0, std::ceil(total - plot))));
        scrollBar_->setPageStep(plot);
        scrollBar_->setSingleStep(std::max(1, static_cast<int>(plot * kScrollPerArrow)));
        scrollBar_->setValue(
            static_cast<int>(std::lround((view_.startSeconds - record_->startSeconds) * pps)));
    } else {
        scrollBar_->setRange(0, 0);
    }
    canvas_->Invalidate();
}

void AnalysisPictureWindow::ScrollTo(double seconds)
{
    picture::View view = view_;
    view.startSeconds = seconds;
    ApplyView(view);
}

void AnalysisPictureWindow::ScrollByPlotShare(double share)
{
    if (!Drawable()) return;
    // A share of 0.1 on 800 pixels at 20 pixels per second moves 4 s.
    ScrollTo(view_.startSeconds + share * PlotWidth() / view_.pixelsPerSecond);
}

void AnalysisPictureWindow::ZoomAround(double factor, double canvasX)
{
    // Written as a negation so that a factor that is not a number is turned away too.
    if (!Drawable() || !(factor > 0.0)) return;
    const picture::Layout layout =
        picture::LayoutFor(*record_, view_, canvas_->width(), canvas_->height());
    // A pointer beside the plot zooms about the nearer plot edge.
    const double x =
        std::clamp(canvasX, double(layout.plot.x), double(layout.plot.x + layout.plot.width));
    const double anchor = layout.SecondsAt(x);
    picture::View view = view_;
    // Clamped here as well as in ApplyView, because the start below must be worked out from the
    // scale that will really be used; otherwise the view would slide when zooming at a limit.
    view.pixelsPerSecond =
        std::clamp(view_.pixelsPerSecond * factor, MinPixelsPerSecond(), MaxPixelsPerSecond());
    // With 30 s under a pointer 400 pixels into the plot, going from 20 to 25 pixels per second
    // gives a start of 30 - 16 = 14 s, which leaves 30 s at pixel 400. Near the record's ends
    // ApplyView may still shift the start.
    view.startSeconds = anchor - (x - layout.plot.x) / view.pixelsPerSecond;
    userZoomed_ = true;
    ApplyView(view);
}

double AnalysisPictureWindow::PlotMiddleX() const
{
    if (!Drawable()) return 0.0;
    const picture::Layout layout =
        picture::LayoutFor(*record_, view_, canvas_->width(), canvas_->height());
    return layout.plot.x + layout.plot.width / 2.0;
}

void AnalysisPictureWindow::ZoomIn()
{
    ZoomAround(kZoomStep, PlotMiddleX());
}

void AnalysisPictureWindow::ZoomOut()
{
    ZoomAround(1.0 / kZoomStep, PlotMiddleX());
}

void AnalysisPictureWindow::OnScrollBar(int value)
{
    if (!Drawable()) return;
    // The reverse of the value set in ApplyView: 600 at 20 pixels per second is 30 s after the
    // record's start.
    ScrollTo(record_->startSeconds + value / view_.pixelsPerSecond);
}

void AnalysisPictureWindow::OnCanvasResized()
{
    // A followed record is fitted again from its end, which drops any zoom or scroll made since
    // the last update.
    if (Following()) {
        FitFollowedEnd();
        return;
    }
    // Until the user zooms, a resized window still shows a minute across.
    picture::View view = view_;
    // The start is kept either way. After a zoom the scale is kept too, so a wider window shows
    // more time.
    if (!userZoomed_ && Drawable()) view.pixelsPerSecond = FirstPixelsPerSecond();
    ApplyView(view);
}

void AnalysisPictureWindow::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
        case Qt::Key_Plus:
        // On many keyboards plus is the shifted equals key, so zooming in works without Shift.
        case Qt::Key_Equal:
            ZoomIn();
            break;
        case Qt::Key_Minus:
            ZoomOut();
            break;
        case Qt::Key_Left:
            ScrollByPlotShare(-kScrollPerArrow);
            break;
        case Qt::Key_Right:
            ScrollByPlotShare(kScrollPerArrow);
            break;
        case Qt::Key_PageUp:
            ScrollByPlotShare(-1.0);
            break;
        case Qt::Key_PageDown:
            ScrollByPlotShare(1.0);
            break;
        case Qt::Key_Home:
            if (record_) ScrollTo(record_->startSeconds);
            break;
        case Qt::Key_End:
            // Asks for the very end; ApplyView pulls it back so that the last stretch fills the
            // plot.
            if (record_) ScrollTo(record_->EndSeconds());
            break;
        default:
            // The base class ignores the key, which lets it travel on to a parent.
            QWidget::keyPressEvent(event);
            return;
    }
    event->accept();
}

QString AnalysisPictureWindow::ReadoutAt(QPoint canvasPoint) const
{
    if (!Drawable()) return record_ ? recordMessage_ : QString(kHint);
    // The half pixel tests the centre of the pixel: column 10 covers 10 to 11 and is tested at
    // 10.5.
    const std::optional<picture::Hit> hit =
        picture::HitTest(*record_, view_, canvas_->width(), canvas_->height(),
                         canvasPoint.x() + 0.5, canvasPoint.y() + 0.5);
    if (!hit) return kHint;
    QStringList parts;
    parts << QString::fromStdString(hit->label) << TimeText(hit->seconds);
    if (record_->tempoBpm > 0.0) parts << tr("beat %1").arg(hit->beats, 0, 'f', 2);
    // A negative level adds no text, while level 0 is still shown.
    if (hit->level >= 0) {
        parts << (hit->level < record_->thresholdLevel ? tr("level %1% (below the threshold)")
                                                       : tr("level %1%"))
                     .arg(picture::LevelPercent(hit->level));
    }
    // Channels are numbered from 0, as in the setup dialog.
    if (hit->note >= 0 && hit->channel == picture::kLeftOutChannel)
        parts << tr("found, but left out: no channel's range holds it");
    else if (hit->note >= 0)
        parts << tr("written on channel %1, velocity %2").arg(hit->channel).arg(hit->velocity);
    return parts.join(QStringLiteral("  \u00b7  "));
}

void AnalysisPictureWindow::ShowReadout(QPoint canvasPoint)
{
    status_->setText(ReadoutAt(canvasPoint));
}

}  // namespace sorvanel
