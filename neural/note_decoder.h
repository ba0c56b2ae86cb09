// Notes from the network's note and onset activations, decoded as the
// frames arrive: a note starts at an onset peak and lasts while its key's
// note activation stays above a threshold, a few frames below it allowed.
#pragma once

#include <cstdint>
#include <vector>

#include "neural/constants.h"
#include "neural/network_run.h"

namespace sorvanel::neural {

enum class EventKind : std::uint8_t { On, Pressure, Off };

// One MIDI-like event. Positions are samples at 22,050 Hz from the input's
// start; keys use the standard numbering (69 is 440 Hz), 21..108; velocity
// is 1..127 for On and Pressure, 0 for Off.
struct NoteEvent {
    std::int64_t position = 0;
    int key = 0;
    EventKind kind = EventKind::On;
    int velocity = 0;

    bool operator==(const NoteEvent&) const = default;
};

// Puts events in time order: at one position, Offs before Ons before
// Pressures, each group by key; events alike keep their order.
void SortEvents(std::vector<NoteEvent>& events);

// The decoder's rules, tuned on an evaluation set of rendered pieces; see
// DecoderOptionsFor for the program's settings.
struct DecoderOptions {
    // An onset peak (a frame whose onset activation exceeds the frame
    // before and is not below the frame after) at or above this starts a note.
    float onsetThreshold = 0.6f;
    // A note goes on while its note activation is at or above this...
    float noteThreshold = 0.4f;
    // ...or has been below it for fewer than this many frames (of 256
    // samples); it ends after its last frame above.
    int toleranceFrames = 11;
    // Notes of this many frames or fewer are dropped.
    int minimumFrames = 5;
    // An onset on a key whose note started fewer than this many frames ago
    // is taken as part of that note's attack, not as a new note.
    int retriggerFrames = 11;
    // Events are placed this many samples before their frames' centres (but
    // not before the input's start): the network's onsets lag the sound by
    // about 15 ms at the median, its tail of late ones is longer, and two
    // frames (23 ms) centre the bulk of them.
    int leadSamples = 2 * kHopSamples;
    // A sounding note goes on while its activation is at or above
    // noteThreshold * holdRatio: a note fades below where it started (a
    // piano's decay); its frames above the note threshold alone count
    // towards minimumFrames.
    float holdRatio = 0.6f;
    // A note that fades slowly (its activation fell by at most decayDrop
    // over the last decayFrames, decayFrames after its start or later) goes
    // on down to noteThreshold * fadeHoldRatio instead: a struck string or a
    // held chord decays for as long as the key is down, where a release
    // falls faster. decayFrames is at most kDecayHistory - 1; a ratio of 0
    // turns the rule off.
    float fadeHoldRatio = 0.3f;
    int decayFrames = 12;
    float decayDrop = 0.1f;
    // Note ends are placed this many samples earlier still (but not before
    // minimumFrames): the activation outlasts the note by the instrument's
    // release.
    int endLeadSamples = 3 * kHopSamples;
    // A key silent (below the note threshold) for at least silentFrames
    // whose activation then rises to noteThreshold + riseMargin within
    // riseFrames of crossing the threshold starts a note at the crossing,
    // even without an onset peak (a plain tone's onset is weak); a margin of
    // 0 or less turns the rule off. Not for a harmonic of a sounding note.
    float riseMargin = 0.15f;
    int silentFrames = 11;
    int riseFrames = 6;
    // Such a rise with an onset peak of its own at or above
    // weakOnsetThreshold (too weak to start a note alone) no more than
    // weakOnsetFrames before its crossing starts the note at the crossing
    // without the margin, once it has stayed above the threshold for
    // weakOnsetWaitFrames (by then a note whose harmonic it is has started):
    // a sine-like tone's activation may level off just above the threshold.
    // A threshold of 0 turns it off.
    float weakOnsetThreshold = 0.45f;
    int weakOnsetFrames = 3;
    int weakOnsetWaitFrames = 2;
    // An onset peak on a sounding key strikes it again only when the note's
    // activation has fallen to restrikeDip of its height since that height
    // (a struck string's decay, a repeated key's release) or when the peak
    // reaches strongOnset: vibrato and a voice's or bow's swells fire the
    // onset head on a note that goes on. A dip of 0 turns the rule off.
    float restrikeDip = 0.8f;
    float strongOnset = 0.75f;
    // A note that starts at an onset peak at most lineStepKeys from the
    // newest sounding note (no other note started since it) ends that note
    // there: a melody or a run moves on, where the activation's tail would
    // hold the old note on. A note held under the line started earlier and
    // goes on; so does a note too young to be kept. 0 turns the rule off.
    int lineStepKeys = 2;
};

// Frames of each key's note activation kept for the fading rule.
inline constexpr int kDecayHistory = 16;

// The options for the program's settings: `filter` 0..99 moves the note
// threshold (0 -> 0.05, 20 -> the tuned default, 99 -> 0.95, linear in
// between) and `sustain` 1..19 the tolerance (sustain * tuned / 3 frames,
// at least 1). Values outside the ranges are clamped. The start-up values
// 20 and 3 give the tuned defaults exactly.
DecoderOptions DecoderOptionsFor(int filter, int sustain);

// Velocity on the 1..127 scale for a note activation of 0..1.
int VelocityOf(float strength);

// The streaming decoder. Feed it the frames in order (it is a FrameSink),
// then Finish.
class NoteDecoder final : public FrameSink {
public:
    explicit NoteDecoder(const DecoderOptions& options);

    void Frame(std::int64_t position, const float* note, const float* onset,
               const float* contour) override;

    // Ends the notes still on at `endPosition` (where the analysed input
    // ends) and returns every event in SortEvents' order. Every On has its Off.
    // The decoder is empty afterwards.
    std::vector<NoteEvent> Finish(std::int64_t endPosition);

    // Live output, apart from the events Finish gives: with the feed on,
    // each event is also set aside as soon as no later frame can change it
    // (an On once its note is long enough to be kept and its velocity is
    // known, the Pressure of such a note, an Off when its note ends).
    void FeedDecided(bool on) { feed_ = on; }
    // The events set aside since the last call, in the order decided. After
    // Finish, the last of them.
    std::vector<NoteEvent> TakeDecided();

private:
    struct KeyState {
        bool on = false;
        std::int64_t startFrame = 0;
        std::int64_t lastAboveFrame = 0;   // at or above the hold level
        std::int64_t lastStrongFrame = 0;  // at or above the note threshold
        std::int64_t lastAbovePosition = 0;
        int below = 0;
        int lastSent = 0;  // velocity of the last On or Pressure
        std::int64_t lastSentPosition = 0;
        std::vector<NoteEvent> events;  // of the note on, kept until it is long enough
        // While off: frames in a row below the note threshold (silence before
        // the input counts), and where the activation last crossed it.
        int silent = 1 << 20;
        bool rising = false;
        bool fromRise = false;  // the note on was started by its rise
        std::int64_t crossFrame = 0;
        std::int64_t crossPosition = 0;
        std::int64_t weakPeakFrame = -(1 << 20);  // the last weak onset peak while off
        // While on: the note activation's height, and its lowest since then.
        float height = 0.0f;
        float lowSinceHeight = 0.0f;
        std::size_t released = 0;          // of those, set aside for the live output
        float recent[kDecayHistory] = {};  // the last frames' note activations, on or off
        // While on: the last frame at or above the hold level without the
        // fading rule, and whether the note has been kept on by that rule
        // alone for toleranceFrames (without it, it would have ended).
        std::int64_t lastHeldFrame = 0;
        bool faded = false;
    };

    void Process(
        std::int64_t frame);  // the frame before the newest, now that its successor is known
    void Start(int key, std::int64_t frame, std::int64_t position);
    // Whether a sounding note has the key among its first harmonics: such a
    // rise is the note's overtone, not a note of its own.
    bool HarmonicOfSounding(int key) const;
    void End(int key, std::int64_t endFrame, std::int64_t endPosition);
    // Ends the newest notes a step from `key`, whose note starts at `frame`;
    // `newest` is the latest start before this frame.
    void EndLineNeighbours(int key, std::int64_t frame, std::int64_t position, std::int64_t newest);
    // Sets aside the events of a note on that the rules can no longer drop.
    void Release(KeyState& s, std::int64_t frame);

    DecoderOptions options_;
    // The last three frames: [0] oldest. Onsets are judged one frame late.
    std::vector<float> note_[3];
    std::vector<float> onset_[3];
    std::int64_t position_[3] = {0, 0, 0};
    std::int64_t frames_ = 0;                     // frames received
    std::int64_t newestStartFrame_ = -(1 << 20);  // of any note
    std::vector<KeyState> keys_;
    std::vector<NoteEvent> events_;
    bool feed_ = false;
    std::vector<NoteEvent> decided_;
};

}  // namespace sorvanel::neural
