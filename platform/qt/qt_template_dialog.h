// A Qt window built from a DialogTemplate: the main window's child dialog
// and the modal pop-ups. Positions and sizes come from dialog units turned
// into pixels with the dialog font's own metrics, so the layout follows the
// font as the templates assume.
#pragma once

#include <QDialog>
#include <QLabel>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dialog_controls.h"
#include "platform/dialog_template.h"

class QScrollBar;

namespace sorvanel {

// A static that shows the end of a text too long for it, after an ellipsis:
// a path shows its file name ("…/Music/song.wav").
class QtPathLabel : public QLabel {
public:
    QtPathLabel(const QString& text, QWidget* parent);
    // The text as it shows: whole when it fits.
    QString ShownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class QtTemplateDialog : public QDialog, public DialogControls {
    Q_OBJECT

public:
    // A child template becomes a frameless child of parent (thin border);
    // any other becomes a modal pop-up with the template's caption.
    explicit QtTemplateDialog(const DialogTemplate& dialogTemplate, QWidget* parent = nullptr);
    ~QtTemplateDialog() override;

    QtTemplateDialog(const QtTemplateDialog&) = delete;
    QtTemplateDialog& operator=(const QtTemplateDialog&) = delete;

    // The control with this id, or nullptr.
    QWidget* Control(int id) const;

    // Called with (id, 0) for a button click, (default button's id or 1, 0)
    // for Enter when no button has the focus, (2, 0) for Escape and for the
    // close box of a modal pop-up, (id, kEditChangeCode) when the user edits
    // a text. Without a handler, 1 and 2 end a modal pop-up with that code.
    void SetCommandHandler(std::function<void(int id, int code)> handler);
    // Called with the bar's id on every scroll the user asks for (an arrow,
    // the shaft, the thumb, its release), after the bar moved, also when it
    // could not move because it stands at that end.
    void SetVerticalScrollHandler(std::function<void(int id)> handler);

    // Closes a modal pop-up; RunModal returns result.
    void EndDialog(int result);
    int RunModal();

    // Dialog units into pixels with this dialog's font.
    int DialogUnitsX(int x) const;
    int DialogUnitsY(int y) const;

    // DialogControls
    void SetText(int id, std::string_view text) override;
    std::string GetText(int id, int maxChars) const override;
    void Enable(int id, bool enabled) override;
    bool IsEnabled(int id) const override;
    void SetTextLimit(int id, int chars) override;
    void SetScrollRange(int id, int minimum, int maximum) override;
    void SetScrollPos(int id, int position) override;
    int GetScrollPos(int id) const override;

    // The notification code an edit sends when the user changed its text.
    static constexpr int kEditChangeCode = 0x0300;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void reject() override;

private:
    void BuildControls(const DialogTemplate& dialogTemplate);
    void SendCommand(int id, int code);
    QScrollBar* ScrollBar(int id) const;
    void NotifyScroll(int id);

    std::map<int, QWidget*> controls_;
    std::vector<int> tabOrder_;
    int defaultButtonId_ = 1;
    bool settingScroll_ = false;
    // The bar and position an action has just told, whose change of value
    // follows.
    int valueToldBar_ = 0;
    int valueTold_ = 0;
    bool focusGiven_ = false;
    std::function<void(int, int)> commandHandler_;
    std::function<void(int)> scrollHandler_;
    int averageCharWidth_ = 1;
    int charHeight_ = 1;
    bool child_ = false;
};

}  // namespace sorvanel
