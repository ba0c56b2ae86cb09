// The file dialogs for real, off screen: the prompts' description, and what
// a user meets when typing a name and pressing Enter.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>

#include "platform/qt/qt_file_dialogs.h"
#include "tests/support/wave_builder.h"
#include "ui/file_prompts.h"

namespace sorvanel::testing {
namespace {

// Runs the real Qt dialogs through PromptFileName and checks both the buffer it leaves and what
// the dialog showed on the way. The prompt returns only when its dialog has closed, so
// onDialogShown is set first; that hook queues a zero timer, whose lambda acts as the user from
// inside the dialog's event loop. The lambdas write to locals that are compared once the prompt is
// back. For the table of typed names, DrivePrompt does the typing while BoxCloser answers the
// message boxes that would otherwise hold up the run.
TEST(QtFileDialogs, ASaveUnderABareNameGetsTheKindsExtensionInTheFolderShown)
{
    // The current folder belongs to the whole process, so it is put back before the test ends;
    // later tests would otherwise start in this one's folder.
    const std::filesystem::path saved = std::filesystem::current_path();
    fixtures::TempDir dir;
    // The accented letter makes the path's way from Qt's strings to the buffer part of the check:
    // the bytes must match those of the folder made here.
    const std::filesystem::path folder = dir.path() / "wavés";
    std::filesystem::create_directory(folder);
    std::filesystem::current_path(folder);

    QWidget owner;
    QtFileDialogs dialogs(&owner);
    QStringList filters;
    QString title, selectedFilter, suffix;
    Qt::WindowFlags flags;
    // Starts as true so that the check for false below passes only if the hook ran and found the
    // owner disabled.
    bool ownerEnabled = true;
    dialogs.onDialogShown = [&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        title = dialog->windowTitle();
        filters = dialog->nameFilters();
        selectedFilter = dialog->selectedNameFilter();
        suffix = dialog->defaultSuffix();
        flags = dialog->windowFlags();
        ownerEnabled = owner.isEnabled();
        // Put off until the event loop turns, as the dialog is still being shown when the hook is
        // called. With the dialog as context, the call is dropped if the dialog goes first.
        QTimer::singleShot(0, dialog, [dialog] {
            dialog->selectFile(QStringLiteral("song"));
            // QFileDialog's own accept() is protected; through the base class it can be called,
            // and being virtual it still runs the file dialog's version.
            static_cast<QDialog*>(dialog)->accept();
        });
    };
    std::string buffer = "untitled.wav";
    const int result = PromptFileName(dialogs, buffer, PromptMode::Save, FileKind::Wave);
    std::filesystem::current_path(saved);

    EXPECT_EQ(result, 1);
    EXPECT_EQ(buffer, (folder / "song.WAV").string());
    EXPECT_EQ(title, "Save Wave");
    // The bracket pairs match either case of each letter, so song.wav passes as well as song.WAV.
    // All files stands first in the list, yet the kind's own filter is the one selected.
    EXPECT_EQ(filters, (QStringList{"All files (*.*) (*)", "Wave files (*.WAV) (*.[Ww][Aa][Vv])"}));
    EXPECT_EQ(selectedFilter, "Wave files (*.WAV)");  // as the list shows it
    EXPECT_EQ(suffix, "WAV");
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    // Noted while the dialog was up; the next check sees the owner after the prompt has returned,
    // when it must take input again.
    EXPECT_FALSE(ownerEnabled);
    EXPECT_TRUE(owner.isEnabled());
}

// Notes and closes every message box shown while it lives.
class BoxCloser {
public:
    BoxCloser()
    {
        timer_.setInterval(20);
        // Also fires in the event loop a message box runs for itself, which is how a box opened by
        // a key press gets closed before that key press returns. When the file dialog is the
        // active modal widget the cast gives null and nothing is done.
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            texts.push_back(box->text().toStdString());
            box->button(QMessageBox::Ok)->click();
        });
        timer_.start();
    }
    std::vector<std::string> texts;

private:
    QTimer timer_;
};

// What the dialog showed after one name was typed and Enter pressed.
struct Seen {
    bool open = false;
    // Filled only while the dialog is still open; a step that closed it keeps this empty.
    std::vector<std::string> listed;  // the names in its list
    std::vector<std::string> boxes;   // the message boxes it showed
};

struct PromptOutcome {
    bool result = false;
    std::string buffer;
    // One entry for each name entered, in order; a name that closes the dialog is the last, even
    // if more were to be typed.
    std::vector<Seen> steps;
};

std::vector<std::string> Listed(QFileDialog* dialog)
{
    std::vector<std::string> names;
    // Found by the object name Qt gives the list in its own dialog; without such a view the result
    // is an empty list.
    auto* view = dialog->findChild<QAbstractItemView*>(QStringLiteral("listView"));
    if (!view) return names;
    const QAbstractItemModel* model = view->model();
    // The model is a tree of folders, so rows are counted under the view's root, which is the
    // folder shown.
    for (int row = 0; row < model->rowCount(view->rootIndex()); ++row)
        names.push_back(model->index(row, 0, view->rootIndex()).data().toString().toStdString());
    // Sorted by bytes so that the view's own order does not matter; the expected lists must be
    // written in the same order, as in a.wav, b.WAV, sub.
    std::sort(names.begin(), names.end());
    return names;
}

// Runs one prompt as a user would: each name typed into the name field,
// then Enter; a dialog still open after the last one is cancelled.
PromptOutcome DrivePrompt(PromptMode mode, FileKind kind, const std::vector<QString>& typed)
{
    QWidget owner;
    QtFileDialogs dialogs(&owner);
    BoxCloser boxes;
    PromptOutcome out;
    dialogs.onDialogShown = [&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        QTimer::singleShot(0, dialog, [&, dialog] {
            QTest::qWait(200);  // the list is filled by a thread of its own
            for (const QString& name : typed) {
                auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                edit->setText(name);
                // Emptied before each Enter, so a step holds only the boxes its own name brought
                // up.
                boxes.texts.clear();
                // Returns after any message box has been shown and closed, so the dialog's state
                // and the box texts can be read straight away.
                QTest::keyClick(edit, Qt::Key_Return);
                Seen seen;
                seen.open = dialog->isVisible();
                seen.boxes = boxes.texts;
                if (seen.open) {
                    // A new pattern or folder refills the list in the background, so it needs the
                    // same wait before it is read.
                    QTest::qWait(200);
                    seen.listed = Listed(dialog);
                }
                out.steps.push_back(seen);
                if (!seen.open) return;
            }
            dialog->reject();
        });
    };
    // A proposal that is not empty: on a cancel the rows expect an empty buffer, which shows that
    // the prompt cleared it.
    out.buffer = "proposed";
    out.result = PromptFileName(dialogs, out.buffer, mode, kind);
    return out;
}

TEST(QtFileDialogs, EnterOnAPatternFiltersAndOnAMissingFolderSaysSoBothStayingOpen)
{
    const std::filesystem::path saved = std::filesystem::current_path();
    fixtures::TempDir dir;
    // The extensions mix cases on purpose: *.WAV must list both a.wav and b.WAV, and *.ST must
    // list d.st.
    for (const char* name : {"a.wav", "b.WAV", "c.txt", "d.st"})
        fixtures::WriteFile(dir / name, {1});
    std::filesystem::create_directory(dir / "sub");
    fixtures::WriteFile(dir.path() / "sub" / "e.ST", {1});
    // Serves twice: in the rows it marks that one box is due, and below it is the phrase the box's
    // text must contain.
    const std::string missing = "does not exist";

    struct Row {
        PromptMode mode;
        FileKind kind;
        std::vector<QString> typed;
        std::vector<Seen> steps;
        std::string chosen;  // empty: cancelled at the end
    };
    const Row rows[] = {
        // The proposed name, and other patterns: the list is filtered.
        {PromptMode::Open, FileKind::Wave, {"*.WAV"}, {{true, {"a.wav", "b.WAV", "sub"}, {}}}, ""},
        {PromptMode::Open, FileKind::Setup, {"*.ST"}, {{true, {"d.st", "sub"}, {}}}, ""},
        {PromptMode::Save, FileKind::Wave, {"*.txt"}, {{true, {"c.txt", "sub"}, {}}}, ""},
        {PromptMode::Save, FileKind::Setup, {"?.st"}, {{true, {"d.st", "sub"}, {}}}, ""},
        {PromptMode::Open, FileKind::Wave, {"sub/*.*"}, {{true, {"e.ST"}, {}}}, ""},
        // A folder that does not exist, in every kind and mode; then a
        // name that is good.
        {PromptMode::Save,
         FileKind::Wave,
         {"nosuch/song", "song"},
         {{true, {"a.wav", "b.WAV", "sub"}, {missing}}, {false, {}, {}}},
         "song.WAV"},
        {PromptMode::Save, FileKind::Setup, {"nosuch/x"}, {{true, {"d.st", "sub"}, {missing}}}, ""},
        {PromptMode::Open,
         FileKind::Wave,
         {"nosuch/x.wav"},
         {{true, {"a.wav", "b.WAV", "sub"}, {missing}}},
         ""},
        {PromptMode::Open,
         FileKind::Setup,
         {"nosuch/*.ST"},
         {{true, {"d.st", "sub"}, {missing}}},
         ""},
        // In open mode the file itself need not exist.
        {PromptMode::Open, FileKind::Setup, {"missing"}, {{false, {}, {}}}, "missing.ST"},
    };
    for (const Row& row : rows) {
        std::string label = row.kind == FileKind::Wave ? "wave" : "setup";
        label += row.mode == PromptMode::Open ? " open:" : " save:";
        for (const QString& t : row.typed) label += " " + t.toStdString();
        SCOPED_TRACE(label);
        // Set anew for each row, so that every prompt starts from the same folder whatever the row
        // before it did.
        std::filesystem::current_path(dir.path());
        const PromptOutcome out = DrivePrompt(row.mode, row.kind, row.typed);
        // Must stop the test on a mismatch, since the loop reads both lists with one index.
        ASSERT_EQ(out.steps.size(), row.steps.size());
        for (std::size_t i = 0; i < row.steps.size(); ++i) {
            EXPECT_EQ(out.steps[i].open, row.steps[i].open) << "step " << i;
            EXPECT_EQ(out.steps[i].listed, row.steps[i].listed) << "step " << i;
            ASSERT_EQ(out.steps[i].boxes.size(), row.steps[i].boxes.size()) << "step " << i;
            // The texts are not compared with the row's, which give only their number; each must
            // name the folder typed and say that it is missing.
            for (const std::string& text : out.steps[i].boxes) {
                EXPECT_NE(text.find("nosuch"), std::string::npos) << text;
                EXPECT_NE(text.find(missing), std::string::npos) << text;
            }
        }
        EXPECT_EQ(out.result, !row.chosen.empty());
        EXPECT_EQ(out.buffer, row.chosen.empty() ? "" : (dir.path() / row.chosen).string());
    }
    std::filesystem::current_path(saved);
}

// Enter on a folder's name opens it and clears the box; Enter again on the
// empty box chooses nothing, so the prompt never hands back the folder.
TEST(QtFileDialogs, EnterOnAFolderNameOpensItAndClearsTheBox)
{
    const std::filesystem::path saved = std::filesystem::current_path();
    fixtures::TempDir dir;
    std::filesystem::create_directories(dir / "long");
    std::filesystem::current_path(dir.path());
    for (const PromptMode mode : {PromptMode::Open, PromptMode::Save}) {
        QWidget owner;
        QtFileDialogs dialogs(&owner);
        QString shown, boxAfterFirst;
        bool openAfterSecond = false;
        dialogs.onDialogShown = [&](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            QTimer::singleShot(0, dialog, [&, dialog] {
                QTest::qWait(200);
                auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                edit->setText(QStringLiteral("long"));
                QTest::keyClick(edit, Qt::Key_Return);
                shown = dialog->directory().absolutePath();
                boxAfterFirst = edit->text();
                // The box is empty by now, so this Enter has no name to act on and must leave the
                // dialog open.
                QTest::keyClick(edit, Qt::Key_Return);
                openAfterSecond = dialog->isVisible();
                // Ends the prompt when the second Enter has left it open, as it should; without
                // this the test would wait for ever.
                if (openAfterSecond) dialog->reject();
            });
        };
        std::string buffer = "take.wav";
        EXPECT_FALSE(PromptFileName(dialogs, buffer, mode, FileKind::Wave));
        EXPECT_EQ(shown.toStdString(), (dir.path() / "long").string());
        EXPECT_EQ(boxAfterFirst, QString());
        EXPECT_TRUE(openAfterSecond);
    }
    std::filesystem::current_path(saved);
}

TEST(QtFileDialogs, TypingAFolderNameLeavesFilesOfTypeInSight)
{
    const std::filesystem::path saved = std::filesystem::current_path();
    fixtures::TempDir dir;
    std::filesystem::create_directory(dir / "setups");
    std::filesystem::current_path(dir.path());
    QWidget owner;
    QtFileDialogs dialogs(&owner);
    // Only compared with null after the prompt, never followed, as the widget may be gone by then.
    const QWidget* popup = nullptr;
    QString filesOfType;
    dialogs.onDialogShown = [&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        QTimer::singleShot(0, dialog, [&, dialog] {
            QTest::qWait(200);
            auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            edit->clear();
            // Sent key by key, unlike setText, because a completer opens its list in answer to
            // typing.
            QTest::keyClicks(edit, "setups");
            QTest::qWait(200);
            popup = QApplication::activePopupWidget();
            filesOfType =
                dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))->currentText();
            dialog->reject();
        });
    };
    std::string buffer;
    EXPECT_FALSE(PromptFileName(dialogs, buffer, PromptMode::Open, FileKind::Setup));
    std::filesystem::current_path(saved);
    EXPECT_EQ(popup, nullptr) << "nothing pops up over the dialog";
    EXPECT_EQ(filesOfType, "Setup files (*.ST)");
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
            // Takes the text of a line edit that is visible and not empty, so hidden or blank ones
            // among the dialog's children do not count.
            for (QLineEdit* edit : edits)
                if (edit->isVisible() && !edit->text().isEmpty()) nameField = edit->text();
            dialog->reject();
        });
    };
    std::string buffer = "anything";
    EXPECT_FALSE(PromptFileName(dialogs, buffer, PromptMode::Open, FileKind::Setup));
    // The old text must go on a cancel, not just the result be false.
    EXPECT_EQ(buffer, "");
    EXPECT_TRUE(openMode);
    EXPECT_EQ(nameField, "*.ST");
}

}  // namespace
}  // namespace sorvanel::testing
