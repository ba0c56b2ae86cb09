// The picture window: picture/'s pixels shown with GDI, or a GDI drawing.
#include "winapp/picture_window.h"

#include <algorithm>
#include <cstdint>

#include "platform/utf8_path.h"
#if SORVANEL_HAS_PICTURE
#include "picture/analysis_picture.h"
#endif

namespace sorvanel {
namespace {

// Shows one analysis record in a window of its own, as a heat map with the written notes. Show
// stores the record, creates the window if there is none and marks the pixels stale; the drawing
// waits for WM_PAINT, where Procedure finds the object through the window's user data and calls
// Paint. With the picture library, Paint copies a cached bitmap that Render redraws when it is
// stale or of another size, and shows problem_ as text when that fails. Without the library,
// PaintWithGdi draws the record afresh at every paint.
constexpr wchar_t kPictureClass[] = L"SorvanelPicture";
constexpr int kMargin = 8;
constexpr int kTitleHeight = 20;

#if SORVANEL_HAS_PICTURE
// 32-bit pixels, rows top-down as cairo's: a DIB's bytes are blue, green,
// red and a spare one, which is cairo's ARGB32 word on little-endian
// Windows; rows of width * 4 bytes.
BITMAPINFO TopDownPixels(int width, int height)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    // The negative height makes the rows run top-down; a positive one would show the picture
    // upside down. Render creates the bitmap with this header and Paint copies with it, so both
    // read the rows alike.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}
#endif

}  // namespace

// The ramps nearly meet at their borders, so no step shows: level 84 gives blue 232 and 85 gives
// 234; level 169 gives red 252 with blue 66, and 170 gives red 255 with blue 64. Level 255 ends at
// red 255, green 255, blue 64.
COLORREF HeatColour(int level, bool dimmed)
{
    const int l = std::clamp(level, 0, picture::kMaxLevel);
    // Three ramps: blue up to a third, then red rising, then green rising.
    int r = 0, g = 0, b = 0;
    if (l < 85) {
        b = 64 + l * 2;
    } else if (l < 170) {
        r = (l - 85) * 3;
        b = 234 - (l - 85) * 2;
    } else {
        r = 255;
        g = (l - 170) * 3;
        b = 64;
    }
    if (dimmed) r /= 3, g /= 3, b /= 3;
    // RGB keeps just the low byte of each channel, so a value over 255 would wrap round to a dark
    // one.
    return RGB(std::min(r, 255), std::min(g, 255), std::min(b, 255));
}

void PictureWindow::Show(HWND owner, picture::PictureRecord&& record)
{
    record_ = std::move(record);
    owner_ = owner;
    if (!window_) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &Procedure;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        wc.lpszClassName = kPictureClass;
        // The result is not checked: when a window is made again after Close, the class is already
        // registered and the call fails harmlessly.
        RegisterClassW(&wc);
        // Beside the frame, so that it hides none of the main window.
        RECT frame{};
        GetWindowRect(owner, &frame);
        window_ = CreateWindowExW(0, kPictureClass, L"", WS_OVERLAPPEDWINDOW, frame.right + 8,
                                  frame.top, 720, 480, owner, nullptr, wc.hInstance, this);
        // The record stays held, and the next Show tries to create the window again.
        if (!window_) return;
    }
    SetWindowTextW(window_, WideFromUtf8(record_->title).c_str());
    // Without this, a new record at an unchanged window size would show the old record's pixels.
    stale_ = true;
    InvalidateRect(window_, nullptr, TRUE);
    // Shown without activation, so that a finished analysis does not take the keyboard from the
    // main window; Reopen, which the user asks for, does raise it.
    ShowWindow(window_, SW_SHOWNOACTIVATE);
}

void PictureWindow::Reopen()
{
    if (!window_ || !record_) return;
    ShowWindow(window_, SW_SHOW);
    SetForegroundWindow(window_);
}

void PictureWindow::Close()
{
    if (window_) DestroyWindow(window_);
    window_ = nullptr;
    FreePixels();
}

void PictureWindow::FreePixels()
{
    // The pixel memory belongs to the DIB section and goes with it, so bits must not be used or
    // freed after this.
    if (pixels_.bitmap) DeleteObject(pixels_.bitmap);
    pixels_ = Pixels{};
    stale_ = true;
}

LRESULT CALLBACK PictureWindow::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        // The `this` that Show passed to CreateWindowExW is kept here. Messages that arrive
        // earlier find a null self, which is why WM_PAINT tests it.
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<PictureWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
        case WM_CLOSE:
            // Closed, it waits to be reopened from the menu.
            ShowWindow(window, SW_HIDE);
            return 0;
        case WM_SIZE:
            // The picture is scaled to the client area, so a new size needs all of it redrawn and
            // not just the uncovered strip.
            InvalidateRect(window, nullptr, FALSE);
            return 0;
        case WM_ERASEBKGND:
            // Paint covers the whole client area.
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(window, &ps);
            RECT area{};
            GetClientRect(window, &area);
            if (self) self->Paint(dc, area);
            EndPaint(window, &ps);
            return 0;
        }
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

void PictureWindow::Paint(HDC dc, const RECT& area)
{
#if SORVANEL_HAS_PICTURE
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    if (record_ && width > 0 && height > 0 && Render(width, height)) {
        const BITMAPINFO info = TopDownPixels(width, height);
        SetDIBitsToDevice(dc, area.left, area.top, static_cast<DWORD>(width),
                          static_cast<DWORD>(height), 0, 0, 0, static_cast<UINT>(height),
                          pixels_.bits, &info, DIB_RGB_COLORS);
        return;
    }
    FillRect(dc, &area, GetSysColorBrush(COLOR_WINDOW));
    if (!record_) return;
    RECT text = area;
    SetBkMode(dc, TRANSPARENT);
    DrawTextW(dc, problem_.c_str(), static_cast<int>(problem_.size()), &text,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
#else
    FillRect(dc, &area, GetSysColorBrush(COLOR_WINDOW));
    PaintWithGdi(dc, area);
#endif
}

bool PictureWindow::Render(int width, int height)
{
#if SORVANEL_HAS_PICTURE
    // A failed drawing is remembered too: stale_ is then false and problem_ is set, so repaints
    // show the reason without drawing again until the size or the record changes. A failed
    // allocation leaves no bitmap, so the next paint tries again.
    if (!stale_ && pixels_.bitmap && pixels_.width == width && pixels_.height == height) {
        return problem_.empty();
    }
    if (!pixels_.bitmap || pixels_.width != width || pixels_.height != height) {
        FreePixels();
        const BITMAPINFO info = TopDownPixels(width, height);
        void* bits = nullptr;
        HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (!bitmap || !bits) {
            if (bitmap) DeleteObject(bitmap);
            problem_ = L"There is not enough memory to show the picture.";
            return false;
        }
        pixels_ = Pixels{bitmap, bits, width, height};
    }
    GdiFlush();  // GDI has no drawing of its own pending on the section
    const picture::Outcome drawn = picture::RenderView(
        *record_, picture::WholeView(*record_, width, height),
        picture::PixelBuffer{static_cast<std::uint32_t*>(pixels_.bits), width, height, width * 4});
    stale_ = false;
    problem_ = drawn.Ok() ? std::wstring() : WideFromUtf8(drawn.message);
    return drawn.Ok();
#else
    (void)width;
    (void)height;
    return false;
#endif
}

void PictureWindow::PaintWithGdi(HDC dc, const RECT& area) const
{
    if (!record_) return;
    const picture::PictureRecord& p = *record_;
    RECT title{kMargin, kMargin / 2, area.right - kMargin, kMargin / 2 + kTitleHeight};
    const std::wstring text = WideFromUtf8(p.title);
    SetBkMode(dc, TRANSPARENT);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &title,
              DT_LEFT | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
    const RECT map{kMargin, kMargin + kTitleHeight, area.right - kMargin, area.bottom - kMargin};
    const std::size_t rows = p.rows.size();
    const std::size_t columns = p.columnCount;
    // The cell sizes below divide by both counts, and a very small window can leave the map no
    // area.
    if (rows == 0 || columns == 0 || map.right <= map.left || map.bottom <= map.top) return;
    const double cellW = static_cast<double>(map.right - map.left) / static_cast<double>(columns);
    const double cellH = static_cast<double>(map.bottom - map.top) / static_cast<double>(rows);
    // Edges are computed from the cell's index and not by adding up rounded widths, so neighbours
    // share an edge and leave no gap: 8 columns over 100 pixels are 12.5 each, with edges at 0,
    // 12, 25 and 37.
    const auto x = [&](double c) { return map.left + static_cast<int>(c * cellW); };
    // Row 0 lies at the bottom, so a cell's top edge is y(r + 1) and its bottom edge y(r).
    const auto y = [&](double r) { return map.bottom - static_cast<int>(r * cellH); };
    for (std::size_t c = 0; c < columns; ++c) {
        for (std::size_t r = 0; r < rows; ++r) {
            const std::uint8_t level = p.Level(c, r);
            HBRUSH brush = CreateSolidBrush(HeatColour(level, level < p.thresholdLevel));
            const RECT cell{x(static_cast<double>(c)), y(static_cast<double>(r + 1)),
                            x(static_cast<double>(c + 1)), y(static_cast<double>(r))};
            FillRect(dc, &cell, brush);
            // One brush is made per cell; left undeleted, they would soon use up the process's GDI
            // handles.
            DeleteObject(brush);
        }
    }
    // The written notes, framed in white over their cells.
    HBRUSH frameBrush = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    for (const picture::WrittenNote& n : p.notes) {
        // Seconds become a fractional column: with a record starting at 1.0 s and 0.25 s per
        // column, a note at 1.5 s starts at column 2.0.
        const double c0 = (n.startSeconds - p.startSeconds) / p.secondsPerColumn;
        const double c1 = (n.endSeconds - p.startSeconds) / p.secondsPerColumn;
        // A note too short for the scale still gets a width of one pixel, as an empty rectangle
        // would not show.
        RECT note{x(c0), y(n.row + 1.0), std::max(x(c1), x(c0) + 1), y(n.row)};
        FrameRect(dc, &note, frameBrush);
    }
}

}  // namespace sorvanel
