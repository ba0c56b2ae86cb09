// Paths to and from UTF-8 text: names in any script survive the round trip
// and reach their files, and text that is no UTF-8 is no exception.
#include "platform/utf8_path.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/wave_builder.h"

namespace sorvanel {
namespace {

namespace fs = std::filesystem;

// Latin, Cyrillic, Han, a character beyond the Basic Multilingual Plane
// (a surrogate pair in UTF-16), blanks and a separator inside.
const std::vector<std::string> kNames = {
    "plain.wav",
    "m\u00e9lodie \u00e0 deux.wav",
    "\u043c\u0435\u043b\u043e\u0434\u0438\u044f.wav",
    "\u65cb\u5f8b.wav",
    "\U0001F3B5 notes.wav",
    "folder/fl\u00fbte.ST",
};

TEST(Utf8Path, NamesInAnyScriptComeBackAsTheyWere)
{
    for (const std::string& name : kNames) {
        const fs::path path = PathFromUtf8(name);
        EXPECT_EQ(Utf8FromPath(path), name);
        // The same path as the standard library makes of UTF-8 code units.
        EXPECT_EQ(path, fs::path(std::u8string(name.begin(), name.end()))) << name;
    }
    EXPECT_EQ(PathFromUtf8("folder/fl\u00fbte.ST").filename(), PathFromUtf8("fl\u00fbte.ST"));
}

TEST(Utf8Path, StreamsOpenFilesOfEveryName)
{
    fixtures::TempDir dir;
    fs::create_directory(dir / "folder");
    for (const std::string& name : kNames) {
        const fs::path path = dir.path() / PathFromUtf8(name);
        std::FILE* out = OpenFileStream(path, "wb");
        ASSERT_NE(out, nullptr) << name;
        EXPECT_GE(std::fputs(name.c_str(), out), 0) << name;
        std::fclose(out);
        // Listed under its own name, and read back by the standard streams.
        EXPECT_TRUE(fs::exists(path)) << name;
        EXPECT_EQ(fixtures::ReadText(path), name);
        std::FILE* in = OpenFileStream(path, "rb");
        ASSERT_NE(in, nullptr) << name;
        std::fclose(in);
    }
    std::vector<std::string> listed;
    for (const auto& entry : fs::directory_iterator(dir.path() / "folder"))
        listed.push_back(Utf8FromPath(entry.path().filename()));
    EXPECT_EQ(listed, std::vector<std::string>{"fl\u00fbte.ST"});
    EXPECT_EQ(OpenFileStream(dir / "absent" / "x", "rb"), nullptr);
}

TEST(Utf8Path, TextThatIsNoUtf8IsNoException)
{
#ifdef _WIN32
    // A stray byte and an unpaired surrogate each become U+FFFD.
    EXPECT_EQ(PathFromUtf8("a\xFF"
                           "b")
                  .native(),
              std::wstring(L"a\uFFFDb"));
    EXPECT_EQ(Utf8FromPath(fs::path(std::wstring{L'a', wchar_t(0xD800), L'b'})), "a\uFFFDb");
    EXPECT_EQ(Utf8FromWide(WideFromUtf8("m\u00e9lodie")), "m\u00e9lodie");
#else
    // POSIX names are bytes: those that are no UTF-8 still reach their file.
    EXPECT_EQ(PathFromUtf8("a\xFF"
                           "b")
                  .native(),
              std::string("a\xFF"
                          "b"));
    EXPECT_EQ(Utf8FromPath(PathFromUtf8("a\xFF"
                                        "b")),
              "a\xFF"
              "b");
#endif
}

}  // namespace
}  // namespace sorvanel
