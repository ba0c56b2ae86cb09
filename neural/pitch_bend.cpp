// Pitch bends from the contour, and the channels they go on.
#include "neural/pitch_bend.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numeric>

#include "midi/midi_events.h"
#include "midi/track_recorder.h"

namespace sorvanel::neural {
namespace {

constexpr int kBinsPerSemitone = 3;
// The network's contour puts a key's pitch one bin above 3 * (key - 21):
// a sine at a key's frequency peaks there, on every key tried (45 to 93);
// basic-pitch's own bends are read from 3 * (key - 21) and so come out a
// third of a semitone sharp.
constexpr int kKeyBinOffset = 1;
// The level the contour keeps almost everywhere, even far from any pitch.
constexpr float kContourBackground = 0.1f;
constexpr float kCentsPerBin = 100.0f / kBinsPerSemitone;
// basic-pitch's weighting of the search towards the note's own bin: a
// Gaussian of 5 bins' deviation.
constexpr float kSearchDeviationBins = 5.0f;

// The order of a channel's events at one position: the note that ends,
// its bend back to the centre, the next note's program and bend, its On,
// then pressure.
enum Rank { kRankOff, kRankReset, kRankSetup, kRankBend, kRankOn, kRankPressure };

struct Note {
    std::int64_t start = 0;
    std::int64_t end = 0;
    int key = 0;      // standard
    int channel = 0;  // where it goes
    std::vector<BendPoint> bends;
    std::vector<NoteEvent> events;   // On, Pressure..., Off
    std::vector<std::size_t> order;  // each event's index in the transcription
};

// Whether each note is alone on its channel while it sounds.
std::vector<bool> LoneNotes(const std::vector<Note>& notes)
{
    std::vector<std::size_t> order(notes.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (notes[a].channel != notes[b].channel) return notes[a].channel < notes[b].channel;
        return notes[a].start < notes[b].start;
    });
    std::vector<bool> lone(notes.size(), true);
    std::int64_t latestEnd = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const Note& n = notes[order[k]];
        const bool first = k == 0 || notes[order[k - 1]].channel != n.channel;
        if (first) latestEnd = 0;
        // Sorted by start: an earlier note overlaps when the latest end so
        // far is past this start, a later one when the next starts before
        // this end.
        if (!first && latestEnd > n.start) lone[order[k]] = false;
        if (k + 1 < order.size() && notes[order[k + 1]].channel == n.channel &&
            notes[order[k + 1]].start < n.end)
            lone[order[k]] = false;
        latestEnd = std::max(first ? n.end : latestEnd, n.end);
    }
    return lone;
}

int EffectiveProgram(int program)
{
    // A channel without a program change plays program 0.
    return program >= 0 && program <= kMaxDataByte ? program : 0;
}

// Multi: in time order, a bent note stays on its channel when it overlaps
// none of the unbent notes there nor the bent ones that stayed before it;
// else it moves to the lowest spare channel (unset in the table, not 9)
// that is free while it sounds, or stays (and loses its bends later).
void SpreadBentNotes(std::vector<Note>& notes, const AnalysisSettings& settings)
{
    std::vector<int> spares;
    for (int c = 0; c < kChannelCount; ++c) {
        const ChannelRange& row = settings.channels[c];
        if ((row.fromNote == -1 || row.toNote == -1) && c != kPercussionChannel)
            spares.push_back(c);
    }
    // The unbent notes of each channel by start, with the latest end so far.
    struct Span {
        std::int64_t start;
        std::int64_t latestEnd;
    };
    std::vector<std::vector<Span>> unbent(kChannelCount);
    std::vector<std::size_t> order(notes.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return notes[a].start < notes[b].start; });
    for (const std::size_t i : order) {
        const Note& n = notes[i];
        if (!n.bends.empty()) continue;
        std::vector<Span>& spans = unbent[static_cast<std::size_t>(n.channel)];
        spans.push_back({n.start, spans.empty() ? n.end : std::max(spans.back().latestEnd, n.end)});
    }
    const auto overlapsUnbent = [&unbent](const Note& n) {
        const std::vector<Span>& spans = unbent[static_cast<std::size_t>(n.channel)];
        // Those starting before the note ends; one of them ends after it starts?
        const auto before =
            std::lower_bound(spans.begin(), spans.end(), n.end,
                             [](const Span& s, std::int64_t end) { return s.start < end; });
        return before != spans.begin() && (before - 1)->latestEnd > n.start;
    };
    std::vector<std::int64_t> stayedUntil(kChannelCount, 0);
    std::vector<std::int64_t> spareUntil(spares.size(), 0);
    for (const std::size_t i : order) {
        Note& n = notes[i];
        if (n.bends.empty()) continue;
        std::int64_t& stayed = stayedUntil[static_cast<std::size_t>(n.channel)];
        if (stayed <= n.start && !overlapsUnbent(n)) {
            stayed = n.end;
            continue;
        }
        for (std::size_t s = 0; s < spares.size(); ++s) {
            if (spareUntil[s] > n.start) continue;
            n.channel = spares[s];
            spareUntil[s] = n.end;
            break;
        }
    }
}
}  // namespace

std::optional<float> ContourCents(const float* contour, int key, int reachBelow, int reachAbove)
{
    const int centre = kBinsPerSemitone * (key - kFirstKey) + kKeyBinOffset;
    const int from = std::max(0, centre - std::clamp(reachBelow, 0, kBendSearchBins));
    const int to = std::min(kContourBins - 1, centre + std::clamp(reachAbove, 0, kBendSearchBins));
    int best = -1;
    float bestWeighted = 0.0f;
    // Not a number counts as no activation.
    const auto at = [contour](int b) { return contour[b] > 0.0f ? contour[b] : 0.0f; };
    for (int b = from; b <= to; ++b) {
        const auto d = static_cast<float>(b - centre);
        const float weighted =
            at(b) * std::exp(-d * d / (2.0f * kSearchDeviationBins * kSearchDeviationBins));
        if (best < 0 || weighted > bestWeighted) {
            best = b;
            bestWeighted = weighted;
        }
    }
    if (best < 0 || at(best) < kContourFloor) return std::nullopt;
    float sum = 0.0f;
    float moment = 0.0f;
    for (int b = std::max(0, best - 1); b <= std::min(kContourBins - 1, best + 1); ++b) {
        // Above the background only: it would pull every pitch towards the bin.
        const float c = std::max(0.0f, at(b) - kContourBackground);
        sum += c;
        moment += c * static_cast<float>(b - centre);
    }
    return moment / sum * kCentsPerBin;
}

ContourTrack::ContourTrack() : byKey_(kKeyCount) {}

void ContourTrack::Frame(std::int64_t position, const float* note, const float* contour,
                         float level)
{
    if (incomplete_) return;
    try {
        int below = -1;  // the nearest sounding key below, as an index
        for (int k = 0; k < kKeyCount; ++k) {
            if (!(note[k] >= level)) continue;
            int above = k + 1;
            while (above < kKeyCount && !(note[above] >= level)) ++above;
            // A neighbour's note bounds the search short of the midpoint
            // between the two keys' bins.
            const int reachBelow =
                below >= 0 ? (kBinsPerSemitone * (k - below) - 1) / 2 : kBendSearchBins;
            const int reachAbove =
                above < kKeyCount ? (kBinsPerSemitone * (above - k) - 1) / 2 : kBendSearchBins;
            if (const auto cents = ContourCents(contour, kFirstKey + k, reachBelow, reachAbove))
                byKey_[static_cast<std::size_t>(k)].push_back({position, *cents});
            below = k;
        }
    } catch (const std::bad_alloc&) {
        // Bends are an addition: without the memory for them the notes
        // are written without.
        incomplete_ = true;
        for (std::vector<BendSample>& samples : byKey_) std::vector<BendSample>().swap(samples);
    }
}

std::span<const BendSample> ContourTrack::Samples(int key) const
{
    if (key < kFirstKey || key > kLastKey) return {};
    return byKey_[static_cast<std::size_t>(key - kFirstKey)];
}

int BendValueOf(float cents)
{
    constexpr double kStepsPerCent =
        (kBendLargest + 1 - kBendCentre) / (100.0 * kBendRangeSemitones);
    const long v = kBendCentre + std::lround(static_cast<double>(cents) * kStepsPerCent);
    return static_cast<int>(std::clamp(v, 0l, static_cast<long>(kBendLargest)));
}

std::vector<BendPoint> NoteBends(std::span<const BendSample> samples, std::int64_t start,
                                 std::int64_t end)
{
    const auto byPosition = [](const BendSample& s, std::int64_t p) { return s.position < p; };
    const auto first = std::lower_bound(samples.begin(), samples.end(), start, byPosition);
    const auto last = std::lower_bound(first, samples.end(), end, byPosition);
    const std::span<const BendSample> inside(first, last);
    std::vector<BendPoint> bends;
    if (inside.empty()) return bends;
    // A light smoothing: the contour's frame-to-frame jitter is not pitch.
    const auto smoothed = [&inside](std::size_t i) {
        const std::size_t lo = i == 0 ? 0 : i - 1;
        const std::size_t hi = std::min(inside.size() - 1, i + 1);
        float sum = 0.0f;
        for (std::size_t k = lo; k <= hi; ++k) sum += inside[k].cents;
        return sum / static_cast<float>(hi - lo + 1);
    };
    float sent = 0.0f;
    std::int64_t sentAt = start;
    const float opening = smoothed(0);
    if (std::fabs(opening) >= kBendStepCents) {
        bends.push_back({start, BendValueOf(opening)});
        sent = opening;
    }
    for (std::size_t i = 1; i < inside.size(); ++i) {
        const float cents = smoothed(i);
        const std::int64_t at = inside[i].position;
        if (at <= start || std::fabs(cents - sent) < kBendStepCents ||
            at - sentAt < kBendSpacingSamples)
            continue;
        bends.push_back({at, BendValueOf(cents)});
        sent = cents;
        sentAt = at;
    }
    return bends;
}

std::vector<ChannelEvent> PlanChannelEvents(const std::vector<NoteEvent>& events,
                                            const ContourTrack& contour,
                                            const AnalysisSettings& settings, int keyOffset,
                                            BendMode mode)
{
    // The notes, each with its events; a key's notes never overlap.
    std::vector<Note> notes;
    std::vector<int> open(kLastKey + 1, -1);
    for (std::size_t at = 0; at < events.size(); ++at) {
        const NoteEvent& e = events[at];
        if (e.key < kFirstKey || e.key > kLastKey) continue;
        const int note = e.key - kStandardKeyOffset;
        const int channel = ChannelWrittenFor(settings, note, keyOffset);
        if (channel < 0) continue;
        int& index = open[static_cast<std::size_t>(e.key)];
        if (e.kind == EventKind::On) {
            index = static_cast<int>(notes.size());
            notes.push_back({e.position, e.position, e.key, channel, {}, {e}, {at}});
        } else if (index >= 0) {
            Note& n = notes[static_cast<std::size_t>(index)];
            n.events.push_back(e);
            n.order.push_back(at);
            if (e.kind == EventKind::Off) {
                n.end = e.position;
                index = -1;
            }
        }
    }
    for (Note& n : notes) n.bends = NoteBends(contour.Samples(n.key), n.start, n.end);

    if (mode == BendMode::Multi) SpreadBentNotes(notes, settings);
    // Those still sharing a channel bend nothing: their bends would bend
    // the other notes there too.
    const std::vector<bool> lone = LoneNotes(notes);
    for (std::size_t i = 0; i < notes.size(); ++i)
        if (!lone[i]) notes[i].bends.clear();

    // At one position, by rank, then as the transcription had them (a
    // note's bends and program with its On, its reset with its Off).
    struct Ranked {
        ChannelEvent event;
        Rank rank;
        std::size_t order;
    };
    std::vector<Ranked> out;
    std::vector<bool> bent(kChannelCount, false);
    std::vector<int> program(kChannelCount);
    for (int c = 0; c < kChannelCount; ++c)
        program[c] = EffectiveProgram(settings.channels[c].program);
    // Notes in order of their Ons, as the events came.
    for (const Note& n : notes) {
        const int note = n.key - kStandardKeyOffset;
        const int home = ChannelForNote(settings, note);
        if (n.channel != home) {
            const int wanted = EffectiveProgram(settings.channels[home].program);
            if (program[n.channel] != wanted) {
                ChannelEvent change{n.start, n.channel, ChannelEvent::Kind::Program};
                change.value = wanted;
                out.push_back({change, kRankSetup, n.order.front()});
                program[n.channel] = wanted;
            }
        }
        if (!n.bends.empty()) bent[n.channel] = true;
        for (const BendPoint& b : n.bends) {
            ChannelEvent bend{b.position, n.channel, ChannelEvent::Kind::Bend};
            bend.value = b.value;
            out.push_back({bend, kRankBend, n.order.front()});
        }
        for (std::size_t k = 0; k < n.events.size(); ++k) {
            const NoteEvent& e = n.events[k];
            ChannelEvent key{e.position, n.channel, ChannelEvent::Kind::Key, e.kind, note};
            key.value = e.velocity;
            const Rank rank = e.kind == EventKind::Off  ? kRankOff
                              : e.kind == EventKind::On ? kRankOn
                                                        : kRankPressure;
            out.push_back({key, rank, n.order[k]});
        }
        if (!n.bends.empty()) {
            ChannelEvent reset{n.end, n.channel, ChannelEvent::Kind::Bend};
            reset.value = kBendCentre;
            out.push_back({reset, kRankReset, n.order.back()});
        }
    }
    // RPN 0 (the bend range) on each bent channel before anything else.
    for (int c = 0; c < kChannelCount; ++c) {
        if (!bent[c]) continue;
        const int setup[][2] = {
            {kRpnMsb, 0},       {kRpnLsb, 0},        {kDataEntryMsb, kBendRangeSemitones},
            {kDataEntryLsb, 0}, {kRpnMsb, kRpnNull}, {kRpnLsb, kRpnNull}};
        for (const auto& [controller, value] : setup) {
            ChannelEvent control{0, c, ChannelEvent::Kind::Control};
            control.controller = controller;
            control.value = value;
            out.push_back({control, kRankOff, 0});
        }
    }
    // The RPN first (added last, but ranked with the earliest), then by time.
    std::stable_sort(out.begin(), out.end(), [](const Ranked& a, const Ranked& b) {
        const bool aRpn = a.event.kind == ChannelEvent::Kind::Control;
        const bool bRpn = b.event.kind == ChannelEvent::Kind::Control;
        if (aRpn != bRpn) return aRpn;
        if (a.event.position != b.event.position) return a.event.position < b.event.position;
        if (a.rank != b.rank) return a.rank < b.rank;
        return a.order < b.order;
    });
    std::vector<ChannelEvent> planned;
    planned.reserve(out.size());
    for (const Ranked& r : out) planned.push_back(r.event);
    return planned;
}

}  // namespace sorvanel::neural
