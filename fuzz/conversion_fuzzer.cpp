// A whole conversion of a short wave under any settings. The input holds a
// setup file image, the bits of the scalars that a load keeps, rows 8 to 15,
// the wave's format, a stop request, a failing memory request and the
// samples (layout below; fuzz/make_corpus.py writes seeds in it). Checked:
// the messages and the result of the run against the failure table, the MIDI
// file parsed back and compared with the settings, an earlier file kept when
// none is written, no temporary file left and no memory held at the end; and
// the fast spectrum path giving the same run as the reference path.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "conversion/wave_loader.h"
#include "fuzz/fuzz_support.h"
#include "midi/midi_file_writer.h"
#include "midi/track_recorder.h"
#include "settings/setup_file_format.h"
#include "spectrum/note_tracker.h"
#include "spectrum/spectrum_run.h"
#include "tests/support/midi_reader.h"

using namespace sorvanel;
using namespace sorvanel::fuzzing;

namespace {

// Input layout.
constexpr std::size_t kSetupAt = 0;       // 104 bytes: a setup file image
constexpr std::size_t kHighBitsAt = 104;  // bit i: scalar i (filter, sustain, timeBase,
                                          // tempo) had its upper 16 bits set before the load
constexpr std::size_t kControlAt = 105;   // bits 0-1 format (1: 16-bit, 2: stereo, else
                                          // 8-bit mono); bits 2-3 stop input (0 none, 1
                                          // click, 2 key, 3 other); bit 4 answer OK;
                                          // bit 5 three threads for the fast path;
                                          // bits 6-7 its instruction set
constexpr std::size_t kStopPollAt = 106;  // 1-based poll that sees the stop input
// Requests are counted from 1 in the order the run makes them, so 0 matches none of them.
constexpr std::size_t kFaultAt = 107;     // 1-based memory request that fails, 0 none
constexpr std::size_t kRateAt = 108;      // samples per second, 32-bit little-endian
constexpr std::size_t kRowsAt = 112;      // rows 8-15, 3 bytes each; 128 and up = unset
constexpr std::size_t kSamplesAt = 136;
// Also keeps the sample request far below kMemoryLimit, so that request fails through the chosen
// fault rank and not through its size.
constexpr std::size_t kMaxSamples = 16384;
// A single request above this size is refused; of the requests modelled below, the kernel tables
// are the ones that can grow past it.
constexpr std::size_t kMemoryLimit = 512 * 1024;

// Placed at the output path before each run, so that a run which writes nothing can be recognised
// by finding this text unchanged.
const std::string kOld = "an earlier MIDI file";
const std::string kNoEvents = "box[]: There is no event in the MIDI tracks ! Sorry !";
const std::string kRecorderBox = "box[!!!---!!!]: Memory error while recording MIDI file";

// Emits the lowest byte first: the value 16 with count 4 becomes 10 00 00 00 in hexadecimal.
void AppendLe(std::vector<std::uint8_t>& out, std::uint32_t v, int count)
{
    for (int i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Builds a RIFF image with a 16-byte format chunk and one data chunk. The count is in bytes
// whatever the format, so a 16-bit or stereo header sits over the same bytes as an 8-bit mono one.
std::vector<std::uint8_t> WaveFile(std::uint16_t channels, std::uint16_t bits, std::uint32_t rate,
                                   const std::uint8_t* samples, std::size_t count)
{
    std::vector<std::uint8_t> w;
    // RIFF chunks are aligned to two bytes. Five sample bytes are padded to 6, which makes the
    // outer size 4 + 24 + 8 + 6 = 42, while the data chunk's own size stays 5.
    const std::uint32_t padded = static_cast<std::uint32_t>(count + (count & 1));
    w.insert(w.end(), {'R', 'I', 'F', 'F'});
    AppendLe(w, 4 + 24 + 8 + padded, 4);
    w.insert(w.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    AppendLe(w, 16, 4);
    AppendLe(w, 1, 2);
    AppendLe(w, channels, 2);
    AppendLe(w, rate, 4);
    // Unsigned arithmetic, so a huge rate from the input wraps around here instead of being
    // undefined.
    AppendLe(w, rate * channels * bits / 8, 4);
    AppendLe(w, static_cast<std::uint32_t>(channels * bits / 8), 2);
    AppendLe(w, bits, 2);
    w.insert(w.end(), {'d', 'a', 't', 'a'});
    AppendLe(w, static_cast<std::uint32_t>(count), 4);
    w.insert(w.end(), samples, samples + count);
    if (count & 1) w.push_back(0);
    return w;
}

// Drops the lines that start with "cursor:", so that cursor changes take no part in the comparison
// with the model or between the two runs.
std::vector<std::string> Transcript(const TestServices& services)
{
    std::vector<std::string> out;
    for (const auto& line : services.Transcript())
        if (line.rfind("cursor:", 0) != 0) out.push_back(line);
    return out;
}

// Two digits with a leading zero: channel 3 gives "Sorvanel.03", which the track's text event must
// match exactly.
std::string TrackName(int channel)
{
    char name[16];
    std::snprintf(name, sizeof name, "Sorvanel.%02d", channel);
    return name;
}

bool IsMeta(const fixtures::MidiEvent& e, std::uint8_t type)
{
    return e.status == 0xFF && e.metaType == type;
}

// A set-tempo event carries three bytes, highest first: 500000 becomes 07 A1 20 in hexadecimal.
std::vector<std::uint8_t> TempoBytes(std::uint32_t v)
{
    return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v)};
}

// The file against the settings it was made with; `endMs` is the time of the
// position the second pass reached.
void CheckMidiFile(const std::vector<std::uint8_t>& bytes, const AnalysisSettings& s,
                   const ConversionState& engine, std::int64_t endMs)
{
    const fixtures::MidiFile f = fixtures::ParseMidiFile(bytes);
    FUZZ_CHECK(f.fault.empty(), "malformed MIDI file: " + f.fault);
    // Format 1 spends its first track on the tempo, so 5 tracks hold 4 channels; format 0 has the
    // tempo and the channel in one track.
    const int channelTracks = f.format == 0 ? 1 : f.trackCount - 1;
    FUZZ_CHECK(channelTracks >= 1 && channelTracks <= kChannelCount, "channel track count");
    FUZZ_CHECK((f.format == 0) == (channelTracks == 1), "format does not follow the channel count");
    const std::int32_t timeBase = EffectiveTimeBase(s.timeBase);
    // A time base of 0 selects the SMPTE form of the division: E7 is -25 frames per second and 28
    // is 40 ticks per frame, which makes 1000 ticks a second, or one per millisecond.
    FUZZ_CHECK(timeBase == 0 ? f.division == 0xE728 : f.division == timeBase, "division");
    const std::vector<std::uint8_t> tempo = TempoBytes(TempoValue(s.tempo));
    auto isSetTempo = [&](const fixtures::MidiEvent& e) {
        return IsMeta(e, 0x51) && e.delta == 0 && e.data == tempo;
    };
    if (f.format == 1) {
        const auto& t = f.tracks[0];
        // Three events: the tempo, the contact text and the closing event that the track ends
        // with.
        FUZZ_CHECK(
            t.size() == 3 && isSetTempo(t[0]) && IsMeta(t[1], 0x01) && t[1].delta == 0 &&
                std::string(t[1].data.begin(), t[1].data.end()) == engine.choices.contactText,
            "tempo track");
    }
    // Ticks per minute, widened first because the product of two 32-bit settings may not fit in 32
    // bits.
    const std::int64_t perMinute = static_cast<std::int64_t>(timeBase) * s.tempo;
    for (int ch = 0; ch < channelTracks; ++ch) {
        // In format 1 track 0 is the tempo track, so channel ch is found at ch + 1.
        const auto& t = f.tracks[static_cast<std::size_t>(f.format == 0 ? 0 : ch + 1)];
        std::size_t i = 0;
        if (f.format == 0) {
            FUZZ_CHECK(!t.empty() && isSetTempo(t[0]), "format 0 track without its tempo");
            ++i;
        }
        FUZZ_CHECK(i < t.size() && IsMeta(t[i], 0x01) && t[i].delta == 0 &&
                       std::string(t[i].data.begin(), t[i].data.end()) == TrackName(ch),
                   "track name of channel " + std::to_string(ch));
        ++i;
        const std::int32_t program = s.channels[static_cast<std::size_t>(ch)].program;
        // A program outside 0 to 127 means that no program change is expected, so the next event
        // is then examined as a note event.
        if (program >= 0 && program <= 127) {
            FUZZ_CHECK(
                i < t.size() && t[i].status == 0xC0 + ch && t[i].delta == 0 &&
                    t[i].data == std::vector<std::uint8_t>{static_cast<std::uint8_t>(program)},
                "program change of channel " + std::to_string(ch));
            ++i;
        }
        bool on[128] = {};
        int last[128] = {};
        bool notes = false, clamped = false;
        std::uint64_t deltaSum = 0;
        // Stops one short of the end, leaving the closing event out of the note checks.
        for (; i + 1 < t.size(); ++i) {
            const fixtures::MidiEvent& e = t[i];
            const int kind = e.status & 0xF0;
            FUZZ_CHECK(e.status != 0xFF && (e.status & 0x0F) == ch,
                       "event of another channel in track " + std::to_string(ch));
            // Has to pass before the data is read: these three kinds carry two data bytes, which
            // other channel messages need not have.
            FUZZ_CHECK(kind == 0x80 || kind == 0x90 || kind == 0xA0, "unexpected event kind");
            const int key = e.data[0];
            const int v = e.data[1];
            FUZZ_CHECK(ChannelForNote(s, key) == ch, "note routed to the wrong channel");
            FUZZ_CHECK(key >= FirstAnalysedNote(s) && key <= LastAnalysedNote(s),
                       "note outside the analysed range");
            deltaSum += e.delta;
            // One delta at kMaxDelta is enough to switch off the comparison with the end of the
            // wave below.
            clamped = clamped || e.delta == kMaxDelta;
            if (kind == 0x80) {
                FUZZ_CHECK(on[key] && v == 0, "note-off of a note that is not on");
                on[key] = false;
                continue;
            }
            FUZZ_CHECK(v >= 1 && v <= 127, "velocity out of range");
            if (on[key]) {
                // Mirrors the limit in TrackNote: after a velocity of 60, an event at 70 would be
                // an error and one at 71 is right.
                FUZZ_CHECK(std::abs(v - last[key]) > 10, "repeated event for a small change");
                // The previous velocity decides the kind of event for a sounding note: after 65 a
                // change must arrive as key pressure, after 64 as a new note-on.
                FUZZ_CHECK((kind == 0xA0) == (last[key] > 64), "pressure and new strike mixed up");
            } else {
                FUZZ_CHECK(kind == 0x90, "key pressure on a silent note");
            }
            on[key] = true;
            last[key] = v;
            notes = true;
        }
        // Fails when the name and program events used up the track and left no closing event
        // behind them.
        FUZZ_CHECK(i + 1 == t.size(), "track cut");
        for (bool b : on) FUZZ_CHECK(!b, "a note still sounds at the end of the track");
        // Earlier channel tracks may be without notes, but the last one may not: the file has to
        // end with the highest channel that has some.
        if (ch == channelTracks - 1) FUZZ_CHECK(notes, "the last channel track has no notes");
        // Each delta is truncated, so together they never pass the end.
        if (!clamped) {
            // With a time base of 96 and a tempo of 120, 1000 ms give 1000 * 11520 / 60000 = 192
            // ticks. A product of zero or less allows no time to pass at all.
            const std::int64_t end =
                timeBase == 0 ? endMs : (perMinute <= 0 ? 0 : endMs * perMinute / 60000);
            FUZZ_CHECK(deltaSum <= static_cast<std::uint64_t>(end),
                       "events after the end of the wave");
        }
    }
}

// What the reference run produced, kept after its engine is gone so that the fast run can be
// compared with it.
struct Run {
    int result = 0;
    std::vector<std::string> transcript;
    std::vector<std::uint8_t> midi;
    bool midiWritten = false;
};

}  // namespace

// Decodes the input, runs the reference conversion, replays a model of the run against the
// messages it showed, and then repeats the conversion on the fast path with the same faults and
// answers. The model predicts messages and memory requests but not the spectrum, so it takes the
// threshold and the presence of events from the run itself.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Anything shorter lacks part of the fixed header; exactly this length is accepted and gives
    // an empty wave.
    if (size < kSamplesAt) return 0;
    // Shared by all calls in the process, which is why both files are written anew for each input.
    static ScratchDir scratch;
    const auto wavePath = scratch / "tmp.wav";
    const auto midiPath = scratch / "TMP.MID";

    // Settings as the dialog and a load leave them.
    AnalysisSettings s;
    InitChannelTable(s);
    std::int32_t* scalars[4] = {&s.filter, &s.sustain, &s.timeBase, &s.tempo};
    // Writing -1 sets all 32 bits, so the upper half is already set when the setup image is
    // applied. This has to come before the load.
    for (int i = 0; i < 4; ++i)
        if (data[kHighBitsAt] & (1 << i)) *scalars[i] = -1;
    // Three bytes fill one row: 127 stays 127, while 128 and above become -1.
    for (int r = 0; r < 8; ++r) {
        auto field = [&](int k) {
            const std::uint8_t b = data[kRowsAt + static_cast<std::size_t>(3 * r + k)];
            return b >= 128 ? -1 : static_cast<std::int32_t>(b);
        };
        s.channels[static_cast<std::size_t>(8 + r)] = {field(0), field(1), field(2)};
    }
    // Applied after the scalars and rows are prepared, so that whatever the load leaves alone
    // keeps the prepared values.
    FUZZ_CHECK(ApplySetupFileBytes(s, {data + kSetupAt, kSetupFileBytes}) == 1,
               "full image refused");

    const std::uint8_t control = data[kControlAt];
    const int formatKind = control & 3;
    const std::uint16_t bits = formatKind == 1 ? 16 : 8;
    const std::uint16_t channels = formatKind == 2 ? 2 : 1;
    const StopInput stopKinds[4] = {StopInput::None, StopInput::Click, StopInput::Key,
                                    StopInput::Other};
    // For example, a control byte of 0x15 means a 16-bit wave, a click as the stop input and OK as
    // the answer.
    const StopInput stopInput = stopKinds[(control >> 2) & 3];
    const bool answerOk = (control & 16) != 0;
    const int stopPoll = data[kStopPollAt];
    const int faultRank = data[kFaultAt];
    // The bytes are widened before the shift, since a top byte of 128 or more would not fit a
    // signed int once shifted by 24.
    const std::uint32_t rate = static_cast<std::uint32_t>(data[kRateAt]) |
                               (static_cast<std::uint32_t>(data[kRateAt + 1]) << 8) |
                               (static_cast<std::uint32_t>(data[kRateAt + 2]) << 16) |
                               (static_cast<std::uint32_t>(data[kRateAt + 3]) << 24);
    const std::size_t sampleCount = std::min(size - kSamplesAt, kMaxSamples);
    const std::vector<std::uint8_t> wave =
        WaveFile(channels, bits, rate, data + kSamplesAt, sampleCount);
    FUZZ_CHECK(WriteWholeFile(wavePath, wave.data(), wave.size()), "cannot write the wave");
    FUZZ_CHECK(WriteWholeFile(midiPath, kOld.data(), kOld.size()), "cannot write the old file");

    // The run gets the settings by reference, so a copy is needed to show that it left them alone.
    const AnalysisSettings before = s;
    NoteStates notes{};
    BoundedServices services;
    services.limit = kMemoryLimit;
    services.failRequestNumber = faultRank;
    // Poll 0 does not exist in the 1-based count, so either a zero poll or no input leaves the run
    // without a stop.
    if (stopInput != StopInput::None && stopPoll != 0)
        services.stopInputAtPoll[stopPoll] = stopInput;
    services.answers = {answerOk};

    Run run;
    float threshold = 0;
    std::int64_t windowLength = 0;
    {
        ConversionState engine(s, notes, services);
        // The plain loop on one thread sets the standard that the second run is measured against.
        engine.choices.spectrumMethod = SpectrumMethod::Reference;
        engine.choices.threads = 1;
        run.result = RunSpectrumConversion(engine, wavePath, midiPath);
        threshold = engine.run.threshold;
        windowLength = engine.run.windowLength;
        run.transcript = Transcript(services);
        run.midi = ReadWholeFile(midiPath);
        // Judged by content rather than by the run's result, because a stopped run returns 0 and
        // may still have written its file.
        run.midiWritten = std::string(run.midi.begin(), run.midi.end()) != kOld;
        FUZZ_CHECK(s == before, "the run changed the settings");
        if (std::getenv("SORVANEL_FUZZ_VERBOSE"))
            std::fprintf(stderr, "result %d, window %lld, midi %zu bytes%s: %s\n", run.result,
                         static_cast<long long>(windowLength), run.midi.size(),
                         run.midiWritten ? " written" : "", Join(run.transcript).c_str());

        // The model of the run, step by step, against what it showed.
        std::vector<std::string> expected;
        // Counts the requests as the model reaches them. The calls to fails must follow the
        // engine's order, one per request, or the fault rank would point at a different request.
        int request = 0;
        auto fails = [&](std::size_t bytes) {
            return ++request == faultRank || bytes > kMemoryLimit;
        };
        // Closes a path that ends without output: the messages must match completely, the result
        // must be as given and the old file must still be there.
        auto finish = [&](int result, const char* why) {
            FUZZ_CHECK(run.transcript == expected, std::string(why) + ": expected " +
                                                       Join(expected) + "; got " +
                                                       Join(run.transcript));
            FUZZ_CHECK(run.result == result, std::string(why) + ": wrong result");
            FUZZ_CHECK(!run.midiWritten, std::string(why) + ": the earlier MIDI file was replaced");
        };
        // Worked out in 64 bits like the loader's window: rate 11025 gives 661500 / 120 = 5512
        // samples at tempo 120, and 1102 at tempo 0.
        const std::int64_t wantedWindow = [&]() -> std::int64_t {
            const std::int64_t r = static_cast<std::int32_t>(rate);
            return s.tempo != 0 ? r * 60 / s.tempo : r / 10;
        }();
        // A rate that does not fit a signed 32-bit value is no rate at all.
        const bool formatOk = bits == 8 && channels == 1 && static_cast<std::int32_t>(rate) > 0 &&
                              wantedWindow >= 1 && wantedWindow <= INT32_MAX;
        bool done = false;
        // The chain follows the loading order, and the sample request is counted just when the
        // record request succeeded. An empty wave is tested after both, since its requests come
        // first.
        if (fails(sizeof(WaveData))) {
            expected = {"box[]: Can't allocate memory", "box[]: Can't open the tmp file"};
            finish(0, "record request failed");
            done = true;
        } else if (fails(sampleCount)) {
            expected = {"box[]: Memory allocation error", "box[]: Can't open the tmp file"};
            finish(0, "sample request failed");
            done = true;
        } else if (sampleCount == 0) {
            expected = {"box[]: Memory locking error", "box[]: Can't open the tmp file"};
            finish(0, "empty wave");
            done = true;
        } else if (!formatOk) {
            expected = {"box[]: Unsuitable wave format"};
            finish(0, "unsuitable wave");
            done = true;
        }
        if (!done) {
            FUZZ_CHECK(windowLength == wantedWindow, "wrong window length");
            // The limit of 524288 bytes allows windows up to 1364 samples: 1365 * 384 is 524160,
            // but one sample more needs 524544.
            const std::size_t tableBytes = (static_cast<std::size_t>(windowLength) + 1) * 384;
            // The short circuit matters: after a first failure the second table is not counted as
            // a request. Losing the tables adds a message but does not end the run.
            if (fails(tableBytes) || fails(tableBytes))
                expected.push_back("box[]: Memory problem... Sorvanel will be very slow !");
            // Rounded up, so a partial window at the end counts: 16384 samples in windows of 1000
            // make 17.
            const std::uint64_t windows =
                (sampleCount + static_cast<std::uint64_t>(windowLength) - 1) /
                static_cast<std::uint64_t>(windowLength);
            // The stop input, at the poll after window stopPoll of the walk.
            const bool stopPrompt = stopInput == StopInput::Click || stopInput == StopInput::Key;
            // Follows PollStopRequest: a confirmed prompt swallows the input, a refused one passes
            // it on, and another kind of input is passed on without beep or question.
            auto stopLines = [&]() -> std::vector<std::string> {
                if (stopPrompt) {
                    if (answerOk) return {"beep", "ask[Sorvanel]: Stop the analysis ?"};
                    return {"beep", "ask[Sorvanel]: Stop the analysis ?", "pass on"};
                }
                if (stopInput == StopInput::Other) return {"pass on"};
                return {};
            };
            // There is one poll after each window. With 17 windows, poll 17 still belongs to the
            // first pass, poll 18 is the first of the second, and after 34 the input is not seen.
            const bool stopInFirst =
                stopPoll >= 1 && static_cast<std::uint64_t>(stopPoll) <= windows;
            const bool stopInSecond = stopPoll >= 1 &&
                                      static_cast<std::uint64_t>(stopPoll) > windows &&
                                      static_cast<std::uint64_t>(stopPoll) <= 2 * windows;
            if (stopInFirst) {
                for (auto& l : stopLines()) expected.push_back(l);
                // A refused prompt leaves its lines in the expected list and the model carries on
                // with the second pass.
                if (stopPrompt && answerOk) {
                    finish(0, "stopped in the first pass");
                    done = true;
                }
            }
            // No note can count for the reference when these hold.
            const bool mustBeSilent = EffectiveFilter(s.filter) == 0 ||
                                      sampleCount < static_cast<std::size_t>(windowLength) ||
                                      FirstAnalysedNote(s) >= LastAnalysedNote(s);
            // Checked in one direction: other waves may have a zero threshold too, which the model
            // cannot foresee and the next step accepts.
            if (!done && mustBeSilent)
                FUZZ_CHECK(threshold == 0.0f, "a run that cannot measure found a threshold");
            if (!done && threshold == 0.0f) {
                expected.push_back("box[]: Silence or Chaos ???");
                finish(0, "silence");
                done = true;
            }
            if (!done) {
                bool bufferFailed = false;
                // One request per channel, and counting stops at the first failure as the setup of
                // the buffers does.
                for (int c = 0; c < kChannelCount && !bufferFailed; ++c) bufferFailed = fails(1024);
                if (bufferFailed) {
                    expected.push_back(kRecorderBox);
                    finish(0, "track buffer request failed");
                    done = true;
                }
            }
            if (!done) {
                // A later failing request can only be a growth of a buffer.
                const bool growthFailed = faultRank > request && faultRank <= services.requestCount;
                if (growthFailed)
                    FUZZ_CHECK(services.requestOrder[static_cast<std::size_t>(faultRank - 1)] ==
                                   MemoryKind::TrackGrow,
                               "an unexpected memory request in the second pass");
                // The start of the transcript is settled first; what remains can then be judged as
                // the second pass alone.
                FUZZ_CHECK(run.transcript.size() >= expected.size() &&
                               std::equal(expected.begin(), expected.end(), run.transcript.begin()),
                           "before the second pass: expected " + Join(expected) + "; got " +
                               Join(run.transcript));
                std::vector<std::string> rest(
                    run.transcript.begin() + static_cast<std::ptrdiff_t>(expected.size()),
                    run.transcript.end());
                if (growthFailed) {
                    // The failure has to be the last thing shown. Lines from a stop input may
                    // stand before it, as the run can go on recording after the poll.
                    FUZZ_CHECK(rest.size() >= 2 && rest[rest.size() - 2] == "beep" &&
                                   rest.back() == kRecorderBox,
                               "growth failure: got " + Join(rest));
                    rest.resize(rest.size() - 2);
                    FUZZ_CHECK(rest.empty() || (stopInSecond && rest == stopLines()),
                               "growth failure: got " + Join(rest));
                    FUZZ_CHECK(run.result == 0 && !run.midiWritten,
                               "growth failure: a file was written");
                } else {
                    std::vector<std::string> want;
                    if (stopInSecond) want = stopLines();
                    // Taken from the transcript, not predicted; the checks below then hold it
                    // against the file on disk and the writer's outcome.
                    const bool noEvents = !rest.empty() && rest.back() == kNoEvents;
                    if (noEvents) want.push_back(kNoEvents);
                    FUZZ_CHECK(rest == want,
                               "second pass: expected " + Join(want) + "; got " + Join(rest));
                    const bool stopped = stopInSecond && stopPrompt && answerOk;
                    // A confirmed stop changes the result to 0, yet the next check still demands a
                    // file unless there were no events.
                    FUZZ_CHECK(run.result == (stopped ? 0 : 1),
                               "wrong result after the second pass");
                    FUZZ_CHECK(run.midiWritten != noEvents, "file written and no events disagree");
                    FUZZ_CHECK(engine.run.lastWrite == (noEvents ? MidiWriteOutcome::NoEvents
                                                                 : MidiWriteOutcome::Written),
                               "writer outcome");
                    // Tested while the engine still exists, so the memory must have been given
                    // back by the run itself and not by the destructor.
                    FUZZ_CHECK(services.LiveBlocks() == 0, "memory held after the writer");
                    if (run.midiWritten) {
                        // The position moves by whole windows. With 17 windows of 1000, a stop at
                        // poll 20 has walked 3000 samples, or 375 ms at rate 8000; a full pass
                        // ends at 17000 even if the wave is shorter.
                        const std::uint64_t walked =
                            stopped
                                ? static_cast<std::uint64_t>(stopPoll - static_cast<int>(windows)) *
                                      static_cast<std::uint64_t>(windowLength)
                                : windows * static_cast<std::uint64_t>(windowLength);
                        CheckMidiFile(run.midi, s, engine,
                                      static_cast<std::int64_t>(walked * 1000 / rate));
                    }
                }
            }
        }
        // Runs on the failure paths too, so an abandoned output must not leave another name in the
        // directory.
        for (const auto& name : scratch.Names())
            FUZZ_CHECK(name == "tmp.wav" || name == "TMP.MID", "file left behind: " + name);
    }
    // Outside the engine's scope, so that what the destructor releases is counted as released.
    FUZZ_CHECK(services.LiveBlocks() == 0, "memory held after the engine ended");
    // Applies to a completed run; one that failed or was stopped returns 0 and is exempt here.
    for (const NoteState& n : notes)
        FUZZ_CHECK(run.result == 0 || n.quietCount == 0, "a note left on after a complete run");

    // The fast spectrum gives the same run, bit for bit, with any number of
    // threads and any instruction set.
    {
        // Puts the marker back, as the reference run may have replaced it; otherwise a fast run
        // that wrote nothing could pass on the first run's file.
        FUZZ_CHECK(WriteWholeFile(midiPath, kOld.data(), kOld.size()), "cannot write the old file");
        NoteStates fastNotes{};
        // A fresh set of services with the same fault, stop and answer, so that request and poll
        // counts start again from the beginning.
        BoundedServices fastServices;
        fastServices.limit = kMemoryLimit;
        fastServices.failRequestNumber = faultRank;
        if (stopInput != StopInput::None && stopPoll != 0)
            fastServices.stopInputAtPoll[stopPoll] = stopInput;
        fastServices.answers = {answerOk};
        // Indexed by the top two control bits: 0x80 gives 2 and so Sse2. A level that the
        // processor lacks falls back to a lower one.
        const SimdLevel levels[4] = {SimdLevel::Best, SimdLevel::Scalar, SimdLevel::Sse2,
                                     SimdLevel::Avx2};
        int fastResult = 0;
        {
            ConversionState fast(s, fastNotes, fastServices);
            fast.choices.spectrumMethod = SpectrumMethod::Fast;
            fast.choices.threads = (control & 32) ? 3 : 1;
            fast.choices.simdLevel = levels[(control >> 6) & 3];
            fastResult = RunSpectrumConversion(fast, wavePath, midiPath);
        }
        // Equal messages under the same fault rank also require the fast path to meet a failing
        // request with the same outcome as the reference.
        FUZZ_CHECK(Transcript(fastServices) == run.transcript,
                   "the fast path shows " + Join(Transcript(fastServices)) + "; the reference " +
                       Join(run.transcript));
        FUZZ_CHECK(fastResult == run.result, "the fast path gives another result");
        FUZZ_CHECK(ReadWholeFile(midiPath) == run.midi, "the fast path writes another MIDI file");
        FUZZ_CHECK(fastServices.LiveBlocks() == 0, "the fast path leaves memory held");
        // Compares counts and last velocities for all notes, which also covers runs that failed or
        // stopped halfway.
        FUZZ_CHECK(fastNotes == notes, "the fast path leaves other note states");
    }
    return 0;
}
