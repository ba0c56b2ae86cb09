// The streaming note decoder.
#include "neural/note_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "conversion/velocity_rule.h"
#include "neural/constants.h"
#include "settings/analysis_settings.h"

namespace sorvanel::neural {
namespace {

// The tuned defaults (DecoderOptions' own), which the program's start-up
// settings give.
constexpr float kTunedNoteThreshold = DecoderOptions{}.noteThreshold;
constexpr int kTunedToleranceFrames = DecoderOptions{}.toleranceFrames;
constexpr float kLowestNoteThreshold = 0.05f;
constexpr float kHighestNoteThreshold = 0.95f;

// The On's velocity is the strongest of the note's first frames, its
// attack; Pressure follows the strength after them.
constexpr int kAttackFrames = 4;
// Pressure when the velocity moves by more than the spectrum analysis'
// hysteresis since the last On or Pressure, at most once per this many
// samples (50 ms) per note.
constexpr std::int64_t kPressureSpacing = kModelSampleRate / 20;
constexpr int kMaxVelocity = 127;

}  // namespace

void SortEvents(std::vector<NoteEvent>& events)
{
    const auto rank = [](EventKind k) {
        return k == EventKind::Off ? 0 : k == EventKind::On ? 1 : 2;
    };
    std::stable_sort(events.begin(), events.end(), [&](const NoteEvent& a, const NoteEvent& b) {
        if (a.position != b.position) return a.position < b.position;
        if (rank(a.kind) != rank(b.kind)) return rank(a.kind) < rank(b.kind);
        return a.key < b.key;
    });
}

DecoderOptions DecoderOptionsFor(int filter, int sustain)
{
    DecoderOptions options;
    filter = std::clamp(filter, kFilterMin, kFilterMax);
    sustain = std::clamp(sustain, kSustainMin, kSustainMax);
    // The upper range starts at the start-up value, where it adds 0.0f: the tuned threshold.
    if (filter < kStartupFilter)
        options.noteThreshold =
            kLowestNoteThreshold + (kTunedNoteThreshold - kLowestNoteThreshold) *
                                       static_cast<float>(filter) / kStartupFilter;
    else
        options.noteThreshold =
            kTunedNoteThreshold + (kHighestNoteThreshold - kTunedNoteThreshold) *
                                      static_cast<float>(filter - kStartupFilter) /
                                      (kFilterMax - kStartupFilter);
    options.toleranceFrames =
        std::max(1, static_cast<int>(std::lround(static_cast<double>(sustain) *
                                                 kTunedToleranceFrames / kStartupSustain)));
    return options;
}

int VelocityOf(float strength)
{
    if (!(strength > 0.0f)) return 1;
    const long v = std::lround(static_cast<double>(std::min(strength, 1.0f)) * kMaxVelocity);
    return static_cast<int>(std::clamp(v, 1l, static_cast<long>(kMaxVelocity)));
}

NoteDecoder::NoteDecoder(const DecoderOptions& options) : options_(options), keys_(kKeyCount)
{
    for (int i = 0; i < 3; ++i) {
        note_[i].assign(kKeyCount, 0.0f);
        onset_[i].assign(kKeyCount, 0.0f);
    }
}

void NoteDecoder::Frame(std::int64_t position, const float* note, const float* onset, const float*)
{
    std::rotate(note_, note_ + 1, note_ + 3);
    std::rotate(onset_, onset_ + 1, onset_ + 3);
    std::rotate(position_, position_ + 1, position_ + 3);
    for (int k = 0; k < kKeyCount; ++k) {
        // A value that is not a number counts as no activation.
        note_[2][k] = note[k] >= 0.0f ? note[k] : 0.0f;
        onset_[2][k] = onset[k] >= 0.0f ? onset[k] : 0.0f;
    }
    position_[2] = std::max<std::int64_t>(0, position - options_.leadSamples);
    ++frames_;
    if (frames_ >= 2) Process(frames_ - 2);
}

void NoteDecoder::Process(std::int64_t frame)
{
    // The frame judged is [1]; [0] before it (zeros at the start), [2] after.
    const std::vector<float>& note = note_[1];
    const std::vector<float>& nextOnset = onset_[2];
    const std::vector<float>& previousOnset = onset_[0];
    const std::vector<float>& onset = onset_[1];
    const std::int64_t position = position_[1];
    // Starts of this frame do not make a note "newer" than its neighbours'.
    const std::int64_t newest = newestStartFrame_;
    const int decayFrames = std::clamp(options_.decayFrames, 1, kDecayHistory - 1);
    const float hold = options_.noteThreshold * options_.holdRatio;
    const float fadeHold = std::min(hold, options_.noteThreshold * options_.fadeHoldRatio);
    for (int key = 0; key < kKeyCount; ++key) {
        KeyState& s = keys_[static_cast<std::size_t>(key)];
        const float before = s.recent[(frame - decayFrames) & (kDecayHistory - 1)];
        s.recent[frame & (kDecayHistory - 1)] = note[key];
        bool peak = onset[key] >= options_.onsetThreshold && onset[key] > previousOnset[key] &&
                    onset[key] >= nextOnset[key];
        // An onset peak soon after a note that its rise alone started is
        // that note's true start.
        const bool restart =
            peak && s.on && s.fromRise && frame - s.startFrame < options_.retriggerFrames;
        if (restart) {
            Start(key, frame, position);
            peak = false;
        }
        if (peak && s.on && frame - s.startFrame < options_.retriggerFrames) peak = false;
        // A note that only the fading rule keeps on (it would have ended
        // without it) is struck again as a silent key would be.
        if (peak && s.on && options_.restrikeDip > 0.0f && onset[key] < options_.strongOnset &&
            s.lowSinceHeight > options_.restrikeDip * s.height && !s.faded)
            peak = false;
        if (!s.on && !peak && options_.weakOnsetThreshold > 0.0f &&
            onset[key] >= options_.weakOnsetThreshold && onset[key] > previousOnset[key] &&
            onset[key] >= nextOnset[key])
            s.weakPeakFrame = frame;
        if (!s.on && !peak && options_.riseMargin > 0.0f) {
            // A rise from silence without an onset peak.
            if (note[key] < options_.noteThreshold) {
                ++s.silent;
                s.rising = false;
            } else {
                if (s.silent >= options_.silentFrames) {
                    s.rising = true;
                    s.crossFrame = frame;
                    s.crossPosition = position;
                }
                s.silent = 0;
                if (s.rising && frame - s.crossFrame > options_.riseFrames) s.rising = false;
                const bool weakOnset = options_.weakOnsetThreshold > 0.0f &&
                                       s.weakPeakFrame >= s.crossFrame - options_.weakOnsetFrames &&
                                       frame - s.crossFrame >= options_.weakOnsetWaitFrames;
                if (s.rising &&
                    (weakOnset || note[key] >= options_.noteThreshold + options_.riseMargin) &&
                    !HarmonicOfSounding(key)) {
                    s.rising = false;
                    Start(key, s.crossFrame, s.crossPosition);
                    s.fromRise = true;
                    s.lastAboveFrame = frame;
                    s.lastStrongFrame = frame;
                    s.lastAbovePosition = position;
                    s.events.front().velocity = VelocityOf(note[key]);
                    s.lastSent = s.events.front().velocity;
                }
            }
        }
        if (peak) {
            // A new onset on a sounding key ends the old note there, or
            // after its last frame above when it had already faded.
            if (s.on) {
                if (s.lastAboveFrame + 1 < frame)
                    End(key, s.lastAboveFrame + 1, s.lastAbovePosition + kHopSamples);
                else
                    End(key, frame, position);
            }
            Start(key, frame, position);
            EndLineNeighbours(key, frame, position, newest);
        } else if (s.on) {
            if (note[key] > s.height) {
                s.height = note[key];
                s.lowSinceHeight = note[key];
            } else {
                s.lowSinceHeight = std::min(s.lowSinceHeight, note[key]);
            }
            if (note[key] >= options_.noteThreshold) s.lastStrongFrame = frame;
            if (note[key] >= hold)
                s.lastHeldFrame = frame;
            else if (frame - s.lastHeldFrame >= options_.toleranceFrames)
                s.faded = true;
            const bool fading = options_.fadeHoldRatio > 0.0f &&
                                frame - s.startFrame >= decayFrames &&
                                s.lastStrongFrame - s.startFrame >= options_.minimumFrames &&
                                before - note[key] <= options_.decayDrop;
            if (note[key] >= (fading ? fadeHold : hold)) {
                s.lastAboveFrame = frame;
                s.lastAbovePosition = position;
                s.below = 0;
            } else if (++s.below >= options_.toleranceFrames) {
                End(key, s.lastAboveFrame + 1, s.lastAbovePosition + kHopSamples);
                continue;
            }
        }
        if (!s.on) continue;
        // The attack sets the On's velocity; later frames above the threshold
        // may send Pressure (frames of a bridged dip do not).
        const int velocity = VelocityOf(note[key]);
        if (frame - s.startFrame < kAttackFrames) {
            if (velocity > s.lastSent) {
                s.events.front().velocity = velocity;
                s.lastSent = velocity;
            }
        } else if (note[key] >= options_.noteThreshold &&
                   std::abs(velocity - s.lastSent) > kVelocityHysteresis &&
                   position - s.lastSentPosition >= kPressureSpacing) {
            s.events.push_back({position, kFirstKey + key, EventKind::Pressure, velocity});
            s.lastSent = velocity;
            s.lastSentPosition = position;
        }
        if (feed_) Release(s, frame);
    }
}

bool NoteDecoder::HarmonicOfSounding(int key) const
{
    // The 2nd to 6th harmonics: an octave, a twelfth, two octaves, a major
    // seventeenth, a nineteenth above.
    for (const int below : {12, 19, 24, 28, 31}) {
        const int fundamental = key - below;
        if (fundamental >= 0 && keys_[static_cast<std::size_t>(fundamental)].on) return true;
    }
    return false;
}

void NoteDecoder::EndLineNeighbours(int key, std::int64_t frame, std::int64_t position,
                                    std::int64_t newest)
{
    const int first = std::max(0, key - options_.lineStepKeys);
    const int last = std::min(kKeyCount - 1, key + options_.lineStepKeys);
    for (int k = first; k <= last; ++k) {
        const KeyState& n = keys_[static_cast<std::size_t>(k)];
        if (k == key || !n.on || n.startFrame < newest ||
            frame - n.startFrame <= options_.minimumFrames + 1)
            continue;
        End(k, frame, position);
    }
}

void NoteDecoder::Start(int key, std::int64_t frame, std::int64_t position)
{
    KeyState& s = keys_[static_cast<std::size_t>(key)];
    s.on = true;
    newestStartFrame_ = std::max(newestStartFrame_, frame);
    s.fromRise = false;
    s.rising = false;
    s.silent = 0;
    s.startFrame = frame;
    s.height = 0.0f;
    s.lowSinceHeight = 0.0f;
    s.lastAboveFrame = frame;
    s.lastStrongFrame = frame;
    s.lastHeldFrame = frame;
    s.faded = false;
    s.lastAbovePosition = position;
    s.below = 0;
    s.lastSent = 0;
    s.lastSentPosition = position;
    s.events.clear();
    s.released = 0;
    s.events.push_back({position, kFirstKey + key, EventKind::On, 1});
}

void NoteDecoder::End(int key, std::int64_t endFrame, std::int64_t endPosition)
{
    KeyState& s = keys_[static_cast<std::size_t>(key)];
    s.on = false;
    s.silent = 0;
    if (endFrame - s.startFrame <= options_.minimumFrames) return;
    // Held below the note threshold, a blip is still a blip.
    if (s.lastStrongFrame + 1 - s.startFrame <= options_.minimumFrames) return;
    if (options_.endLeadSamples > 0) {
        // Earlier, but never before the note's minimum length.
        const std::int64_t start = s.events.front().position;
        const std::int64_t earliest = start + (options_.minimumFrames + 1) * kHopSamples;
        endPosition =
            std::max(std::min(endPosition, earliest), endPosition - options_.endLeadSamples);
    }
    for (const NoteEvent& e : s.events)
        if (e.kind == EventKind::On || e.position < endPosition) events_.push_back(e);
    events_.push_back({endPosition, kFirstKey + key, EventKind::Off, 0});
    if (feed_) {
        for (std::size_t i = s.released; i < s.events.size(); ++i)
            if (s.events[i].kind == EventKind::On || s.events[i].position < endPosition)
                decided_.push_back(s.events[i]);
        // The live output may already have a pressure after the earlier end:
        // its Off then comes just after that.
        NoteEvent off = events_.back();
        if (s.released > 0)
            off.position = std::max(off.position, s.events[s.released - 1].position);
        decided_.push_back(off);
    }
}

// The live output's rules follow End's and Process': a note whose last
// frame above the note threshold lies more than minimumFrames after its
// start is kept however it ends, and its velocity is settled after the
// attack frames.
void NoteDecoder::Release(KeyState& s, std::int64_t frame)
{
    // A note its rise started may still move to an onset peak.
    if (s.lastStrongFrame - s.startFrame < options_.minimumFrames ||
        frame - s.startFrame < kAttackFrames - 1 ||
        (s.fromRise && frame - s.startFrame < options_.retriggerFrames))
        return;
    decided_.insert(decided_.end(), s.events.begin() + static_cast<std::ptrdiff_t>(s.released),
                    s.events.end());
    s.released = s.events.size();
}

std::vector<NoteEvent> NoteDecoder::TakeDecided()
{
    std::vector<NoteEvent> out;
    out.swap(decided_);
    return out;
}

std::vector<NoteEvent> NoteDecoder::Finish(std::int64_t endPosition)
{
    if (frames_ >= 1) {
        // The newest frame has no successor: judge it against silence.
        std::rotate(note_, note_ + 1, note_ + 3);
        std::rotate(onset_, onset_ + 1, onset_ + 3);
        std::rotate(position_, position_ + 1, position_ + 3);
        std::fill(note_[2].begin(), note_[2].end(), 0.0f);
        std::fill(onset_[2].begin(), onset_[2].end(), 0.0f);
        Process(frames_ - 1);
    }
    for (int key = 0; key < kKeyCount; ++key) {
        const KeyState& s = keys_[static_cast<std::size_t>(key)];
        if (s.on)
            End(key, s.lastAboveFrame + 1,
                std::min(s.lastAbovePosition + kHopSamples, endPosition));
    }
    SortEvents(events_);
    std::vector<NoteEvent> out;
    out.swap(events_);
    for (KeyState& s : keys_) s = KeyState{};
    frames_ = 0;
    newestStartFrame_ = -(1 << 20);
    return out;
}

}  // namespace sorvanel::neural
