// A Win32 dialog made from a DialogTemplate.
#include "platform/win32/win32_template_dialog.h"

#include <algorithm>

#include "platform/utf8_path.h"

namespace sorvanel {
namespace {

// The predefined control classes as atoms.
constexpr std::uint16_t kButtonClass = 0x0080;
constexpr std::uint16_t kEditClass = 0x0081;
constexpr std::uint16_t kStaticClass = 0x0082;
constexpr std::uint16_t kScrollBarClass = 0x0084;
constexpr int kScrollPage = 10;

// Collects the template as 16-bit words, the unit in which its strings, counts and coordinates are
// stored. Calls append in sequence, so the order of the calls is the binary layout.
struct Writer {
    std::vector<std::uint16_t> words;
    void Word(std::uint16_t w) { words.push_back(w); }
    // The low word goes first, as little-endian memory holds a DWORD: 0x50010000 is stored as
    // 0x0000, then 0x5001.
    void Dword(DWORD d)
    {
        Word(static_cast<std::uint16_t>(d & 0xFFFF));
        Word(static_cast<std::uint16_t>(d >> 16));
    }
    void Short(int v) { Word(static_cast<std::uint16_t>(static_cast<std::int16_t>(v))); }
    // Empty text still writes its terminator, which the dialog manager reads as an empty string.
    // Leaving it out would shift every field behind it.
    void Text(std::string_view utf8)
    {
        for (wchar_t c : WideFromUtf8(utf8)) Word(static_cast<std::uint16_t>(c));
        Word(0);
    }
    void AlignDword()
    {
        // Two words make a DWORD, so an odd count means the next item would start misaligned: 11
        // words are padded to 12.
        if (words.size() % 2) Word(0);
    }
};

struct ClassAndStyle {
    std::uint16_t atom;
    DWORD style;
};

// Gives only the class and the style bits particular to it; BuildDialogTemplate adds the window
// styles shared by all items. An alignment other than Center is treated as left.
ClassAndStyle ControlClass(const ControlTemplate& c)
{
    const DWORD align = c.align == TextAlign::Center ? SS_CENTER : SS_LEFT;
    switch (c.kind) {
        case ControlKind::PushButton:
            return {kButtonClass, BS_PUSHBUTTON};
        case ControlKind::DefaultPushButton:
            return {kButtonClass, BS_DEFPUSHBUTTON};
        case ControlKind::GroupBox:
            return {kButtonClass, BS_GROUPBOX};
        case ControlKind::Static:
            // SS_NOPREFIX shows an ampersand in the text as it is instead of underlining the next
            // character.
            return {kStaticClass,
                    align | SS_NOPREFIX | (c.pathEllipsis ? DWORD{SS_PATHELLIPSIS} : DWORD{0})};
        case ControlKind::BlackFrame:
            return {kStaticClass, SS_BLACKFRAME};
        case ControlKind::Edit:
            return {kEditClass, (c.align == TextAlign::Center ? DWORD{ES_CENTER} : DWORD{ES_LEFT}) |
                                    (c.autoHScroll ? DWORD{ES_AUTOHSCROLL} : DWORD{0})};
        case ControlKind::VerticalScrollBar:
            return {kScrollBarClass, SBS_VERT};
    }
    return {kStaticClass, SS_LEFT};
}

}  // namespace

// The result points into t.controls, so the template must outlive it and its control list must not
// change meanwhile.
std::vector<const ControlTemplate*> ItemOrder(const DialogTemplate& t)
{
    std::vector<const ControlTemplate*> order;
    std::vector<bool> placed(t.controls.size(), false);
    // Each entry takes the first unplaced control with its id, and an id without a control is
    // skipped. Controls 3, 4, 5 with tab order 5, 3 give 5, 3, 4.
    for (const int id : t.tabOrder) {
        for (std::size_t i = 0; i < t.controls.size(); ++i) {
            if (!placed[i] && t.controls[i].id == id) {
                order.push_back(&t.controls[i]);
                placed[i] = true;
                break;
            }
        }
    }
    for (std::size_t i = 0; i < t.controls.size(); ++i)
        if (!placed[i]) order.push_back(&t.controls[i]);
    return order;
}

std::vector<std::uint16_t> BuildDialogTemplate(const DialogTemplate& t)
{
    // The header stores the item count in one 16-bit word, so a larger count would be truncated.
    if (t.controls.size() > 0xFFFF) return {};
    // This one flag decides both DS_SETFONT and the font fields after the caption. They must
    // agree, or the dialog manager would misread where the first item begins.
    const bool font = !t.fontName.empty();
    // A child fills its frame's client area with a thin border; a pop-up is
    // a captioned modal frame without a system menu, as the setup dialog is.
    DWORD style = t.child ? WS_CHILD | WS_VISIBLE | WS_BORDER | DS_CONTROL
                          : WS_POPUP | WS_CAPTION | DS_MODALFRAME;
    if (font) style |= DS_SETFONT;
    Writer w;
    w.Dword(style);
    // WS_EX_CONTROLPARENT lets keyboard navigation in the surrounding frame descend into the
    // child's controls.
    w.Dword(t.child ? WS_EX_CONTROLPARENT : 0);
    w.Word(static_cast<std::uint16_t>(t.controls.size()));
    // A child sits at the frame's client origin; a pop-up is placed by its owner.
    w.Short(t.child ? 0 : t.x);
    w.Short(t.child ? 0 : t.y);
    w.Short(t.width);
    w.Short(t.height);
    w.Word(0);  // no menu
    w.Word(0);  // the dialog class
    w.Text(t.caption);
    if (font) {
        w.Short(t.fontPoints);
        w.Text(t.fontName);
    }
    for (const ControlTemplate* control : ItemOrder(t)) {
        const ControlTemplate& c = *control;
        w.AlignDword();
        const ClassAndStyle cs = ControlClass(c);
        DWORD itemStyle = WS_CHILD | WS_VISIBLE | cs.style;
        if (c.tabStop) itemStyle |= WS_TABSTOP;
        if (c.bordered) itemStyle |= WS_BORDER;
        w.Dword(itemStyle);
        w.Dword(0);
        w.Short(c.x);
        w.Short(c.y);
        w.Short(c.width);
        w.Short(c.height);
        // A negative id, as used for labels that are never addressed, is stored as 0xFFFF.
        w.Word(static_cast<std::uint16_t>(c.id < 0 ? 0xFFFF : c.id));
        // 0xFFFF announces that the class follows as an atom rather than as a name string.
        w.Word(0xFFFF);
        w.Word(cs.atom);
        w.Text(c.text);
        w.Word(0);  // no creation data
    }
    // The words are a member of a local, which a plain return would copy.
    return std::move(w.words);
}

Win32TemplateDialog::Win32TemplateDialog(const DialogTemplate& dialogTemplate)
    : template_(BuildDialogTemplate(dialogTemplate))
{
}

Win32TemplateDialog::~Win32TemplateDialog()
{
    // A modal window is ended through EndDialog and destroyed by the dialog manager, so only a
    // modeless one is destroyed here. The handlers still exist while its last messages arrive.
    if (window_ && !modal_) DestroyWindow(window_);
}

HWND Win32TemplateDialog::CreateChild(HWND parent)
{
    if (template_.empty()) return nullptr;
    // Set before creation, because messages already reach OnMessage while the window is being
    // made.
    modal_ = false;
    // The object's address travels to WM_INITDIALOG as lParam, where Procedure stores it, so
    // window_ is set before this call returns.
    return CreateDialogIndirectParamW(GetModuleHandleW(nullptr),
                                      reinterpret_cast<LPCDLGTEMPLATEW>(template_.data()), parent,
                                      &Procedure, reinterpret_cast<LPARAM>(this));
}

int Win32TemplateDialog::RunModal(HWND owner)
{
    if (template_.empty()) return -1;
    modal_ = true;
    // Runs its own message loop and returns only after the dialog has ended, so handlers must be
    // set beforehand.
    const INT_PTR result = DialogBoxIndirectParamW(
        GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATEW>(template_.data()), owner,
        &Procedure, reinterpret_cast<LPARAM>(this));
    window_ = nullptr;
    return static_cast<int>(result);
}

void Win32TemplateDialog::EndDialog(int result)
{
    // The global function is named explicitly, as the member would otherwise call itself. On a
    // modeless child this does nothing.
    if (window_ && modal_) ::EndDialog(window_, result);
}

void Win32TemplateDialog::SetCommandHandler(std::function<void(int, int)> handler)
{
    commandHandler_ = std::move(handler);
}
void Win32TemplateDialog::SetVerticalScrollHandler(std::function<void(int)> handler)
{
    scrollHandler_ = std::move(handler);
}
void Win32TemplateDialog::SetTimerHandler(std::function<void(int)> handler)
{
    timerHandler_ = std::move(handler);
}
void Win32TemplateDialog::SetContextMenuHandler(std::function<void(POINT)> handler)
{
    contextMenuHandler_ = std::move(handler);
}
void Win32TemplateDialog::SetCursorHandler(std::function<bool()> handler)
{
    cursorHandler_ = std::move(handler);
}
// Must be called before CreateChild or RunModal, since WM_INITDIALOG arrives inside those calls.
void Win32TemplateDialog::SetInitHandler(std::function<void()> handler)
{
    initHandler_ = std::move(handler);
}

INT_PTR CALLBACK Win32TemplateDialog::Procedure(HWND window, UINT message, WPARAM wParam,
                                                LPARAM lParam)
{
    // window_ is set before the message is passed on, so the init handler can already reach
    // controls by id.
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<Win32TemplateDialog*>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        self->window_ = window;
    }
    auto* self = reinterpret_cast<Win32TemplateDialog*>(GetWindowLongPtrW(window, DWLP_USER));
    // Messages sent before WM_INITDIALOG find no stored object and are left to the dialog manager.
    if (!self) return FALSE;
    const INT_PTR result = self->OnMessage(message, wParam, lParam);
    // From here on Control returns nullptr, so later calls to the control methods have no effect.
    if (message == WM_NCDESTROY) self->window_ = nullptr;
    return result;
}

INT_PTR Win32TemplateDialog::OnMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
        case WM_INITDIALOG:
            if (initHandler_) initHandler_();
            return TRUE;  // the focus goes to the first tab stop
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            const int code = HIWORD(wParam);
            // Once a handler is set, Enter and Escape no longer close a modal dialog by
            // themselves; the handler has to call EndDialog.
            if (commandHandler_)
                commandHandler_(id, code);
            else if (modal_ && (id == IDOK || id == IDCANCEL) && code == 0)
                ::EndDialog(window_, id);
            return TRUE;
        }
        case WM_VSCROLL:
            if (lParam) OnScroll(reinterpret_cast<HWND>(lParam), LOWORD(wParam));
            return TRUE;
        case WM_SETCURSOR:
            if (cursorHandler_ && cursorHandler_()) {
                // The dialog manager takes the message's real result from DWLP_MSGRESULT.
                // Returning TRUE alone would not stop the class cursor from being set.
                SetWindowLongPtrW(window_, DWLP_MSGRESULT, TRUE);
                return TRUE;
            }
            return FALSE;
        case WM_TIMER:
            if (timerHandler_) timerHandler_(static_cast<int>(wParam));
            return TRUE;
        case WM_CONTEXTMENU:
            if (contextMenuHandler_) {
                // The casts to short keep the sign, as screens left of or above the primary one
                // have negative coordinates: 0xFFF6 is -10.
                POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
                // From the keyboard: at the window's corner.
                if (lParam == -1) {
                    at = {0, 0};
                    ClientToScreen(window_, &at);
                }
                contextMenuHandler_(at);
            }
            return TRUE;
        default:
            return FALSE;
    }
}

void Win32TemplateDialog::OnScroll(HWND bar, int request)
{
    SCROLLINFO info{sizeof(info), SIF_ALL, 0, 0, 0, 0, 0};
    GetScrollInfo(bar, SB_CTL, &info);
    int position = info.nPos;
    switch (request) {
        case SB_LINEUP:
            --position;
            break;
        case SB_LINEDOWN:
            ++position;
            break;
        case SB_PAGEUP:
            position -= kScrollPage;
            break;
        case SB_PAGEDOWN:
            position += kScrollPage;
            break;
        case SB_TOP:
            position = info.nMin;
            break;
        case SB_BOTTOM:
            position = info.nMax;
            break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
            // nTrackPos holds the full 32-bit drag position, while the message itself carries only
            // 16 bits.
            position = info.nTrackPos;
            break;
        // The end of a scroll moves nothing, so the handler is not called a second time for it.
        case SB_ENDSCROLL:
            return;
        default:
            break;
    }
    // A scroll bar control does not move its own thumb, so the new position is stored here. With a
    // range of 0 to 20, a page down from 18 gives 28, held to 20.
    position = std::clamp(position, info.nMin, info.nMax);
    ::SetScrollPos(bar, SB_CTL, position, TRUE);
    if (scrollHandler_) scrollHandler_(GetDlgCtrlID(bar));
}

void Win32TemplateDialog::SetText(int id, std::string_view text)
{
    // For an edit control this raises EN_CHANGE, so the command handler can run before SetText
    // returns.
    if (HWND c = Control(id)) SetWindowTextW(c, WideFromUtf8(text).c_str());
}

std::string Win32TemplateDialog::GetText(int id, int maxChars) const
{
    HWND c = Control(id);
    if (!c || maxChars <= 0) return {};
    // One extra character holds the terminator. maxChars counts UTF-16 units, so the UTF-8 result
    // can have more bytes.
    std::wstring buffer(static_cast<std::size_t>(maxChars) + 1, L'\0');
    const int length = GetWindowTextW(c, buffer.data(), maxChars + 1);
    buffer.resize(static_cast<std::size_t>(std::max(length, 0)));
    return Utf8FromWide(buffer);
}

void Win32TemplateDialog::Enable(int id, bool enabled)
{
    if (HWND c = Control(id)) EnableWindow(c, enabled ? TRUE : FALSE);
}

bool Win32TemplateDialog::IsEnabled(int id) const
{
    HWND c = Control(id);
    return c && IsWindowEnabled(c);
}

void Win32TemplateDialog::SetTextLimit(int id, int chars)
{
    // The edit's own limit holds for typing only, as the logic expects.
    if (HWND c = Control(id)) SendMessageW(c, EM_LIMITTEXT, static_cast<WPARAM>(chars), 0);
}

void Win32TemplateDialog::SetScrollRange(int id, int minimum, int maximum)
{
    if (HWND c = Control(id)) ::SetScrollRange(c, SB_CTL, minimum, maximum, TRUE);
}

void Win32TemplateDialog::SetScrollPos(int id, int position)
{
    HWND c = Control(id);
    if (!c) return;
    int minimum = 0, maximum = 0;
    // Clamping uses the range in force now, so set the range before the position. Unlike a scroll
    // by the user, this does not call the scroll handler.
    GetScrollRange(c, SB_CTL, &minimum, &maximum);
    ::SetScrollPos(c, SB_CTL, std::clamp(position, minimum, maximum), TRUE);
}

int Win32TemplateDialog::GetScrollPos(int id) const
{
    HWND c = Control(id);
    return c ? ::GetScrollPos(c, SB_CTL) : 0;
}

}  // namespace sorvanel
