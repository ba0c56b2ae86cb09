// The note decoder on hand-made activations, the program's settings mapped
// to its options, and the snapping of notes to a grid.
#include "neural/note_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "neural/transcriber.h"
#include "settings/analysis_settings.h"

namespace sorvanel::neural {
namespace {

// NaN gives false in every ordered comparison, so a check written as "not below the threshold"
// would let it through. One case feeds it as both activations and expects no events.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Activations of one key over a span of frames.
struct Span {
    // The key number as the events carry it. The feeding loops subtract kFirstKey to index arrays
    // of kKeyCount floats, so a key outside that range would write past them.
    int key;
    int first;  // frame
    int end;    // one past the last frame
    // Decode holds this value level over the whole span. The test of the live feed uses it as the
    // starting height of a slow fall instead.
    float note;
    float onset;  // at the first frame only; 0 elsewhere
};

// Spans after `head`: a key's activation falling from `from` by `drop`
// every two frames while it stays above `to`, then what follows in `tail`.
std::vector<Span> Fade(std::vector<Span> head, int key, int first, float from, float drop, float to,
                       const std::vector<Span>& tail = {})
{
    int f = first;
    // From 0.49 by 0.015 down to 0.125 this makes 25 spans, the last at 0.13, so a fade begun at
    // frame 20 fills frames 20 to 69. From 0.34 it makes 15 and stops before frame 50. The onset
    // stays 0 so that the fade can't look like a new strike.
    for (float v = from; v > to; v -= drop, f += 2) head.push_back({key, f, f + 2, v, 0.0f});
    // The tail keeps its own absolute frames; nothing shifts it to the fade's end. A caller who
    // changes the fade has to work out again where the tail should start.
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The tuned options with events at their frames' own positions, the ends
// too.
DecoderOptions AtFrames()
{
    // Without the leads, an event's position divided by the hop is the very frame of the span that
    // caused it, so the expected texts can be read straight off the spans. The other options keep
    // their defaults.
    DecoderOptions options;
    options.leadSamples = 0;
    options.endLeadSamples = 0;
    return options;
}

// Frames 0..frames-1 at 256 samples each, every activation 0 but the spans.
std::vector<NoteEvent> Decode(const std::vector<Span>& spans, int frames,
                              const DecoderOptions& options = AtFrames())
{
    NoteDecoder decoder(options);
    std::vector<float> note(kKeyCount), onset(kKeyCount);
    for (int f = 0; f < frames; ++f) {
        // The spans write only inside their own frames, so both arrays are cleared for every
        // frame. Otherwise a key's last activation would stay on and its note would not end with
        // its span.
        std::fill(note.begin(), note.end(), 0.0f);
        std::fill(onset.begin(), onset.end(), 0.0f);
        for (const Span& s : spans) {
            // Spans are applied in list order, so where two of them cover the same key and frame
            // the later one wins.
            if (f >= s.first && f < s.end) note[s.key - kFirstKey] = s.note;
            // The onset doesn't depend on the note activation: the span {60, 6, 7, 0.0f, 0.55f}
            // gives an onset peak on a key that is otherwise silent.
            if (f == s.first) onset[s.key - kFirstKey] = s.onset;
        }
        // The frame number is widened before the multiplication, so the position is worked out in
        // 64 bits.
        decoder.Frame(static_cast<std::int64_t>(f) * kHopSamples, note.data(), onset.data(),
                      nullptr);
    }
    // The closing position is one past the last frame. A note still sounding ends there: key 108,
    // on from frame 50 of 60, gets its Off at 60.
    return decoder.Finish(static_cast<std::int64_t>(frames) * kHopSamples);
}

// Writes events as one line, so that a failed comparison shows both sequences whole. Order counts,
// as nothing is sorted here.
std::string Text(const std::vector<NoteEvent>& events)
{
    std::string text;
    for (const NoteEvent& e : events) {
        if (!text.empty()) text += ' ';
        text += e.kind == EventKind::On ? "on" : e.kind == EventKind::Off ? "off" : "pressure";
        // The division drops what is left of a frame: with 256 samples a frame, position 11,025
        // reads as 43. Two texts can therefore match while their positions differ by less than a
        // frame.
        text += std::to_string(e.key) + "@" + std::to_string(e.position / kHopSamples);
        // An Off is written without its velocity, so these comparisons don't check it.
        if (e.kind != EventKind::Off) text += "v" + std::to_string(e.velocity);
    }
    return text;
}

TEST(NoteDecoder, DecodesHandMadeActivationsAsExpected)
{
    const struct {
        const char* name;
        std::vector<Span> spans;
        // Also the point where a note still sounding is closed, so cases that test an ending leave
        // silent frames after their last span.
        int frames;
        const char* expected;  // kind key@frame velocity
    } cases[] = {
        {"one note from its onset to its last frame above",
         {{60, 10, 30, 0.8f, 0.9f}},
         60,
         "on60@10v102 off60@30"},
        {"a faint onset starts nothing where the activation stays near the note threshold",
         {{60, 10, 30, 0.45f, 0.4f}},
         60,
         ""},
        {"a weak onset peak where the activation crosses the threshold from silence: a note, "
         "though it stays near the threshold",
         {{60, 10, 30, 0.45f, 0.55f}},
         60,
         "on60@10v57 off60@30"},
        {"the same weak onset well before the crossing: nothing",
         {{60, 6, 7, 0.0f, 0.55f}, {60, 10, 30, 0.45f, 0.0f}},
         60,
         ""},
        {"a weak onset with a rise clearly above the note threshold from silence: a note",
         {{60, 10, 30, 0.8f, 0.55f}},
         60,
         "on60@10v102 off60@30"},
        {"no onset at all, the same rise: a note from where it crossed",
         {{60, 10, 12, 0.45f, 0.0f}, {60, 12, 30, 0.8f, 0.0f}},
         60,
         "on60@10v102 off60@30"},
        {"a rise that takes too long to get clearly above: nothing",
         {{60, 10, 20, 0.45f, 0.0f}, {60, 20, 30, 0.8f, 0.0f}},
         60,
         ""},
        {"a rise soon after a note's end is not from silence",
         {{60, 10, 20, 0.8f, 0.9f}, {60, 31, 33, 0.3f, 0.0f}, {60, 33, 40, 0.8f, 0.0f}},
         60,
         "on60@10v102 off60@20"},
        {"an onset peak soon after a rise-started note moves its start there",
         {{60, 10, 13, 0.8f, 0.0f}, {60, 13, 30, 0.8f, 0.9f}},
         60,
         "on60@13v102 off60@30"},
        {"a note fades to 0.6 of the note threshold before it ends",
         {{60, 10, 20, 0.8f, 0.9f}, {60, 20, 30, 0.25f, 0.0f}},
         60,
         "on60@10v102 off60@30"},
        {"below that it ends",
         {{60, 10, 20, 0.8f, 0.9f}, {60, 20, 30, 0.23f, 0.0f}},
         60,
         "on60@10v102 off60@20"},
        {"a short note held only by its fading is still dropped",
         {{60, 10, 14, 0.8f, 0.9f}, {60, 14, 30, 0.3f, 0.0f}},
         60,
         ""},
        {"a note that fades slowly goes on down to 0.3 of the note threshold",
         Fade({{60, 10, 20, 0.5f, 0.9f}}, 60, 20, 0.49f, 0.015f, 0.125f), 100,
         "on60@10v64 pressure60@30v53 off60@70"},
        {"a note that never passed the note threshold is not held on by its fade",
         Fade({{60, 10, 20, 0.35f, 0.9f}}, 60, 20, 0.34f, 0.015f, 0.125f,
              {{60, 70, 80, 0.8f, 0.0f}}),
         100, "on60@70v102 off60@80"},
        {"an onset on a note that only its fade kept on strikes the key again, though the "
         "activation rose first",
         Fade({{60, 10, 20, 0.5f, 0.9f}}, 60, 20, 0.49f, 0.015f, 0.125f,
              {{60, 70, 73, 0.8f, 0.0f}, {60, 73, 90, 0.8f, 0.7f}}),
         100, "on60@10v64 pressure60@30v53 pressure60@70v102 off60@73 on60@73v102 off60@90"},
        {"notes of 5 frames or fewer are dropped", {{60, 10, 15, 0.8f, 0.9f}}, 60, ""},
        {"a note of 6 frames stays", {{60, 10, 16, 0.8f, 0.9f}}, 60, "on60@10v102 off60@16"},
        {"a dip shorter than the tolerance is bridged",
         {{60, 10, 20, 0.8f, 0.9f}, {60, 30, 40, 0.8f, 0.0f}},
         60,
         "on60@10v102 off60@40"},
        {"a dip of the tolerance ends the note",
         {{60, 10, 20, 0.8f, 0.9f}, {60, 31, 40, 0.8f, 0.0f}},
         60,
         "on60@10v102 off60@20"},
        {"a new onset 11 frames on strikes the key again",
         {{60, 10, 21, 0.8f, 0.9f}, {60, 21, 40, 0.8f, 0.9f}},
         60,
         "on60@10v102 off60@21 on60@21v102 off60@40"},
        {"a weaker onset on a note that has not fallen since its height is part of it "
         "(vibrato)",
         {{60, 10, 21, 0.8f, 0.9f}, {60, 21, 40, 0.8f, 0.7f}},
         60,
         "on60@10v102 off60@40"},
        {"the same onset after the note fell to 0.8 of its height strikes it again",
         {{60, 10, 18, 0.8f, 0.9f}, {60, 18, 21, 0.6f, 0.0f}, {60, 21, 40, 0.8f, 0.7f}},
         60,
         "on60@10v102 pressure60@18v76 off60@21 on60@21v102 off60@40"},
        {"a new onset within 11 frames is part of the attack",
         {{60, 10, 20, 0.8f, 0.9f}, {60, 20, 40, 0.8f, 0.9f}},
         60,
         "on60@10v102 off60@40"},
        {"a line moving a step on ends its note where the next starts, the tail cut",
         {{60, 10, 30, 0.8f, 0.9f}, {62, 20, 40, 0.8f, 0.9f}},
         60,
         "on60@10v102 off60@20 on62@20v102 off62@40"},
        {"a note held under the line, started before the line's newest note, goes on",
         {{60, 5, 50, 0.8f, 0.9f}, {64, 10, 22, 0.8f, 0.9f}, {62, 20, 40, 0.8f, 0.9f}},
         60,
         "on60@5v102 on64@10v102 off64@20 on62@20v102 off62@40 off60@50"},
        {"three keys away is not a step: both sound on",
         {{60, 10, 30, 0.8f, 0.9f}, {63, 20, 40, 0.8f, 0.9f}},
         60,
         "on60@10v102 on63@20v102 off60@30 off63@40"},
        {"a note too young to be kept is not ended by its neighbour",
         {{60, 10, 30, 0.8f, 0.9f}, {62, 16, 40, 0.8f, 0.9f}},
         60,
         "on60@10v102 on62@16v102 off60@30 off62@40"},
        {"chords come out key by key",
         {{64, 10, 30, 0.5f, 0.9f}, {60, 10, 30, 0.9f, 0.9f}},
         60,
         "on60@10v114 on64@10v64 off60@30 off64@30"},
        {"a note still on at the end ends there",
         {{108, 50, 60, 0.7f, 0.9f}},
         60,
         "on108@50v89 off108@60"},
        {"activations that are not numbers count as none", {{60, 10, 30, kNaN, kNaN}}, 60, ""},
        {"the lowest and highest keys",
         {{21, 5, 20, 0.8f, 0.9f}, {108, 5, 20, 0.8f, 0.9f}},
         30,
         "on21@5v102 on108@5v102 off21@20 off108@20"},
        {"no frames, no notes", {}, 0, ""},
    };
    // Decode builds a new decoder for every case, so no state passes from one to the next, and
    // EXPECT lets the remaining cases run after a failure.
    for (const auto& c : cases) EXPECT_EQ(Text(Decode(c.spans, c.frames)), c.expected) << c.name;
}

// With the default leads a start at frame 10 comes out at 8 and an end at frame 30 at 25, five
// frames ahead in all.
TEST(NoteDecoder, PlacesEventsTwoFramesAheadOfTheirFramesButNotBeforeTheStart)
{
    const DecoderOptions tuned;
    // The ends three frames ahead of that.
    EXPECT_EQ(Text(Decode({{60, 10, 30, 0.8f, 0.9f}}, 60, tuned)), "on60@8v102 off60@25");
    // A start at frame 1 would land at -1 and is held at 0. The end keeps its full lead.
    EXPECT_EQ(Text(Decode({{60, 1, 30, 0.8f, 0.9f}}, 60, tuned)), "on60@0v102 off60@25");
}

// The live feed: every event Finish gives, each set aside once, an On by
// the frame where its note is sure to be kept (the frame after the sixth
// above: one frame to judge the onset, five to outlast the shortest note).
TEST(NoteDecoder, SetsAsideEachEventOnceAsSoonAsItIsDecided)
{
    const std::vector<Span> spans = {
        {60, 10, 40, 0.8f, 0.9f},   // a note, with Pressure as it fades below
        {60, 40, 70, 0.3f, 0.0f},   // (the fade: below the threshold, bridged then ended)
        {64, 12, 16, 0.8f, 0.9f},   // too short: dropped, never set aside
        {67, 20, 45, 0.9f, 0.9f},   // struck again while sounding
        {67, 45, 90, 0.9f, 0.95f},  // still on at the end
        {72, 50, 80, 0.6f, 0.8f},
    };
    // The last span of key 67 ends here too, so that note is still sounding when Finish is called
    // and its Off can come only from there.
    constexpr int kFrames = 90;
    // The loop of Decode is repeated by hand, because the decided events have to be taken between
    // frames.
    NoteDecoder decoder(AtFrames());
    // Switched on before the first frame, so that the feed covers the whole run and can be
    // compared with all that Finish returns.
    decoder.FeedDecided(true);
    std::vector<float> note(kKeyCount), onset(kKeyCount);
    std::vector<std::pair<int, NoteEvent>> decided;  // the frame fed last, the event
    for (int f = 0; f < kFrames; ++f) {
        std::fill(note.begin(), note.end(), 0.0f);
        std::fill(onset.begin(), onset.end(), 0.0f);
        for (const Span& s : spans) {
            // Here the activation falls by a hundredth of its starting height every frame. Key 60
            // goes from 0.8 at frame 10 to 0.568 at frame 39, from velocity 102 to 72, which is
            // enough for Pressure.
            if (f >= s.first && f < s.end)
                note[s.key - kFirstKey] = s.note * (1.0f - 0.01f * (f - s.first));
            if (f == s.first) onset[s.key - kFirstKey] = s.onset;
        }
        decoder.Frame(static_cast<std::int64_t>(f) * kHopSamples, note.data(), onset.data(),
                      nullptr);
        // Taken after every frame, so the number stored with an event is the frame whose feeding
        // decided it.
        for (const NoteEvent& e : decoder.TakeDecided()) decided.push_back({f, e});
    }
    const std::vector<NoteEvent> finished =
        decoder.Finish(static_cast<std::int64_t>(kFrames) * kHopSamples);
    // What only Finish could decide is stored under kFrames, one past the last frame. The Off of
    // key 67 at position 90 thus still meets the check that no event comes before its frame.
    for (const NoteEvent& e : decoder.TakeDecided()) decided.push_back({kFrames, e});

    std::vector<NoteEvent> events;
    for (const auto& [frame, e] : decided) {
        events.push_back(e);
        const int at = static_cast<int>(e.position / kHopSamples);
        if (e.kind == EventKind::On) {
            // Equality catches an On that comes too early as well as one that comes late: the note
            // from frame 10 must appear once frame 16 has been fed, and the new strike at 45 with
            // frame 51.
            EXPECT_EQ(frame, at + 6) << "the On of key " << e.key << " at frame " << at;
        } else {
            // Offs and Pressure have no fixed delay here, as an end may be known only after the
            // tolerance has run out. The check is just that none is announced ahead of its own
            // frame.
            EXPECT_GE(frame, at) << "an event set aside before its frame: key " << e.key;
        }
    }
    // Events were collected in the order they were decided, which need not be the order of their
    // positions: an On waits six frames, and an Off may wait longer. Without sorting, the
    // comparison could fail on order alone.
    SortEvents(events);
    EXPECT_EQ(Text(events), Text(finished));
    // Equal texts would also result if both sides lacked the Pressure or both kept the short note,
    // so this line and the next check that the spans really bring about those two situations.
    EXPECT_NE(Text(finished).find("pressure60"), std::string::npos) << Text(finished);
    EXPECT_EQ(Text(finished).find("on64"), std::string::npos) << Text(finished);
    // A second take straight after the last one must find nothing, or events would be handed out
    // twice.
    EXPECT_TRUE(decoder.TakeDecided().empty());
}

TEST(NoteDecoder, PressureFollowsTheStrengthWithHysteresisAndSpacing)
{
    // 0.9 for the attack, then 0.6 (a drop of 38 on the velocity scale),
    // then 0.45 only two frames later (a drop of 19 that waits for the 50 ms
    // spacing), then 0.41 (a drop of 5: within the hysteresis).
    const std::vector<Span> spans = {{69, 10, 20, 0.9f, 0.95f},
                                     {69, 20, 22, 0.6f, 0.0f},
                                     {69, 22, 40, 0.45f, 0.0f},
                                     {69, 40, 60, 0.41f, 0.0f}};
    // The step to 57 is due at frame 22 but waits for frame 25. At 22,050 samples a second 50 ms
    // is about 1,103 samples, or 4.3 frames, so the fifth frame after the pressure at 20 is the
    // first one allowed.
    EXPECT_EQ(Text(Decode(spans, 60)), "on69@10v114 pressure69@20v76 pressure69@25v57 off69@60");
    // Pressure never outlives its note: none during the frames of the tolerance.
    const std::vector<Span> fading = {{69, 10, 30, 0.9f, 0.95f}, {69, 30, 38, 0.2f, 0.0f}};
    // The 0.2 from frame 30 would read as velocity 25, far below 114, so neither the hysteresis
    // nor the spacing would hold it back. It must be left out because the note's end is placed at
    // frame 30.
    EXPECT_EQ(Text(Decode(fading, 60)), "on69@10v114 off69@30");
}

TEST(NoteDecoder, SettingsMapToTheTunedDefaultsAtStartUpAndMoveMonotonically)
{
    const DecoderOptions tuned;
    const DecoderOptions startUp = DecoderOptionsFor(kStartupFilter, kStartupSustain);
    // Compared exactly, not within a margin: the start-up settings must give the very same float
    // as the default options.
    EXPECT_EQ(startUp.noteThreshold, tuned.noteThreshold);
    EXPECT_EQ(startUp.toleranceFrames, tuned.toleranceFrames);
    EXPECT_EQ(startUp.onsetThreshold, tuned.onsetThreshold);
    EXPECT_EQ(startUp.minimumFrames, tuned.minimumFrames);

    // The last two rows lie outside the ranges and must give the same as the nearest end: filter
    // -5 as 0 and 150 as 99, sustain 0 as 1 and 40 as 19. The threshold doesn't follow one
    // straight line: it gains 0.0175 a step from 0 to 20, which would reach about 1.78 at 99 where
    // 0.95 is expected.
    const struct {
        int filter, sustain;
        float threshold;
        int tolerance;
    } cases[] = {
        {0, 1, 0.05f, 4},    {10, 3, 0.225f, 11}, {20, 6, 0.4f, 22},
        {99, 19, 0.95f, 70}, {-5, 0, 0.05f, 4},   {150, 40, 0.95f, 70},
    };
    for (const auto& c : cases) {
        const DecoderOptions o = DecoderOptionsFor(c.filter, c.sustain);
        EXPECT_NEAR(o.noteThreshold, c.threshold, 1e-6) << "filter " << c.filter;
        EXPECT_EQ(o.toleranceFrames, c.tolerance) << "sustain " << c.sustain;
    }
    // Starting from 0 makes the first pass check that filter 0 still gives a threshold above zero.
    float last = 0.0f;
    for (int filter = 0; filter <= 99; ++filter) {
        const float t = DecoderOptionsFor(filter, kStartupSustain).noteThreshold;
        // Strictly greater, so two neighbouring filter settings that shared a threshold would fail
        // as well.
        EXPECT_GT(t, last) << "filter " << filter;
        last = t;
    }
}

// A note from 11,035 to 11,325 has both ends nearest to 11,025, so its end moves on to 22,050. A
// second note at 14,025 snaps onto the same start as the first and goes together with its Off.
// Pressure isn't snapped: the one at 5,513 stays where it is, while the one at 22,100 goes because
// the note's end has moved to 22,050. Events that land on one position come out ordered by key.
TEST(Quantise, SnapsStartsAndEndsToTheGrid)
{
    // 120 beats a minute in whole beats: 11,025 samples a step.
    constexpr std::int64_t kStep = 11025;
    const auto on = [](std::int64_t p, int key) { return NoteEvent{p, key, EventKind::On, 100}; };
    const auto off = [](std::int64_t p, int key) { return NoteEvent{p, key, EventKind::Off, 0}; };
    const auto pressure = [](std::int64_t p, int key) {
        return NoteEvent{p, key, EventKind::Pressure, 50};
    };
    const struct {
        const char* name;
        std::vector<NoteEvent> in;
        std::vector<NoteEvent> out;
    } cases[] = {
        {"both ends to the nearest step",
         {on(kStep - 100, 60), off(3 * kStep + 200, 60)},
         {on(kStep, 60), off(3 * kStep, 60)}},
        {"a short note keeps one step",
         {on(kStep + 10, 60), off(kStep + 300, 60)},
         {on(kStep, 60), off(2 * kStep, 60)}},
        {"a note that would start with the one before on its key goes",
         {on(kStep, 60), off(kStep + 2000, 60), on(kStep + 3000, 60), off(3 * kStep, 60)},
         {on(kStep, 60), off(2 * kStep, 60)}},
        {"pressure stays inside its note",
         {on(0, 60), pressure(kStep / 2 + 1, 60), pressure(2 * kStep + 50, 60),
          off(2 * kStep + 100, 60)},
         {on(0, 60), pressure(kStep / 2 + 1, 60), off(2 * kStep, 60)}},
        {"other keys keep their order",
         {on(100, 64), on(200, 60), off(kStep - 50, 64), off(kStep + 50, 60)},
         {on(0, 60), on(0, 64), off(kStep, 60), off(kStep, 64)}},
    };
    // One division a beat at tempo 120 gives a step of kStep samples. Both sides pass through
    // Text, so positions are compared as whole frames.
    for (const auto& c : cases)
        EXPECT_EQ(Text(QuantiseEvents(c.in, 1, 120)), Text(c.out)) << c.name;
    // Divisions outside 1..16 change nothing.
    const std::vector<NoteEvent> loose = {on(123, 60), off(4567, 60)};
    // The vectors are compared directly here, to the sample and with the Off's velocity. Position
    // 123 lies close to 0 but not on it, so snapping would show. 0 and 17 are the first values
    // outside the range on either side.
    EXPECT_EQ(QuantiseEvents(loose, 0, 120), loose);
    EXPECT_EQ(QuantiseEvents(loose, 17, 120), loose);
}

// Two divisions a beat put the grid at 10,000, 15,000 and so on to 30,000, then at 33,000, 36,000,
// 39,000 and 42,000. So 31,200 goes back to 30,000 (1,200 away against 1,800) and 37,600 on to
// 39,000. Outside the beats the nearest interval is repeated: 5,000 comes before the first beat,
// so 2,600 goes there and not to 0, and 45,000, 48,000 and 51,000 follow the last, so 46,100 goes
// to 45,000.
TEST(Quantise, SnapsToFoundBeatsAndTheirHalves)
{
    // Beats 10,000 samples apart, then 6,000: halves of 5,000, then 3,000.
    const std::vector<double> beats = {10000, 20000, 30000, 36000, 42000};
    const auto on = [](std::int64_t p) { return NoteEvent{p, 60, EventKind::On, 100}; };
    const auto off = [](std::int64_t p) { return NoteEvent{p, 60, EventKind::Off, 0}; };
    const struct {
        const char* name;
        std::vector<NoteEvent> in;
        std::vector<NoteEvent> out;
    } cases[] = {
        {"inside the slow beats", {on(14000), off(21000)}, {on(15000), off(20000)}},
        {"inside the fast beats", {on(31200), off(37600)}, {on(30000), off(39000)}},
        {"across the change", {on(29100), off(38800)}, {on(30000), off(39000)}},
        {"before the first beat, its interval goes on",
         {on(2600), off(9000)},
         {on(5000), off(10000)}},
        {"after the last, its interval goes on", {on(46100), off(50800)}, {on(45000), off(51000)}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Text(QuantiseEventsToBeats(c.in, 2, beats)), Text(c.out)) << c.name;
    // Neither position is a multiple of 500, the half of the single beat's position, so a grid
    // guessed from that one beat would move them.
    const std::vector<NoteEvent> loose = {on(123), off(4567)};
    EXPECT_EQ(QuantiseEventsToBeats(loose, 2, {1000.0}), loose);  // one beat is no grid
}

}  // namespace
}  // namespace sorvanel::neural
