// The window with the picture of the last analysis, drawn with GDI from the
// same record as the Linux viewer: the levels as a heat map (rows are notes,
// bottom to top; columns are windows), the cells below the threshold
// dimmed, and the written notes framed, under the record's title. A window
// of its own in front of the frame; it goes with the frame.
#pragma once

#include <windows.h>

#include <optional>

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
    void Paint(HDC dc, const RECT& area) const;

    HWND owner_ = nullptr;
    HWND window_ = nullptr;
    std::optional<picture::PictureRecord> record_;
};

}  // namespace sorvanel
