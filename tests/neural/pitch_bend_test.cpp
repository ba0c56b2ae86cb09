// Pitch bends: the pitch read from a contour frame, a note's bend events
// from its samples, and the channel plan (single against multi, the RPN,
// the resets, the programs of moved notes).
#include "neural/pitch_bend.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <map>

#include "midi/midi_events.h"

namespace sorvanel::neural {
namespace {

// The contour's background everywhere, with given activations on top.
std::array<float, kContourBins> Contour(std::initializer_list<std::pair<int, float>> peaks)
{
    std::array<float, kContourBins> c{};
    c.fill(0.1f);
    for (const auto& [bin, value] : peaks) c[static_cast<std::size_t>(bin)] = value;
    return c;
}

// Key 69's pitch sits at bin 3 * 48 + 1.
constexpr int kBin69 = 145;

TEST(PitchBend, ContourCentsReadsThePeakNearTheKeyToAFractionOfABin)
{
    struct Case {
        const char* what;
        std::array<float, kContourBins> contour;
        std::optional<float> cents;
    };
    const Case cases[] = {
        {"on the key's bin", Contour({{kBin69, 0.6f}}), 0.0f},
        {"two bins up", Contour({{kBin69 + 2, 0.6f}}), 200.0f / 3},
        {"between two bins", Contour({{kBin69 - 1, 0.5f}, {kBin69 - 2, 0.5f}}), -50.0f},
        {"a stronger note 7 bins away is outside the search",
         Contour({{kBin69 + 1, 0.4f}, {kBin69 + 7, 0.9f}}), 100.0f / 3},
        {"the key's own peak wins over a slightly stronger one 6 bins away",
         Contour({{kBin69, 0.5f}, {kBin69 - 6, 0.55f}}), 0.0f},
        {"too weak", Contour({{kBin69, 0.2f}}), std::nullopt},
        {"not a number", Contour({{kBin69, std::numeric_limits<float>::quiet_NaN()}}),
         std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<float> cents = ContourCents(c.contour.data(), 69);
        ASSERT_EQ(cents.has_value(), c.cents.has_value()) << c.what;
        if (cents) {
            EXPECT_NEAR(*cents, *c.cents, 0.01) << c.what;
        }
    }
    // The top key's search stops at the last bin.
    EXPECT_NEAR(ContourCents(Contour({{kContourBins - 1, 0.6f}}).data(), kLastKey).value(),
                100.0f / 3, 0.01);
}

TEST(PitchBend, ASoundingNeighbourBoundsTheSearchHalfwayToIt)
{
    // Keys 69 and 71 sound; 71's peak is the stronger. Alone, 69 would read
    // it as its own pitch two semitones up; with 71 sounding, 69 looks no
    // further than two bins up and finds its own peak.
    const auto contour = Contour({{kBin69, 0.3f}, {kBin69 + 6, 0.9f}});
    EXPECT_NEAR(ContourCents(contour.data(), 69).value(), 200.0f, 0.01);
    std::array<float, kKeyCount> note{};
    note[69 - kFirstKey] = 0.8f;
    note[71 - kFirstKey] = 0.8f;
    ContourTrack track;
    track.Frame(0, note.data(), contour.data(), 0.5f);
    ASSERT_EQ(track.Samples(69).size(), 1u);
    EXPECT_NEAR(track.Samples(69)[0].cents, 0.0f, 0.01);
    ASSERT_EQ(track.Samples(71).size(), 1u);
    EXPECT_NEAR(track.Samples(71)[0].cents, 0.0f, 0.01);
    EXPECT_TRUE(track.Samples(70).empty()) << "below the level";
}

TEST(PitchBend, BendValuesSpanTwoSemitonesEachWay)
{
    EXPECT_EQ(BendValueOf(0.0f), 8192);
    EXPECT_EQ(BendValueOf(100.0f), 8192 + 4096);
    EXPECT_EQ(BendValueOf(-200.0f), 0);
    EXPECT_EQ(BendValueOf(-500.0f), 0);
    EXPECT_EQ(BendValueOf(200.0f), 16383);
    EXPECT_EQ(BendValueOf(10.0f), 8192 + 410);
}

// Samples every hop from `from`, with the given cents.
std::vector<BendSample> Samples(std::int64_t from, std::initializer_list<float> cents)
{
    std::vector<BendSample> s;
    for (const float c : cents) {
        s.push_back({from, c});
        from += kHopSamples;
    }
    return s;
}

TEST(PitchBend, ANoteSendsABendWhenItsPitchMovesByTheStepAndNoSoonerThanTheSpacing)
{
    // Steady, a step of 40 cents, then small wobbles: the three-frame mean
    // climbs 0 0 0 13.3 26.7 40 40 41 40 40 40 40 (the last sample is past
    // the note's end); 13.3 is a step, 26.7 too soon after it.
    const std::vector<BendSample> s =
        Samples(1000, {0, 0, 0, 0, 40, 40, 40, 40, 43, 37, 40, 40, 0});
    const std::vector<BendPoint> bends = NoteBends(s, 1000, 1000 + 12 * kHopSamples);
    ASSERT_EQ(bends.size(), 2u);
    EXPECT_EQ(bends[0], (BendPoint{1000 + 3 * kHopSamples, BendValueOf(40.0f / 3)}));
    EXPECT_EQ(bends[1], (BendPoint{1000 + 5 * kHopSamples, BendValueOf(40.0f)}));

    // A fast climb is sent at most once per spacing (two hops).
    const std::vector<BendPoint> climb =
        NoteBends(Samples(0, {0, 30, 60, 90, 120, 150, 180, 210}), 0, 8 * kHopSamples);
    for (std::size_t i = 1; i < climb.size(); ++i)
        EXPECT_GE(climb[i].position - climb[i - 1].position, kBendSpacingSamples);
    EXPECT_EQ(climb.size(), 4u);

    // A note that starts off its key is bent from its On.
    const std::vector<BendPoint> scoop = NoteBends(Samples(500, {-90, -90, -90, -90}), 500, 1500);
    ASSERT_EQ(scoop.size(), 1u);
    EXPECT_EQ(scoop[0], (BendPoint{500, BendValueOf(-90.0f)}));

    // Steady within the step: nothing; no samples inside: nothing.
    EXPECT_TRUE(NoteBends(Samples(0, {4, -6, 11, 3, -2}), 0, 5 * kHopSamples).empty());
    EXPECT_TRUE(NoteBends(Samples(0, {50, 50}), 10000, 20000).empty());
}

// A contour track whose key sounds `cents` sharp over the given positions.
void Sound(ContourTrack& track, int key, std::int64_t from, std::int64_t to, float cents)
{
    std::array<float, kKeyCount> note{};
    note[static_cast<std::size_t>(key - kFirstKey)] = 1.0f;
    const int bin = 3 * (key - kFirstKey) + 1;
    // Cents as a pair of bins around the pitch, so that the mean lands on it.
    const float at = cents / (100.0f / 3);
    const int low = bin + static_cast<int>(std::floor(at));
    const float upper = at - std::floor(at);
    auto contour = Contour({{low, 0.1f + (1.0f - upper) * 0.8f}, {low + 1, 0.1f + upper * 0.8f}});
    if (upper == 0.0f) contour = Contour({{low, 0.9f}});
    for (std::int64_t p = from; p < to; p += kHopSamples)
        track.Frame(p, note.data(), contour.data(), 0.5f);
}

AnalysisSettings Table(std::initializer_list<std::pair<int, ChannelRange>> rows)
{
    AnalysisSettings s;
    InitChannelTable(s);
    for (int c = 0; c < kChannelCount; ++c) s.channels[c] = {-1, -1, -1};
    for (const auto& [c, row] : rows) s.channels[c] = row;
    return s;
}

std::vector<NoteEvent> Notes(std::initializer_list<std::array<std::int64_t, 3>> notes)
{
    std::vector<NoteEvent> e;
    for (const auto& [key, on, off] : notes) {
        e.push_back({on, static_cast<int>(key), EventKind::On, 90});
        e.push_back({off, static_cast<int>(key), EventKind::Off, 0});
    }
    SortEvents(e);
    return e;
}

using Kind = ChannelEvent::Kind;

// The planned events of one channel, as text: "on 57 @0", "bend 12288 @0", ...
std::vector<std::string> Channel(const std::vector<ChannelEvent>& plan, int channel)
{
    std::vector<std::string> out;
    for (const ChannelEvent& e : plan) {
        if (e.channel != channel) continue;
        const std::string at = " @" + std::to_string(e.position);
        switch (e.kind) {
            case Kind::Key:
                out.push_back(std::string(e.key == EventKind::On    ? "on "
                                          : e.key == EventKind::Off ? "off "
                                                                    : "pressure ") +
                              std::to_string(e.note) + at);
                break;
            case Kind::Bend:
                out.push_back("bend " + std::to_string(e.value) + at);
                break;
            case Kind::Control:
                out.push_back("cc " + std::to_string(e.controller) + "=" + std::to_string(e.value) +
                              at);
                break;
            case Kind::Program:
                out.push_back("program " + std::to_string(e.value) + at);
                break;
        }
    }
    return out;
}

const std::vector<std::string> kRpn = {"cc 101=0 @0", "cc 100=0 @0",   "cc 6=2 @0",
                                       "cc 38=0 @0",  "cc 101=127 @0", "cc 100=127 @0"};

std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(PitchBend, ALoneBentNoteGetsTheRangeItsBendsAndAResetOnItsChannel)
{
    ContourTrack track;
    Sound(track, 69, 0, 4096, 100.0f / 3);
    const std::vector<NoteEvent> events = Notes({{69, 1024, 3072}, {74, 3072, 4096}});
    const AnalysisSettings table = Table({{0, {0, 127, 0}}});
    const std::string bent = std::to_string(BendValueOf(100.0f / 3));
    const std::vector<std::string> expected =
        Joined(kRpn, {"bend " + bent + " @1024", "on 57 @1024", "off 57 @3072", "bend 8192 @3072",
                      "on 62 @3072", "off 62 @4096"});
    for (const BendMode mode : {BendMode::Single, BendMode::Multi})
        EXPECT_EQ(Channel(PlanChannelEvents(events, track, table, 0, mode), 0), expected);
}

TEST(PitchBend, OverlappingBentNotesStayUnbentInSingleAndSpreadInMulti)
{
    ContourTrack track;
    Sound(track, 69, 0, 8192, 100.0f / 3);
    Sound(track, 76, 0, 8192, -100.0f / 3);
    Sound(track, 81, 0, 8192, 200.0f / 3);
    // Three notes at once on channel 0 (program 40); channel 1 is the
    // table's too, so the moved notes go to 2 and 3.
    const std::vector<NoteEvent> events =
        Notes({{69, 0, 4096}, {76, 1024, 6144}, {81, 2048, 5120}});
    const AnalysisSettings table = Table({{0, {0, 65, 40}}, {1, {66, 127, 5}}});
    const std::vector<NoteEvent> chord = Notes({{69, 0, 4096}, {76, 1024, 6144}});

    const std::vector<ChannelEvent> single =
        PlanChannelEvents(chord, track, table, 12, BendMode::Single);
    EXPECT_EQ(Channel(single, 0), (std::vector<std::string>{"on 57 @0", "on 64 @1024",
                                                            "off 57 @4096", "off 64 @6144"}));

    const std::vector<ChannelEvent> multi =
        PlanChannelEvents(events, track, table, 12, BendMode::Multi);
    // The first stays; the second moves to channel 2 with channel 0's
    // program; key 81 is channel 1's alone and bends there.
    const std::string up = std::to_string(BendValueOf(100.0f / 3));
    const std::string down = std::to_string(BendValueOf(-100.0f / 3));
    EXPECT_EQ(Channel(multi, 0),
              Joined(kRpn, {"bend " + up + " @0", "on 57 @0", "off 57 @4096", "bend 8192 @4096"}));
    EXPECT_EQ(Channel(multi, 2), Joined(kRpn, {"program 40 @1024", "bend " + down + " @1024",
                                               "on 64 @1024", "off 64 @6144", "bend 8192 @6144"}));
    EXPECT_EQ(Channel(multi, 1).size(), kRpn.size() + 4);
    EXPECT_TRUE(Channel(multi, 3).empty());
}

TEST(PitchBend, MultiSkipsTheDrumChannelAndUnbentNotesNeverMove)
{
    ContourTrack track;
    for (const int key : {60, 62, 64, 65, 67, 69, 71, 72, 74, 76})
        Sound(track, key, 0, 4096, 50.0f);
    Sound(track, 48, 0, 4096, 0.0f);  // on its key: no bend
    std::vector<NoteEvent> events;
    for (const int key : {48, 60, 62, 64, 65, 67, 69, 71, 72, 74, 76}) {
        events.push_back({0, key, EventKind::On, 90});
        events.push_back({2048, key, EventKind::Off, 0});
    }
    SortEvents(events);
    const AnalysisSettings table = Table({{0, {0, 127, 0}}});
    std::map<int, int> onsByChannel;
    for (const ChannelEvent& e : PlanChannelEvents(events, track, table, 12, BendMode::Multi))
        if (e.kind == Kind::Key && e.key == EventKind::On) ++onsByChannel[e.channel];
    // Key 48 stays on 0 and the bent notes, which all overlap it, go to
    // 1..8, 10 and 11.
    EXPECT_EQ(onsByChannel, (std::map<int, int>{{0, 1},
                                                {1, 1},
                                                {2, 1},
                                                {3, 1},
                                                {4, 1},
                                                {5, 1},
                                                {6, 1},
                                                {7, 1},
                                                {8, 1},
                                                {10, 1},
                                                {11, 1}}));

    // With every row in use there is nowhere to go: multi is single.
    AnalysisSettings full = Table({});
    for (int c = 0; c < kChannelCount; ++c) full.channels[c] = {c * 8, c * 8 + 7, 0};
    const std::vector<NoteEvent> two = Notes({{69, 0, 4096}, {71, 0, 4096}});
    EXPECT_EQ(PlanChannelEvents(two, track, full, 0, BendMode::Multi),
              PlanChannelEvents(two, track, full, 0, BendMode::Single));
}

}  // namespace
}  // namespace sorvanel::neural
