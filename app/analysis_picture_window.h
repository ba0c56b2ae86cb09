// The desktop's window for the picture of an analysis: the same drawing as
// the converter's files, rendered for the visible part only, scrolled and
// zoomed in time, with the note and time under the pointer on a status line.
#pragma once

#include <QLabel>
#include <QScrollBar>
#include <QString>
#include <QWidget>

#include <memory>

#include "picture/analysis_picture.h"

namespace sorvanel {

class AnalysisPictureCanvas;

class AnalysisPictureWindow : public QWidget {
    Q_OBJECT

public:
    // A top-level window unless given a parent; empty until SetPicture.
    explicit AnalysisPictureWindow(QWidget* parent = nullptr);
    ~AnalysisPictureWindow() override;

    // Shows a new analysis from its start, its first minute across the
    // window (all of a shorter one), until the user zooms. A record that
    // picture::CheckRecord refuses shows that message; nullptr shows none.
    void SetPicture(std::shared_ptr<const picture::PictureRecord> record);
    void SetPicture(picture::PictureRecord record);
    // Shows a record that grows (the notes of a recording as they are
    // found): `secondsAcross` of it across the window, its end at the right
    // edge, whatever the view was. SetPicture ends that.
    void FollowPicture(picture::PictureRecord record, double secondsAcross);
    bool Following() const { return followSeconds_ > 0.0; }
    const picture::PictureRecord* Picture() const { return record_.get(); }

    // The visible part: the time at the heat map's left edge and the scale.
    picture::View CurrentView() const { return view_; }
    double StartSeconds() const { return view_.startSeconds; }
    double PixelsPerSecond() const { return view_.pixelsPerSecond; }

    // Scrolls so that the heat map starts at `seconds`, held within the record.
    void ScrollTo(double seconds);
    // Multiplies the scale by `factor`, keeping the time under canvas column
    // `canvasX` in place; held between the whole record across the window
    // and kMaxPixelsPerColumn per column.
    void ZoomAround(double factor, double canvasX);
    void ZoomIn();   // by kZoomStep about the middle (the + key)
    void ZoomOut();  // (the - key)

    // The status line's text for a point of the canvas: the note's name,
    // the time in seconds and beats, the cell's level and the written note
    // there; the hint text outside the heat map.
    QString ReadoutAt(QPoint canvasPoint) const;

    QWidget* Canvas() const;
    QScrollBar* TimeScrollBar() const { return scrollBar_; }
    QLabel* StatusLine() const { return status_; }

    static constexpr double kZoomStep = 1.25;
    static constexpr double kMaxPixelsPerColumn = 64.0;
    static constexpr double kFirstSecondsShown = 60.0;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class AnalysisPictureCanvas;

    bool Drawable() const { return record_ && recordMessage_.isEmpty(); }
    // The heat map's width at the canvas's size.
    int PlotWidth() const;
    double MinPixelsPerSecond() const;
    double MaxPixelsPerSecond() const;
    double FirstPixelsPerSecond() const;  // a minute across, or all of a shorter record
    double PlotMiddleX() const;
    // The view as the user left it, held within the record and the scales,
    // then the scroll bar and the canvas brought up to date.
    void ApplyView(picture::View view);
    // The record, its check and its title, for both ways of showing it.
    void TakeRecord(std::shared_ptr<const picture::PictureRecord> record);
    void FitFirstSeconds();
    // The view of FollowPicture: its end at the right edge.
    void FitFollowedEnd();
    void ScrollByPlotShare(double share);
    void OnScrollBar(int value);
    void OnCanvasResized();
    void ShowReadout(QPoint canvasPoint);

    std::shared_ptr<const picture::PictureRecord> record_;
    QString recordMessage_;  // why the record cannot be drawn
    picture::View view_;
    bool userZoomed_ = false;
    double followSeconds_ = 0.0;  // > 0 while FollowPicture shows a growing record
    AnalysisPictureCanvas* canvas_ = nullptr;
    QScrollBar* scrollBar_ = nullptr;
    QLabel* status_ = nullptr;
};

}  // namespace sorvanel
