// The window with the picture of the last analysis, the whole record across
// the window. Where the picture library is built (cairo found), it shows the
// pixels that picture/ renders for the Linux viewer and the converter's
// files: the heat map, the written notes, the title, axes and legends.
// Without it, a plain GDI drawing of the same record: the levels as a heat
// map (rows are notes, bottom to top; columns are windows), the cells below
// the threshold dimmed, and the written notes framed, under the record's
// title. A window of its own in front of the frame; it goes with the frame.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "picture/record/picture_record.h"

namespace sorvanel {

// The colour of a level on the heat map: dark blue through red to yellow,
// at a third of the brightness when dimmed.
COLORREF HeatColour(int level, bool dimmed);

class PictureWindow {
public:
    PictureWindow() = default;
    ~PictureWindow() { Close(); }
    PictureWindow(const PictureWindow&) = delete;
    PictureWindow& operator=(const PictureWindow&) = delete;

    // Shows the record in the window, made at the first call.
    void Show(HWND owner, picture::PictureRecord&& record);
    bool HasPicture() const { return record_.has_value(); }
    // Shows the window again, raised; nothing without a picture.
    void Reopen();
    void Close();

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Paint(HDC dc, const RECT& area);
    // The plain drawing, where the picture library is not built.
    void PaintWithGdi(HDC dc, const RECT& area) const;
    // picture/'s rendering of the record at the window's size into pixels_,
    // redrawn when the size or the record changes; false (and the reason
    // in problem_) when it could not be drawn.
    bool Render(int width, int height);

    struct Pixels {
        HBITMAP bitmap = nullptr;  // a top-down 32-bit DIB section
        void* bits = nullptr;
        int width = 0;
        int height = 0;
    };
    void FreePixels();

    HWND owner_ = nullptr;
    HWND window_ = nullptr;
    std::optional<picture::PictureRecord> record_;
    Pixels pixels_;
    bool stale_ = true;  // pixels_ are not the record's at their size
    std::wstring problem_;
};

}  // namespace sorvanel
