// Every memory request of a conversion failing in turn: the message and the
// result that the failure table gives, the earlier MIDI file kept where no
// file is written, and nothing left allocated.
#include <gtest/gtest.h>

#include "conversion/wave_loader.h"
#include "midi/track_recorder.h"
#include "spectrum/note_spectrum.h"
#include "tests/fault/fault_support.h"
#include "tests/support/midi_reader.h"

namespace sorvanel {
namespace {

using fault::ConversionSetup;
using fault::Lines;
using Transcript = std::vector<std::string>;

// Transcript lines put the box's title in the brackets, so kSlow is the same message that
// BoxTexts() returns further down without the "box[]: " prefix.
const std::string kSlow = "box[]: Memory problem... Sorvanel will be very slow !";
const std::string kRecorder = "box[!!!---!!!]: Memory error while recording MIDI file";
const std::string kNoTmp = "box[]: Can't open the tmp file";

// Chooses between the two outcomes RunAndCheck accepts. With goesOn false the transcript must
// match line for line, the result must be 0 and the earlier MIDI file must be unchanged. With
// goesOn true, `lines` is only a prefix, the result must be 1 and the MIDI file must parse without
// a fault.
struct Expected {
    Transcript lines;  // the whole transcript, or its start when the run goes on
    bool goesOn = false;
};

// What the failure table gives when a request of this kind fails.
Expected ForKind(MemoryKind kind)
{
    switch (kind) {
        case MemoryKind::WaveRecord:
            return {{"box[]: Can't allocate memory", kNoTmp}};
        case MemoryKind::WaveSamples:
            return {{"box[]: Memory allocation error", kNoTmp}};
        // Losing either table is not fatal: the run reports it and still finishes, so both share
        // one entry with goesOn set.
        case MemoryKind::CosineTable:
        case MemoryKind::SineTable:
            return {{kSlow}, true};
        case MemoryKind::TrackBuffer:
            return {{kRecorder}};
        case MemoryKind::TrackGrow:
            return {{"beep", kRecorder}};
        case MemoryKind::Other:
            break;
    }
    // No conversion is expected to print this, so a failing request of kind Other makes the
    // comparison fail instead of passing unnoticed.
    return {{"unexpected request"}};
}

// Runs the conversion, then checks the outcome against `want` and that the
// run released everything it was told to.
void RunAndCheck(ConversionSetup& c, SpectrumMethod spectrum, const Expected& want,
                 const std::string& label)
{
    int result = -1;
    {
        // The inner scope ends the engine's life before the second count of live blocks. The first
        // count is taken while the engine still exists, so the two release calls must free
        // everything themselves and cannot leave it to the destructor.
        ConversionState engine(c.settings, c.notes, c.services);
        engine.choices.spectrumMethod = spectrum;
        engine.choices.threads = 2;
        result = RunSpectrumConversion(engine, c.wave(), c.midi());
        ReleaseAnalysisMemory(engine);
        engine.recorder.FreeTrackBuffers();
        EXPECT_EQ(c.services.LiveBlocks(), 0u) << label;
    }
    EXPECT_EQ(c.services.LiveBlocks(), 0u) << label;
    const Transcript got = Lines(c.services);
    if (want.goesOn) {
        // Must come before the prefix is cut out: with fewer lines than `want`, begin() plus the
        // size would run past the end. A failed ASSERT leaves only this function, and the caller's
        // loop carries on.
        ASSERT_GE(got.size(), want.lines.size()) << label;
        EXPECT_EQ(
            Transcript(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(want.lines.size())),
            want.lines)
            << label;
        EXPECT_EQ(result, 1) << label;
        const auto bytes = fixtures::ReadFile(c.midi());
        EXPECT_EQ(fixtures::ParseMidiFile(bytes).fault, "") << label;
    } else {
        EXPECT_EQ(got, want.lines) << label;
        EXPECT_EQ(result, 0) << label;
        EXPECT_TRUE(c.MidiIsEarlier()) << label << ": the earlier MIDI file changed";
    }
    // Holds for both outcomes: any extra file left in the directory fails the check.
    EXPECT_EQ(fault::Names(c.dir.path()), (std::vector<std::string>{"TMP.MID", "tmp.wav"}))
        << label;
}

TEST(MemoryFault, EachKindOfRequestFailingGivesItsMessage)
{
    for (MemoryKind kind :
         {MemoryKind::WaveRecord, MemoryKind::WaveSamples, MemoryKind::CosineTable,
          MemoryKind::SineTable, MemoryKind::TrackBuffer, MemoryKind::TrackGrow}) {
        // A fresh setup for each kind keeps transcripts, block counts and the MIDI file of one
        // case out of the next.
        ConversionSetup c;
        c.services.failKinds = {kind};
        RunAndCheck(c, SpectrumMethod::Fast, ForKind(kind), MemoryKindName(kind));
    }
}

TEST(MemoryFault, EachBlockThatCannotBeLockedGivesItsMessage)
{
    struct Case {
        MemoryKind kind;
        Expected want;
    };
    // Here the request succeeds and the lock fails, so the block exists and must still be freed.
    // Samples have a message of their own for this, while the tables report the same as for a
    // failed request.
    for (const Case& k : {Case{MemoryKind::WaveSamples, {{"box[]: Memory locking error", kNoTmp}}},
                          Case{MemoryKind::CosineTable, {{kSlow}, true}},
                          Case{MemoryKind::SineTable, {{kSlow}, true}}}) {
        ConversionSetup c;
        c.services.failLockKinds = {k.kind};
        RunAndCheck(c, SpectrumMethod::Fast, k.want, std::string("lock ") + MemoryKindName(k.kind));
    }
}

TEST(MemoryFault, MissingSineTableFreesTheCosineTable)
{
    for (bool failLock : {false, true}) {
        AnalysisSettings settings;
        InitChannelTable(settings);
        NoteStates notes{};
        TestServices services;
        ConversionState engine(settings, notes, services);
        engine.run.wave = LoadWaveBytes(services, fixtures::Wave8(fault::BusyWave(3000)));
        // The && keeps a null wave from being dereferenced when loading fails.
        ASSERT_TRUE(engine.run.wave && CheckWaveFormat(engine, *engine.run.wave));
        if (failLock)
            services.failLockKinds = {MemoryKind::SineTable};
        else
            services.failKinds = {MemoryKind::SineTable};
        BuildSineCosineTables(engine);
        EXPECT_FALSE(engine.run.tables.ready);
        // Two blocks are live before the tables are built. The count must return to 2 whether the
        // sine block was refused or was granted but could not be locked.
        EXPECT_EQ(services.LiveBlocks(), 2u) << "only the wave's record and samples stay";
        EXPECT_EQ(services.BoxTexts(),
                  std::vector<std::string>{"Memory problem... Sorvanel will be very slow !"});
    }
}

// Fails every request of a whole conversion in turn, with both spectrum paths.
TEST(MemoryFault, SweepOverEveryRequestOfAConversion)
{
    for (SpectrumMethod spectrum : {SpectrumMethod::Reference, SpectrumMethod::Fast}) {
        // Kinds of request in the order an undisturbed run makes them; the sweep looks up here
        // what its k-th failure should give.
        std::vector<MemoryKind> order;
        {
            ConversionSetup c;
            ConversionState engine(c.settings, c.notes, c.services);
            engine.choices.spectrumMethod = spectrum;
            ASSERT_TRUE(RunSpectrumConversion(engine, c.wave(), c.midi()));
            ASSERT_EQ(Lines(c.services), Transcript{});
            order = c.services.requestOrder;
            // Without growth the sweep would never reach a TrackGrow failure.
            ASSERT_GT(c.services.requestsByKind[MemoryKind::TrackGrow], 1)
                << "the wave must make buffers grow";
        }
        // Request numbers start at 1 and the vector at 0, so k = 1 fails the request recorded in
        // order[0].
        for (std::size_t k = 1; k <= order.size(); ++k) {
            ConversionSetup c;
            c.services.failRequestNumber = static_cast<int>(k);
            const std::string label = "request " + std::to_string(k) + " (" +
                                      MemoryKindName(order[k - 1]) + ")" +
                                      (spectrum == SpectrumMethod::Fast ? " fast" : " reference");
            RunAndCheck(c, spectrum, ForKind(order[k - 1]), label);
            // Guards the index below, and shows that the run got as far as the request meant to
            // fail. The refused request has to be recorded too, as the run may stop right there.
            ASSERT_GE(c.services.requestOrder.size(), k) << label;
            // The expected outcome was picked from order[k - 1], so it only applies if this run's
            // k-th request is of the same kind.
            EXPECT_EQ(c.services.requestOrder[k - 1], order[k - 1])
                << label << ": requests in another order";
        }
    }
}

}  // namespace
}  // namespace sorvanel
