// The setup dialog on Qt and the "Setup" button's command around it.
#include "app/setup_dialog_widget.h"

#include <QLineEdit>
#include <QValidator>

#include "resources/setup_dialog_template.h"

namespace sorvanel {

namespace {

// Refuses an edit that would make the text longer than the limit, unless it
// shortens a longer text the program put there. The edit already holds the
// new text while it is checked, so the length before is kept here.
class TypedLengthValidator : public QValidator {
public:
    TypedLengthValidator(QLineEdit* edit, int limit)
        : QValidator(edit), limit_(limit), lengthBefore_(edit->text().size())
    {
        connect(edit, &QLineEdit::textChanged, this,
                [this](const QString& text) { lengthBefore_ = text.size(); });
    }

    State validate(QString& input, int&) const override
    {
        return input.size() <= limit_ || input.size() < lengthBefore_ ? Acceptable : Invalid;
    }

private:
    int limit_;
    qsizetype lengthBefore_;
};

}  // namespace

SetupDialogWidget::SetupDialogWidget(AnalysisSettings& settings, QWidget* parent)
    : QtTemplateDialog(kSetupDialogTemplate, parent)
{
    // A captioned pop-up without a system menu or close box; a close asked
    // for by the window system still arrives as Escape.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                   Qt::WindowTitleHint);
    if (parent) {
        move(parent->mapToGlobal(
            QPoint(DialogUnitsX(kSetupDialogTemplate.x), DialogUnitsY(kSetupDialogTemplate.y))));
    }

    setup_ = std::make_unique<SetupDialog>(*this, settings);
    SetCommandHandler([this](int id, int code) {
        if (code != 0) return;  // edit notifications
        const int result = setup_->OnCommand(id);
        if (result != -1) EndDialog(result);
    });
    SetVerticalScrollHandler([this](int id) { setup_->OnVerticalScroll(id); });
    setup_->OnWindowSetUp();
}

SetupDialogWidget::~SetupDialogWidget() = default;

void SetupDialogWidget::SetTextLimit(int id, int chars)
{
    auto* edit = qobject_cast<QLineEdit*>(Control(id));
    if (!edit) return;
    edit->setMaxLength(32767);
    edit->setValidator(chars > 0 ? new TypedLengthValidator(edit, chars) : nullptr);
}

void RunSetupCommand(QWidget* parent, AnalysisSettings& settings, SetupFiles& setupFiles,
                     const FilePromptFunction& prompt)
{
    int result = 0;
    {
        SetupDialogWidget dialog(settings, parent);
        result = dialog.RunModal();
    }
    FollowSetupDialog(result, settings, setupFiles, prompt);
}

}  // namespace sorvanel
