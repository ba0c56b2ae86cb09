// Any bytes as a setup file, loaded over one of a few earlier settings. The
// first input byte picks the earlier settings; the rest is the file. Checked:
// a file shorter than the three blocks changes nothing; otherwise rows 0 to 7
// come from the file and are normalised, rows 8 to 15 and the scalar bits
// the file lacks stay as they were, the derived notes follow the rows, a
// second normalisation changes nothing, and saving and loading again gives
// the same settings. The same bytes loaded from a file by the setup files'
// own load give the same record, and saving writes exactly the bytes of the
// format, leaving no temporary file.
#include <algorithm>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "settings/setup_file_format.h"
#include "ui/setup_files.h"

using namespace sorvanel;
using namespace sorvanel::fuzzing;

namespace {

AnalysisSettings Earlier(std::uint8_t pick)
{
    AnalysisSettings s;
    InitChannelTable(s);
    switch (pick % 4) {
        case 1:  // a negative tempo typed in the dialog
            s.tempo = -20;
            s.filter = 0;
            break;
        case 2:  // the upper channels in use
            for (int r = 8; r < kChannelCount; ++r)
                s.channels[static_cast<std::size_t>(r)] = {10 * (r - 8), 10 * (r - 8) + 9, r};
            s.channels[15] = {90, 127, 5};
            s.sustain = 19;
            break;
        case 3:  // values from an earlier odd file
            s.filter = 0x12345678;
            s.sustain = -1;
            s.timeBase = 0;
            s.tempo = 70000;
            break;
        default:
            break;
    }
    NormaliseSettings(s);
    return s;
}

std::int32_t Le32(const std::uint8_t* p)
{
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
        (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24));
}

bool InMidi(std::int32_t v)
{
    return v >= 0 && v <= 127;
}

// What the normalisation promises of every record it leaves.
void CheckNormalised(const AnalysisSettings& s)
{
    std::int32_t lowest = 127, highest = 0;
    for (const ChannelRange& row : s.channels) {
        const bool unset = row.fromNote == -1 && row.toNote == -1 && row.program == -1;
        const bool complete = InMidi(row.fromNote) && InMidi(row.toNote) && InMidi(row.program) &&
                              row.fromNote <= row.toNote;
        FUZZ_CHECK(unset || complete, "a row neither complete nor unset");
        if (complete) {
            lowest = std::min(lowest, row.fromNote);
            highest = std::max(highest, std::min(row.toNote, kNoteCount - 1));
        }
    }
    FUZZ_CHECK(s.lowestNote == lowest,
               "lowestNote " + std::to_string(s.lowestNote) + " != " + std::to_string(lowest));
    FUZZ_CHECK(s.highestNote == highest,
               "highestNote " + std::to_string(s.highestNote) + " != " + std::to_string(highest));
    FUZZ_CHECK(s.highestNote <= kNoteCount - 1, "highestNote above 95");
    AnalysisSettings again = s;
    NormaliseSettings(again);
    FUZZ_CHECK(again == s, "normalising twice changed the record");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    const AnalysisSettings earlier = Earlier(data[0]);
    const std::uint8_t* file = data + 1;
    const std::size_t length = size - 1;

    AnalysisSettings s = earlier;
    const int applied = ApplySetupFileBytes(s, {file, length});

    // The load of the program, from a file of these bytes.
    {
        static ScratchDir scratch;
        const auto path = scratch / "input.ST";
        FUZZ_CHECK(WriteWholeFile(path, file, length), "cannot write the setup file");
        TestServices services;
        SetupFiles files(services);
        AnalysisSettings loaded = earlier;
        files.LoadSetupFile(loaded, [&](std::string& buffer, PromptMode, FileKind) {
            buffer = path.string();
            return true;
        });
        FUZZ_CHECK(services.events.empty(),
                   "a load of a readable file showed " + Join(services.Transcript()));
        AnalysisSettings want = earlier;
        static_cast<void>(ApplySetupFileBytes(want, {file, std::min(length, kSetupFileBytes)}));
        FUZZ_CHECK(loaded == want, "the file load and the byte load differ");
        FUZZ_CHECK(files.setupFileName == path.string(), "the loaded name is not remembered");

        const auto savedPath = scratch / "saved.ST";
        files.SaveSetupFile(loaded, [&](std::string& buffer, PromptMode, FileKind) {
            buffer = savedPath.string();
            return true;
        });
        FUZZ_CHECK(services.events.empty(), "a save showed " + Join(services.Transcript()));
        const auto written = ReadWholeFile(savedPath);
        const auto expected = SetupFileBytes(loaded);
        FUZZ_CHECK(written.size() == expected.size() &&
                       std::equal(written.begin(), written.end(), expected.begin()),
                   "the saved file is not the format's bytes");
        for (const auto& name : scratch.Names())
            FUZZ_CHECK(name == "input.ST" || name == "saved.ST", "file left behind: " + name);
    }

    if (length < 3 * kSetupBlockBytes) {
        FUZZ_CHECK(applied == 0 && s == earlier, "a short file changed the settings");
        return 0;
    }
    FUZZ_CHECK(applied == 1, "a file with its three blocks was refused");
    CheckNormalised(s);

    for (int r = 0; r < kSetupFileChannels; ++r) {
        std::int32_t from = Le32(file + 4 * r), to = Le32(file + 32 + 4 * r),
                     program = Le32(file + 64 + 4 * r);
        ChannelRange want{-1, -1, -1};
        if (InMidi(from) && InMidi(to) && InMidi(program))
            want = {std::min(from, to), std::max(from, to), program};
        FUZZ_CHECK(s.channels[static_cast<std::size_t>(r)] == want,
                   "row " + std::to_string(r) + " not as in the file");
    }
    for (int r = kSetupFileChannels; r < kChannelCount; ++r)
        FUZZ_CHECK(s.channels[static_cast<std::size_t>(r)] ==
                       earlier.channels[static_cast<std::size_t>(r)],
                   "row " + std::to_string(r) + " changed by a load");

    const std::int32_t was[4] = {earlier.filter, earlier.sustain, earlier.timeBase, earlier.tempo};
    const std::int32_t now[4] = {s.filter, s.sustain, s.timeBase, s.tempo};
    for (std::size_t i = 0; i < 4; ++i) {
        auto want = static_cast<std::uint32_t>(was[i]);
        for (std::size_t b = 0; b < 2; ++b) {
            const std::size_t at = 96 + 2 * i + b;
            if (at < length)
                want = (want & ~(0xFFu << (8 * b))) |
                       (static_cast<std::uint32_t>(file[at]) << (8 * b));
        }
        FUZZ_CHECK(static_cast<std::uint32_t>(now[i]) == want,
                   "scalar " + std::to_string(i) + " not as loaded");
    }

    // Save, then load the saved bytes over other settings: the same record.
    const auto saved = SetupFileBytes(s);
    AnalysisSettings reloaded = earlier;
    FUZZ_CHECK(ApplySetupFileBytes(reloaded, saved) == 1, "the saved file was refused");
    AnalysisSettings expect = s;
    for (int r = kSetupFileChannels; r < kChannelCount; ++r)
        expect.channels[static_cast<std::size_t>(r)] =
            earlier.channels[static_cast<std::size_t>(r)];
    NormaliseSettings(expect);
    // Only the low 16 bits of a scalar travel through a file.
    std::int32_t* reloadedScalars[4] = {&reloaded.filter, &reloaded.sustain, &reloaded.timeBase,
                                        &reloaded.tempo};
    for (std::size_t i = 0; i < 4; ++i)
        FUZZ_CHECK((static_cast<std::uint32_t>(*reloadedScalars[i]) & 0xFFFFu) ==
                       (static_cast<std::uint32_t>(now[i]) & 0xFFFFu),
                   "scalar " + std::to_string(i) + " lost in a save and load");
    reloaded.filter = expect.filter;
    reloaded.sustain = expect.sustain;
    reloaded.timeBase = expect.timeBase;
    reloaded.tempo = expect.tempo;
    FUZZ_CHECK(reloaded == expect, "a saved file loads differently");
    return 0;
}
