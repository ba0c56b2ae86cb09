// Pitch bends from the network's contour output: each sounding key's pitch
// measured frame by frame around the key, thinned into a few bend events
// per note, and the channels on which those bends bend no other note.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "neural/note_decoder.h"
#include "settings/analysis_settings.h"

namespace sorvanel::neural {

// Whether and how notes carry bends: off (no bend events at all); single
// (a note bends on its own channel when no other note sounds there during
// it); multi (a bent note that would share its channel moves to a channel
// that the channel table leaves unset, when one is free).
enum class BendMode { Off, Single, Multi };

// The bend range every bent channel is given by RPN 0, in semitones: the
// General MIDI default, so that a player that ignores the RPN still bends
// right, and wide enough for vibrato and the part of a glide that the
// decoder keeps on one key (a longer glide moves the note to the next key).
inline constexpr int kBendRangeSemitones = 2;
inline constexpr int kBendCentre = 8192;
inline constexpr int kBendLargest = 16383;
// How far from its key a note's pitch is looked for, in contour bins (3 a
// semitone): the bend range.
inline constexpr int kBendSearchBins = 3 * kBendRangeSemitones;
// The contour's samples are placed this much before their frames' centres:
// its pitch lags the sound less than the onsets do (see the decoder's
// leadSamples); one hop follows the vibrato of the evaluation's renderings
// best (bench/eval/evaluate_bends.py).
inline constexpr std::int64_t kContourLeadSamples = kHopSamples;
// A frame whose contour stays below this within the search has no pitch.
inline constexpr float kContourFloor = 0.25f;
// A bend is sent when the pitch has moved by at least this many cents
// since the last one sent, at most once in this many samples (23 ms at
// 22,050 Hz: at most 43 a second, seven a cycle of a 6 Hz vibrato). A
// smaller step follows the contour's jitter, and bends music that has none.
inline constexpr float kBendStepCents = 12.0f;
inline constexpr std::int64_t kBendSpacingSamples = 2 * kHopSamples;
// The General MIDI percussion channel, never given a moved note.
inline constexpr int kPercussionChannel = 9;

// The pitch in one contour frame (264 activations) of the note on `key`
// (standard numbering, 21..108), in cents from the key: the strongest bin
// within kBendSearchBins of the key's bin, or reachBelow and reachAbove
// when they are nearer (weighted towards the key, as basic-pitch does, so
// that a neighbour's stronger note is not taken),
// refined to the mean of that bin and its two neighbours weighted by their
// activation above the contour's background. None when that bin is below
// kContourFloor.
std::optional<float> ContourCents(const float* contour, int key, int reachBelow = kBendSearchBins,
                                  int reachAbove = kBendSearchBins);

// One frame's pitch of one key.
struct BendSample {
    std::int64_t position = 0;  // the frame's centre less kContourLeadSamples
    float cents = 0.0f;
};

// The contour's pitches of every key while it sounds, gathered frame by
// frame as the decoder's frames arrive.
class ContourTrack {
public:
    ContourTrack();
    // One frame at `position` (its centre less kContourLeadSamples): a
    // sample for each key whose note activation is at or above `level` and
    // whose contour shows a pitch, searched no nearer than halfway to the
    // next such key on either side (a chord's second is not a bend). When memory runs short every
    // sample is dropped and no more are kept (the notes then get no bends).
    void Frame(std::int64_t position, const float* note, const float* contour, float level);
    // The samples of `key` (21..108), in time order; empty for other keys.
    std::span<const BendSample> Samples(int key) const;

private:
    std::vector<std::vector<BendSample>> byKey_;
    bool incomplete_ = false;
};

// One pitch bend: its time and its 14-bit value (0..16383, centre 8192).
struct BendPoint {
    std::int64_t position = 0;
    int value = kBendCentre;

    bool operator==(const BendPoint&) const = default;
};

// The 14-bit value of a bend of `cents` at kBendRangeSemitones, limited
// to the range.
int BendValueOf(float cents);

// The bends of a note from `start` to `end` (positions) out of its key's
// samples: the samples inside the note, each the mean of itself and its
// two neighbours, sent as in kBendStepCents and kBendSpacingSamples; the
// first at `start` when the note begins off its key. Empty for a note
// that stays within kBendStepCents of its key (it needs no bend).
std::vector<BendPoint> NoteBends(std::span<const BendSample> samples, std::int64_t start,
                                 std::int64_t end);

// One event for the track recorder, on its channel.
struct ChannelEvent {
    enum class Kind : std::uint8_t { Key, Bend, Control, Program };
    std::int64_t position = 0;
    int channel = 0;
    Kind kind = Kind::Key;
    EventKind key = EventKind::On;  // Key: which event
    int note = 0;                   // Key: the analysed note (standard key less 12)
    int value = 0;                  // Key: velocity; Bend: 0..16383; Program: the program
    int controller = 0;             // Control: the controller, with value its value

    bool operator==(const ChannelEvent&) const = default;
};

// The events of `events` (a whole transcription in SortEvents' order,
// every On with its Off) with their bends in `mode` (not Off): each note
// on the channel the table routes it to (notes no channel takes, or whose
// key + keyOffset is no MIDI key, are left out), its bends before its On
// and while it sounds, a bend back to the centre at its Off; in Multi a
// bent note that overlaps another note of its channel moves to the lowest
// channel that the table leaves unset (not 9) and that is free while it
// sounds, with a program change there when the channel's program is not
// its own; a bent note that finds no lone channel keeps its channel
// without bends. Every channel that carries a bend starts with RPN 0 set
// to kBendRangeSemitones (then the null RPN). In time order per channel.
std::vector<ChannelEvent> PlanChannelEvents(const std::vector<NoteEvent>& events,
                                            const ContourTrack& contour,
                                            const AnalysisSettings& settings, int keyOffset,
                                            BendMode mode);

}  // namespace sorvanel::neural
