#include <gtest/gtest.h>

#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <filesystem>

#include "platform/qt/qt_file_dialogs.h"
#include "tests/support/wave_builder.h"
#include "ui/file_prompts.h"

namespace sorvanel::testing {
namespace {

TEST(QtFileDialogs, ASaveUnderABareNameGetsTheKindsExtensionInTheFolderShown)
{
    const std::filesystem::path saved = std::filesystem::current_path();
    fixtures::TempDir dir;
    const std::filesystem::path folder = dir.path() / "wavés";
    std::filesystem::create_directory(folder);
    std::filesystem::current_path(folder);

    QWidget owner;
    QtFileDialogs dialogs(&owner);
    QStringList filters;
    QString title, selectedFilter, suffix;
    bool ownerEnabled = true;
    dialogs.onDialogShown = [&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        title = dialog->windowTitle();
        filters = dialog->nameFilters();
        selectedFilter = dialog->selectedNameFilter();
        suffix = dialog->defaultSuffix();
        ownerEnabled = owner.isEnabled();
        QTimer::singleShot(0, dialog, [dialog] {
            dialog->selectFile(QStringLiteral("song"));
            static_cast<QDialog*>(dialog)->accept();
        });
    };
    std::string buffer = "untitled.wav";
    const int result = PromptFileName(dialogs, buffer, PromptMode::Save, FileKind::Wave);
    std::filesystem::current_path(saved);

    EXPECT_EQ(result, 1);
    EXPECT_EQ(buffer, (folder / "song.WAV").string());
    EXPECT_EQ(title, "Save Wave");
    EXPECT_EQ(filters, (QStringList{"All files (*.*) (*)", "Wave files (*.WAV) (*.[Ww][Aa][Vv])"}));
    EXPECT_EQ(selectedFilter, "Wave files (*.WAV)");  // as the list shows it
    EXPECT_EQ(suffix, "WAV");
    EXPECT_FALSE(ownerEnabled);
    EXPECT_TRUE(owner.isEnabled());
}

TEST(QtFileDialogs, TheOpenDialogProposesTheKindsPatternAndACancelGivesNothing)
{
    QWidget owner;
    QtFileDialogs dialogs(&owner);
    QString nameField;
    bool openMode = false;
    dialogs.onDialogShown = [&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        openMode = dialog->acceptMode() == QFileDialog::AcceptOpen;
        QTimer::singleShot(0, dialog, [dialog, &nameField] {
            const QList<QLineEdit*> edits = dialog->findChildren<QLineEdit*>();
            for (QLineEdit* edit : edits)
                if (edit->isVisible() && !edit->text().isEmpty()) nameField = edit->text();
            dialog->reject();
        });
    };
    std::string buffer = "anything";
    EXPECT_FALSE(PromptFileName(dialogs, buffer, PromptMode::Open, FileKind::Setup));
    EXPECT_EQ(buffer, "");
    EXPECT_TRUE(openMode);
    EXPECT_EQ(nameField, "*.ST");
}

}  // namespace
}  // namespace sorvanel::testing
