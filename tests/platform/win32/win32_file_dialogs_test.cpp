// What the common file dialogs are given for the prompts' requests.
#include "platform/win32/win32_file_dialogs.h"

#include <commdlg.h>
#include <gtest/gtest.h>

namespace sorvanel {
namespace {

TEST(CommonDialogFilter, PairsEachLabelWithItsPatternsAndEndsWithTwoNuls)
{
    using namespace std::string_literals;
    EXPECT_EQ(CommonDialogFilter({}), L"\0"s);
    EXPECT_EQ(CommonDialogFilter({{"Wave files (*.WAV)", "*.WAV"}}),
              L"Wave files (*.WAV)\0*.WAV\0\0"s);
    EXPECT_EQ(CommonDialogFilter({{"Sounds", "*.WAV;*.AIF"}, {"Tout (*.*)", "*.*"}}),
              L"Sounds\0*.WAV;*.AIF\0Tout (*.*)\0*.*\0\0"s);
}

TEST(CommonDialogFlags, FollowTheRequest)
{
    struct Row {
        bool hideReadOnly, pathMustExist;
        DWORD present, absent;
    };
    const Row rows[] = {
        {true, true, OFN_HIDEREADONLY | OFN_PATHMUSTEXIST, 0},
        {false, true, OFN_PATHMUSTEXIST, OFN_HIDEREADONLY},
        {true, false, OFN_HIDEREADONLY, OFN_PATHMUSTEXIST},
    };
    for (const Row& r : rows) {
        FileDialogRequest request;
        request.hideReadOnly = r.hideReadOnly;
        request.pathMustExist = r.pathMustExist;
        const DWORD flags = CommonDialogFlags(request);
        EXPECT_EQ(flags & r.present, r.present) << std::hex << flags;
        EXPECT_EQ(flags & r.absent, 0u) << std::hex << flags;
        // A file that does not exist yet is the caller's to report, an
        // existing one is overwritten without a question, and the prompt
        // leaves the working folder (where tmp.wav goes) alone.
        EXPECT_EQ(flags & (OFN_FILEMUSTEXIST | OFN_OVERWRITEPROMPT), 0u);
        EXPECT_NE(flags & OFN_NOCHANGEDIR, 0u);
    }
}

}  // namespace
}  // namespace sorvanel
