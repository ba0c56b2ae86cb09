// The Open and Save file dialogs on QFileDialog.
#include "platform/qt/qt_file_dialogs.h"

#include <QDir>
#include <QFileDialog>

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
    QFileDialog dialog(owner_ ? owner_->window() : nullptr, FromUtf8(request.title),
                       FromUtf8(request.initialDirectory));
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
