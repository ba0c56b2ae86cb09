// The file-name prompts: what each dialog is asked to show, and which chosen
// paths are taken.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/utf8_path.h"
#include "tests/support/fake_file_dialogs.h"
#include "tests/support/wave_builder.h"
#include "ui/file_prompts.h"

namespace sorvanel::testing {
namespace {

// The current directory belongs to the whole process, so it is noted before a test changes it. The
// destructor body puts it back before the members are destroyed, so the process has left the
// temporary folder by the time dir goes.
class FilePromptTest : public ::testing::Test {
protected:
    FilePromptTest() : saved(std::filesystem::current_path()) {}
    ~FilePromptTest() override { std::filesystem::current_path(saved); }

    std::filesystem::path saved;
    fixtures::TempDir dir;
    FakeFileDialogs dialogs;
};

TEST_F(FilePromptTest, EachKindAndModeDescribesItsDialog)
{
    struct Row {
        PromptMode mode;
        FileKind kind;
        const char* title;
        const char* label;
        const char* pattern;
        const char* extension;
        const char* proposed;  // in the name field
    };
    const Row rows[] = {
        {PromptMode::Open, FileKind::Wave, "Open Wave", "Wave files (*.WAV)", "*.WAV", "WAV",
         "*.WAV"},
        {PromptMode::Save, FileKind::Wave, "Save Wave", "Wave files (*.WAV)", "*.WAV", "WAV",
         "given.wav"},
        {PromptMode::Open, FileKind::Setup, "Open Setup", "Setup files (*.ST)", "*.ST", "ST",
         "*.ST"},
        {PromptMode::Save, FileKind::Setup, "Save Setup", "Setup files (*.ST)", "*.ST", "ST",
         "given.wav"},
    };
    std::filesystem::current_path(dir.path());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        dialogs.requests.clear();
        // One name serves all four rows: Save proposes the caller's text as it stands, even
        // "given.wav" for a setup file, while Open drops it and proposes the kind's pattern.
        std::string buffer = "given.wav";
        // No answer is queued in the fake, which stands for the user cancelling, so the prompt
        // returns false.
        EXPECT_FALSE(PromptFileName(dialogs, buffer, row.mode, row.kind));

        ASSERT_EQ(dialogs.requests.size(), 1u);
        const FileDialogRequest& r = dialogs.requests[0];
        EXPECT_EQ(r.saveMode, row.mode == PromptMode::Save);
        EXPECT_EQ(r.title, row.title);
        ASSERT_EQ(r.filters.size(), 2u);
        EXPECT_EQ(r.filters[0].label, "All files (*.*)");
        EXPECT_EQ(r.filters[0].pattern, "*.*");
        EXPECT_EQ(r.filters[1].label, row.label);
        EXPECT_EQ(r.filters[1].pattern, row.pattern);
        EXPECT_EQ(r.selectedFilter, 1);
        EXPECT_EQ(r.defaultExtension, row.extension);
        EXPECT_EQ(r.fileName, row.proposed);
        EXPECT_EQ(r.initialDirectory, Utf8FromPath(std::filesystem::current_path()));
        EXPECT_TRUE(r.hideReadOnly);
        EXPECT_TRUE(r.pathMustExist);
        // Cancelled: an empty buffer, the owner enabled again.
        EXPECT_EQ(buffer, "");
        // Exactly one entry, false: the owner was disabled while the dialog was up. The list is
        // emptied at the end of the row so that the next one starts from none.
        EXPECT_EQ(dialogs.ownerEnabledDuringDialog, std::vector<bool>{false});
        EXPECT_TRUE(dialogs.ownerEnabled);
        dialogs.ownerEnabledDuringDialog.clear();
    }
}

TEST_F(FilePromptTest, AChosenPathMustFitAndItsFolderExist)
{
    // Paths of exactly 127 and 128 characters, counted as characters.
    const std::filesystem::path folder = dir.path() / std::filesystem::path(u8"\u00e9");
    std::filesystem::create_directory(folder);
    const std::string folderText = Utf8FromPath(folder);
    // The é takes two bytes in UTF-8 but counts as one character. With a temporary path of 20
    // characters folderChars is 22, and named(127) adds a separator and 104 letters: 127
    // characters but 128 bytes, so a limit counted in bytes would refuse the first row. The sum
    // takes the temporary path itself to be plain ASCII.
    const std::size_t folderChars = Utf8FromPath(dir.path()).size() + 2;  // separator and é
    // The subtraction in named is unsigned and would wrap on a long temporary path; this bound
    // leaves at least 10 letters for the name.
    ASSERT_LT(folderChars + 10, 127u);
    auto named = [&](std::size_t chars) {
        return Utf8FromPath(folder / std::string(chars - folderChars - 1, 'n'));
    };

    struct Row {
        std::string path;
        bool result;
    };
    std::filesystem::create_directory(folder / "long");
    const Row rows[] = {
        {named(127), true},
        {named(128), false},
        {Utf8FromPath(dir.path() / "missing" / "song.WAV"), false},
        {Utf8FromPath(dir.path() / "*.WAV"), false},
        {Utf8FromPath(dir.path() / "song?.wav"), false},
        // A folder's name left in the box: not a file to open or write.
        {Utf8FromPath(folder / "long"), false},
    };
    for (const PromptMode mode : {PromptMode::Open, PromptMode::Save}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.path);
            // An accepted Open row moves the current directory, so each row starts again from the
            // saved one.
            std::filesystem::current_path(saved);
            dialogs.answers = {{true, row.path}};
            std::string buffer;
            EXPECT_EQ(PromptFileName(dialogs, buffer, mode, FileKind::Wave), row.result);
            EXPECT_EQ(buffer, row.result ? row.path : "");
            EXPECT_TRUE(dialogs.ownerEnabled);
            // The current directory follows the folder of a file opened; a
            // save's only once it is written.
            const bool follows = row.result && mode == PromptMode::Open;
            EXPECT_EQ(std::filesystem::current_path(), follows ? folder : saved) << folderText;
        }
    }
    // The last rows above were saves and left the directory alone; this call is the separate step
    // that moves it for a written file.
    FollowChosenFolder(named(127));
    EXPECT_EQ(std::filesystem::current_path(), folder);
}

}  // namespace
}  // namespace sorvanel::testing
