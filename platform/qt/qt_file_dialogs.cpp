// The Open and Save file dialogs on QFileDialog.
#include "platform/qt/qt_file_dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMessageBox>

#include <algorithm>

#include "platform/qt/qt_engine_services.h"

namespace sorvanel {
namespace {

QString FromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// "*.WAV" -> "*.[Ww][Aa][Vv]": file names are matched regardless of case.
QString AnyCase(const QString& pattern)
{
    if (pattern == QLatin1String("*.*")) return QStringLiteral("*");
    QString out;
    for (QChar c : pattern) {
        if (c.isLetter() && c.toLower() != c.toUpper())
            out += QLatin1Char('[') + c.toUpper() + c.toLower() + QLatin1Char(']');
        else
            out += c;
    }
    return out;
}

bool HasWildcard(const QString& name)
{
    return name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'));
}

// The prompts' rules on what the user confirms: a name with a wildcard
// filters the list and leaves the dialog open, a folder's name opens it
// with the box cleared, and a name in a folder that does not exist is
// refused with a message, in every mode.
class PromptDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    void accept() override
    {
        const QLineEdit* nameEdit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        const QString typed = nameEdit ? nameEdit->text().trimmed() : QString();
        qsizetype slash = typed.lastIndexOf(QLatin1Char('/'));
#ifdef Q_OS_WIN
        slash = std::max(slash, typed.lastIndexOf(QLatin1Char('\\')));
#endif
        const QString typedName = typed.mid(slash + 1);
        if (HasWildcard(typedName)) {
            FilterBy(slash < 0 ? QString() : typed.left(slash + 1), typedName);
            return;
        }
        // A folder's name opens the folder and leaves the box empty, so that
        // a second Enter cannot hand back the folder (or one of its name
        // inside it) as a file; an empty box chooses nothing.
        if (typed.isEmpty()) return;
        if (const QFileInfo folder(directory(), typed); folder.isDir()) {
            setDirectory(folder.absoluteFilePath());
            if (auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) edit->clear();
            return;
        }
        const QStringList files = selectedFiles();
        if (!files.isEmpty()) {
            const QFileInfo chosen(files.front());
            if (!chosen.isDir() && !chosen.absoluteDir().exists()) {
                SayFolderIsMissing(chosen.absoluteFilePath());
                return;
            }
        }
        QFileDialog::accept();
    }

private:
    // Lists the files of folder (empty: the one shown) that match pattern,
    // as the kind's own filter does; the filter list itself is kept.
    void FilterBy(const QString& folder, const QString& pattern)
    {
        if (!folder.isEmpty()) {
            const QFileInfo target(directory(), folder);
            if (!target.isDir()) {
                SayFolderIsMissing(target.absoluteFilePath());
                return;
            }
            setDirectory(target.absoluteFilePath());
        }
        if (auto* model = findChild<QFileSystemModel*>()) model->setNameFilters({AnyCase(pattern)});
        if (auto* nameEdit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            nameEdit->setText(pattern);
    }

    void SayFolderIsMissing(const QString& path)
    {
        QMessageBox box(QMessageBox::Warning, MessageBoxTitle(windowTitle().toStdString()),
                        QDir::toNativeSeparators(path) +
                            QStringLiteral("\nThe folder does not exist.\n"
                                           "Check the folder's name and try again."),
                        QMessageBox::Ok, this);
        box.setWindowFlags(PopUpDialogFlags());
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
};

}  // namespace

QString QtNameFilter(const FileDialogFilter& filter)
{
    QStringList patterns;
    for (const QString& p : FromUtf8(filter.pattern).split(QLatin1Char(';'), Qt::SkipEmptyParts))
        patterns << AnyCase(p.trimmed());
    return FromUtf8(filter.label) + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
           QLatin1Char(')');
}

QtFileDialogs::QtFileDialogs(QWidget* owner) : owner_(owner) {}

bool QtFileDialogs::RunFileDialog(const FileDialogRequest& request, std::string& chosen)
{
    PromptDialog dialog(owner_ ? owner_->window() : nullptr, FromUtf8(request.title),
                        FromUtf8(request.initialDirectory));
    dialog.setWindowFlags(PopUpDialogFlags());
    // The same dialog on every desktop, with the options the prompts ask for.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setAcceptMode(request.saveMode ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // The file itself need not exist; the caller's open reports it.
    dialog.setFileMode(QFileDialog::AnyFile);
    if (request.saveMode) dialog.setOption(QFileDialog::DontConfirmOverwrite);
    QStringList filters;
    for (const FileDialogFilter& f : request.filters) filters << QtNameFilter(f);
    dialog.setNameFilters(filters);
    if (request.selectedFilter >= 0 && request.selectedFilter < filters.size())
        dialog.selectNameFilter(filters[request.selectedFilter]);
    dialog.setDefaultSuffix(FromUtf8(request.defaultExtension));
    if (!request.fileName.empty()) dialog.selectFile(FromUtf8(request.fileName));
    // The list below already marks what the typed name matches; a list of
    // completions would only cover the "Files of type" box.
    if (auto* nameEdit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        nameEdit->setCompleter(nullptr);
    if (onDialogShown) onDialogShown(&dialog);
    if (dialog.exec() != QDialog::Accepted) return false;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return false;
    chosen = QDir::cleanPath(files.front()).toStdString();
    return true;
}

void QtFileDialogs::EnableOwner(bool enabled)
{
    if (owner_) owner_->setEnabled(enabled);
}

}  // namespace sorvanel
