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
    for (int key = 0; key < kKeyCount; ++key) {
        KeyState& s = keys_[static_cast<std::size_t>(key)];
        bool peak = onset[key] >= options_.onsetThreshold && onset[key] > previousOnset[key] &&
                    onset[key] >= nextOnset[key];
        if (peak && s.on && frame - s.startFrame < options_.retriggerFrames) peak = false;
        if (peak) {
            // A new onset on a sounding key ends the old note there, or
            // after its last frame above when it had already faded.
            if (s.on) {
                if (s.lastAboveFrame + 1 < frame)
                    End(key, s.lastAboveFrame + 1, s.lastAbovePosition + kHopSamples);
                else
                    End(key, frame, position);
            }
            Start(key, frame);
        } else if (s.on) {
            if (note[key] >= options_.noteThreshold) {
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
    }
}

void NoteDecoder::Start(int key, std::int64_t frame)
{
    KeyState& s = keys_[static_cast<std::size_t>(key)];
    s.on = true;
    s.startFrame = frame;
    s.lastAboveFrame = frame;
    s.lastAbovePosition = position_[1];
    s.below = 0;
    s.lastSent = 0;
    s.lastSentPosition = position_[1];
    s.events.clear();
    s.events.push_back({position_[1], kFirstKey + key, EventKind::On, 1});
}

void NoteDecoder::End(int key, std::int64_t endFrame, std::int64_t endPosition)
{
    KeyState& s = keys_[static_cast<std::size_t>(key)];
    s.on = false;
    if (endFrame - s.startFrame <= options_.minimumFrames) return;
    for (const NoteEvent& e : s.events)
        if (e.kind == EventKind::On || e.position < endPosition) events_.push_back(e);
    events_.push_back({endPosition, kFirstKey + key, EventKind::Off, 0});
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
    return out;
}

}  // namespace sorvanel::neural
