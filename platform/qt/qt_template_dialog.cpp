// Dialogs built from templates on Qt Widgets: controls, dialog units, keys.
#include "platform/qt/qt_template_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QStyle>
#include <QValidator>

#include <algorithm>

namespace sorvanel {
namespace {

QString FromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// An edit without automatic horizontal scrolling takes no more typed text
// than its box shows; text the program sets is not limited.
class FitWidthValidator : public QValidator {
public:
    explicit FitWidthValidator(QLineEdit* edit) : QValidator(edit), edit_(edit) {}

    State validate(QString& input, int&) const override
    {
        const QMargins margins = edit_->textMargins();
        // The frame and the line edit's own inner margin take a few pixels.
        const int room = edit_->contentsRect().width() - margins.left() - margins.right() - 4;
        return edit_->fontMetrics().horizontalAdvance(input) <= room ? Acceptable : Invalid;
    }

private:
    QLineEdit* edit_;
};

// A group box whose title sits on its frame line, interrupting it, as the
// platform's dialogs draw it (Qt's own styles put the title above the line).
class FrameLineGroupBox : public QGroupBox {
public:
    using QGroupBox::QGroupBox;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QFontMetrics metrics = fontMetrics();
        const int lineY = metrics.height() / 2;
        const QRect frame = rect().adjusted(0, lineY, -2, -2);
        // An etched line: dark, with a light one beside it.
        painter.setPen(palette().color(QPalette::Light));
        painter.drawRect(frame.translated(1, 1));
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawRect(frame);
        if (title().isEmpty()) return;
        const int gap = metrics.averageCharWidth() / 2;
        const QRect text(metrics.averageCharWidth() + gap, 0, metrics.horizontalAdvance(title()),
                         metrics.height());
        painter.fillRect(text.adjusted(-gap, 0, gap, 0), palette().color(QPalette::Window));
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                       QPalette::WindowText));
        painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title());
    }
};

}  // namespace

QtPathLabel::QtPathLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

QString QtPathLabel::ShownText() const
{
    const int room = contentsRect().width() - 2 * margin();
    return fontMetrics().elidedText(text(), Qt::ElideLeft, room);
}

void QtPathLabel::paintEvent(QPaintEvent* event)
{
    const QString shown = ShownText();
    if (shown == text()) {
        QLabel::paintEvent(event);
        return;
    }
    QFrame::paintEvent(event);  // the border
    QPainter painter(this);
    style()->drawItemText(
        &painter, contentsRect().adjusted(margin(), margin(), -margin(), -margin()),
        static_cast<int>(alignment()), palette(), isEnabled(), shown, foregroundRole());
}

namespace {

// Windows rounds dialog-unit conversions the way MulDiv does.
int MulDivRound(int value, int numerator, int denominator)
{
    const long long product = static_cast<long long>(value) * numerator;
    const long long half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator
                                         : -((-product + half) / denominator));
}

}  // namespace

QtTemplateDialog::QtTemplateDialog(const DialogTemplate& dialogTemplate, QWidget* parent)
    : QDialog(parent), child_(dialogTemplate.child)
{
    setObjectName(FromUtf8(dialogTemplate.name));
    if (child_) {
        setWindowFlags(Qt::Widget);
    } else {
        setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                       Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
        setWindowTitle(FromUtf8(dialogTemplate.caption));
        setModal(true);
    }

    QFont dialogFont = QApplication::font();
    if (!dialogTemplate.fontName.empty()) {
        dialogFont = QFont(FromUtf8(dialogTemplate.fontName));
        if (dialogTemplate.fontPoints > 0) dialogFont.setPointSize(dialogTemplate.fontPoints);
        setFont(dialogFont);
    }
    // The average width of the letters, as the dialog manager measures it,
    // and the full character height.
    const QFontMetrics metrics(dialogFont);
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    averageCharWidth_ = std::max(1, (letters / 26 + 1) / 2);
    charHeight_ = std::max(1, metrics.height());

    setFixedSize(DialogUnitsX(dialogTemplate.width), DialogUnitsY(dialogTemplate.height));
    if (child_) move(DialogUnitsX(dialogTemplate.x), DialogUnitsY(dialogTemplate.y));

    tabOrder_.assign(dialogTemplate.tabOrder.begin(), dialogTemplate.tabOrder.end());
    BuildControls(dialogTemplate);
}

QtTemplateDialog::~QtTemplateDialog() = default;

int QtTemplateDialog::DialogUnitsX(int x) const
{
    return MulDivRound(x, averageCharWidth_, 4);
}
int QtTemplateDialog::DialogUnitsY(int y) const
{
    return MulDivRound(y, charHeight_, 8);
}

void QtTemplateDialog::BuildControls(const DialogTemplate& dialogTemplate)
{
    std::vector<QWidget*> groupBoxes;
    for (const ControlTemplate& c : dialogTemplate.controls) {
        QWidget* widget = nullptr;
        const QString text = FromUtf8(c.text);
        const Qt::Alignment align =
            (c.align == TextAlign::Center ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop;
        switch (c.kind) {
            case ControlKind::PushButton:
            case ControlKind::DefaultPushButton: {
                auto* button = new QPushButton(text, this);
                // Enter is handled by the dialog, as the dialog manager does.
                button->setAutoDefault(false);
                if (c.kind == ControlKind::DefaultPushButton) {
                    button->setDefault(true);
                    defaultButtonId_ = c.id;
                }
                const int id = c.id;
                connect(button, &QPushButton::clicked, this, [this, id] { SendCommand(id, 0); });
                button->setFocusPolicy(c.tabStop ? Qt::StrongFocus : Qt::ClickFocus);
                widget = button;
                break;
            }
            case ControlKind::GroupBox: {
                auto* box = new FrameLineGroupBox(text, this);
                box->setFocusPolicy(Qt::NoFocus);
                groupBoxes.push_back(box);
                widget = box;
                break;
            }
            case ControlKind::Static: {
                QLabel* label =
                    c.pathEllipsis ? new QtPathLabel(text, this) : new QLabel(text, this);
                // File names are shown as they are, never as markup.
                label->setTextFormat(Qt::PlainText);
                label->setAlignment(align);
                if (c.bordered) {
                    label->setFrameStyle(QFrame::Box | QFrame::Plain);
                    label->setLineWidth(1);
                }
                widget = label;
                break;
            }
            case ControlKind::BlackFrame: {
                auto* frame = new QFrame(this);
                frame->setFrameStyle(QFrame::Box | QFrame::Plain);
                frame->setLineWidth(1);
                widget = frame;
                break;
            }
            case ControlKind::Edit: {
                auto* edit = new QLineEdit(text, this);
                edit->setFrame(c.bordered);
                edit->setAlignment(c.align == TextAlign::Center ? Qt::AlignHCenter : Qt::AlignLeft);
                if (!c.autoHScroll) edit->setValidator(new FitWidthValidator(edit));
                edit->setFocusPolicy(c.tabStop ? Qt::StrongFocus : Qt::ClickFocus);
                const int id = c.id;
                connect(edit, &QLineEdit::textEdited, this,
                        [this, id] { SendCommand(id, kEditChangeCode); });
                widget = edit;
                break;
            }
            case ControlKind::VerticalScrollBar: {
                auto* bar = new QScrollBar(Qt::Vertical, this);
                bar->setRange(0, 100);
                bar->setSingleStep(1);
                bar->setPageStep(10);
                bar->setFocusPolicy(c.tabStop ? Qt::StrongFocus : Qt::ClickFocus);
                const int id = c.id;
                // Every movement the user asks for is one scroll
                // notification, also an arrow pressed at the end that leaves
                // the value as it was; a release of the thumb is one more.
                connect(bar, &QScrollBar::actionTriggered, this, [this, id, bar](int action) {
                    if (action == QAbstractSlider::SliderNoAction) return;
                    // The value that follows the action is not told twice.
                    valueToldBar_ = id;
                    valueTold_ = bar->sliderPosition();
                    NotifyScroll(id);
                });
                connect(bar, &QScrollBar::sliderReleased, this, [this, id] { NotifyScroll(id); });
                // What sets the value without an action (the bar's own
                // "Scroll here").
                connect(bar, &QScrollBar::valueChanged, this, [this, id](int value) {
                    const bool told = valueToldBar_ == id && valueTold_ == value;
                    valueToldBar_ = 0;
                    if (!told) NotifyScroll(id);
                });
                widget = bar;
                break;
            }
        }
        widget->setGeometry(DialogUnitsX(c.x), DialogUnitsY(c.y), DialogUnitsX(c.width),
                            DialogUnitsY(c.height));
        if (c.id != -1) {
            widget->setObjectName(QString::number(c.id));
            controls_[c.id] = widget;
        }
    }
    // Group boxes are drawn behind the controls they enclose and must not
    // take their clicks.
    for (QWidget* box : groupBoxes) box->lower();

    QWidget* previous = nullptr;
    for (int id : tabOrder_) {
        QWidget* next = Control(id);
        if (!next) continue;
        if (previous) setTabOrder(previous, next);
        previous = next;
    }
}

void QtTemplateDialog::NotifyScroll(int id)
{
    if (!settingScroll_ && scrollHandler_) scrollHandler_(id);
}

QWidget* QtTemplateDialog::Control(int id) const
{
    const auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

void QtTemplateDialog::SetCommandHandler(std::function<void(int id, int code)> handler)
{
    commandHandler_ = std::move(handler);
}

void QtTemplateDialog::SetVerticalScrollHandler(std::function<void(int id)> handler)
{
    scrollHandler_ = std::move(handler);
}

void QtTemplateDialog::SendCommand(int id, int code)
{
    if (commandHandler_) {
        commandHandler_(id, code);
        return;
    }
    if (!child_ && code == 0 && (id == 1 || id == 2)) EndDialog(id);
}

void QtTemplateDialog::EndDialog(int result)
{
    if (!child_) done(result);
}

int QtTemplateDialog::RunModal()
{
    return exec();
}

void QtTemplateDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier)) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter: {
            // A focused button takes Enter; otherwise the default button does.
            if (auto* button = qobject_cast<QAbstractButton*>(focusWidget());
                button && button->isEnabled() && button->window() == window()) {
                button->click();
                return;
            }
            QWidget* def = Control(defaultButtonId_);
            if (def && !def->isEnabled()) {
                QApplication::beep();
                return;
            }
            SendCommand(defaultButtonId_, 0);
            return;
        }
        case Qt::Key_Escape:
            SendCommand(2, 0);
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

void QtTemplateDialog::reject()
{
    // The close request of a pop-up goes through the command handler as
    // IDCANCEL; a child dialog never closes itself.
    if (!child_) SendCommand(2, 0);
}

void QtTemplateDialog::closeEvent(QCloseEvent* event)
{
    if (child_) {
        QDialog::closeEvent(event);
        return;
    }
    // Ended through EndDialog only; the close box asks for IDCANCEL.
    event->ignore();
    SendCommand(2, 0);
}

void QtTemplateDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (focusGiven_) return;
    focusGiven_ = true;
    for (int id : tabOrder_) {
        QWidget* widget = Control(id);
        if (widget && widget->isEnabled() && widget->focusPolicy() != Qt::NoFocus) {
            widget->setFocus(Qt::OtherFocusReason);
            break;
        }
    }
}

void QtTemplateDialog::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    if (!child_) return;
    // The thin border of a child dialog.
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void QtTemplateDialog::SetText(int id, std::string_view text)
{
    QWidget* widget = Control(id);
    const QString value = FromUtf8(text);
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setText(value);
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(value);
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        edit->setText(value);
    } else if (auto* box = qobject_cast<QGroupBox*>(widget)) {
        box->setTitle(value);
    }
}

std::string QtTemplateDialog::GetText(int id, int maxChars) const
{
    QWidget* widget = Control(id);
    QString value;
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        value = button->text();
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        value = label->text();
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        value = edit->text();
    } else if (auto* box = qobject_cast<QGroupBox*>(widget)) {
        value = box->title();
    }
    if (maxChars < 0) maxChars = 0;
    if (value.size() > maxChars) {
        qsizetype cut = maxChars;
        // Never split a character made of two UTF-16 units.
        if (cut > 0 && value.at(cut - 1).isHighSurrogate()) --cut;
        value.truncate(cut);
    }
    return value.toStdString();
}

void QtTemplateDialog::Enable(int id, bool enabled)
{
    if (QWidget* widget = Control(id)) widget->setEnabled(enabled);
}

bool QtTemplateDialog::IsEnabled(int id) const
{
    // The control's own state, whatever its dialog's.
    QWidget* widget = Control(id);
    return widget && widget->isEnabledTo(const_cast<QtTemplateDialog*>(this));
}

void QtTemplateDialog::SetTextLimit(int id, int chars)
{
    if (auto* edit = qobject_cast<QLineEdit*>(Control(id)))
        edit->setMaxLength(chars > 0 ? chars : 32767);
}

QScrollBar* QtTemplateDialog::ScrollBar(int id) const
{
    return qobject_cast<QScrollBar*>(Control(id));
}

void QtTemplateDialog::SetScrollRange(int id, int minimum, int maximum)
{
    if (QScrollBar* bar = ScrollBar(id)) {
        settingScroll_ = true;
        bar->setRange(std::min(minimum, maximum), std::max(minimum, maximum));
        settingScroll_ = false;
    }
}

void QtTemplateDialog::SetScrollPos(int id, int position)
{
    if (QScrollBar* bar = ScrollBar(id)) {
        settingScroll_ = true;
        bar->setValue(position);  // pinned to the range by the bar
        settingScroll_ = false;
    }
}

int QtTemplateDialog::GetScrollPos(int id) const
{
    // The position an action has just moved to; the value follows it once
    // the action's notification is over.
    const QScrollBar* bar = ScrollBar(id);
    return bar ? bar->sliderPosition() : 0;
}

}  // namespace sorvanel
