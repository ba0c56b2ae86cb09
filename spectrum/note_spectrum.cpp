// The note spectrum measured the straightforward way, and the kernel tables
// that every way of measuring shares.
#include "spectrum/note_spectrum.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include "platform/thread_count.h"
#include "spectrum/fast_spectrum.h"
#include "spectrum/spectrum_messages.h"

namespace sorvanel {

namespace {
constexpr double kTwoPi = 6.283185307179586476925286766559;
}

const std::array<float, kNoteCount>& NoteFrequencyTable()
{
    // A local static is initialised once even when threads race for it. That matters here because
    // the helpers in FillRows reach this table through AngleStep.
    static const std::array<float, kNoteCount> table = [] {
        std::array<float, kNoteCount> t{};
        for (int n = 0; n < kNoteCount; ++n) {
            // Note 57 is the 440 Hz reference, and note 60 comes to 523.2511, stored as 523.25.
            // The divisor must stay 12.0: an integer division would put notes 46 to 68 all on 440.
            double f = 440.0 * std::pow(2.0, (n - 57) / 12.0);
            t[n] = static_cast<float>(std::round(f * 100.0) / 100.0);
        }
        return t;
    }();
    return table;
}

float AngleStep(int note, std::int32_t sampleRate)
{
    // The note is not checked here, so callers keep it within 0..95. The frequency used is the
    // rounded one from the table, not the exact power.
    const double f = NoteFrequencyTable()[note];
    return static_cast<float>(kTwoPi * f / static_cast<double>(sampleRate));
}

std::size_t SineCosineTableBytes(std::int32_t windowLength)
{
    // Widened before the sum and the product, so neither is formed in 32-bit int. A window of 1024
    // gives 1025 * 96 * 4 = 393600 bytes. Rows are spaced windowLength apart, so the 96 spare
    // values lie together at the end of the block.
    return (static_cast<std::size_t>(windowLength) + 1) * kNoteCount * sizeof(float);
}

void BuildSineCosineTables(ConversionState& engine)
{
    BuildSineCosineTables(engine, 0, kNoteCount - 1);
}

namespace {

// Fills the rows of notes firstNote..lastNote of both tables, on `threads`
// threads: the same values, each note's rows written by one thread.
void FillRows(float* c0, float* s0, std::size_t n, std::int32_t rate, int firstNote, int lastNote,
              int threads)
{
    // Takes notes first .. end - 1. Each call writes only its own rows, so threads with separate
    // ranges need no lock.
    auto fillNotes = [c0, s0, n, rate](int first, int end) {
        for (int note = first; note < end; ++note) {
            const double step = AngleStep(note, rate);
            float* c = c0 + static_cast<std::size_t>(note) * n;
            float* s = s0 + static_cast<std::size_t>(note) * n;
            for (std::size_t j = 0; j < n; ++j) {
                // Formed from j each time rather than by adding step repeatedly, so rounding
                // errors do not pile up along the row. NoteMagnitude forms its angles in the same
                // way.
                const double angle = static_cast<double>(j) * step;
                c[j] = static_cast<float>(std::cos(angle));
                s[j] = static_cast<float>(std::sin(angle));
            }
        }
    };
    // At least 1, so an empty range gives one share at most: no helper starts, and the loop in
    // fillNotes ends at once.
    const int notes = std::max(lastNote - firstNote + 1, 1);
    const int shares = std::min(threads, notes);
    std::vector<std::thread> helpers;
    int mine = lastNote + 1;  // this thread fills notes firstNote .. mine - 1
    // Shares are handed out from the top down, so the notes not yet given away stay one range
    // starting at firstNote. With 96 notes and 4 threads the helpers take 72..95, 48..71 and
    // 24..47, and this thread keeps 0..23. If the second helper fails to start, this thread fills
    // 0..71.
    for (int k = shares - 1; k >= 1; --k) {
        // Multiplying before dividing spreads the remainder: 10 notes in 4 shares start at offsets
        // 0, 2, 5 and 7.
        const int first = firstNote + notes * k / shares;
        try {
            helpers.emplace_back(fillNotes, first, mine);
        } catch (const std::exception&) {
            break;  // a helper that cannot start leaves its notes to this thread
        }
        // Lowered only once the helper runs, so a failed start leaves its notes below `mine`.
        mine = first;
    }
    fillNotes(firstNote, mine);
    // The rows are complete only after this, and destroying a thread that was not joined would end
    // the program.
    for (std::thread& h : helpers) h.join();
}

}  // namespace

void BuildSineCosineTables(ConversionState& engine, int firstNote, int lastNote)
{
    firstNote = std::max(firstNote, 0);
    lastNote = std::min(lastNote, kNoteCount - 1);
    EngineServices& services = engine.services;
    // The run lets go of its old tables first, so it does not hold them and the new ones together.
    ReleaseSineCosineTables(engine);
    const auto n = static_cast<std::size_t>(engine.run.windowLength);
    // Sized for all 96 notes even when fewer are filled, so the row of a note begins at note * n
    // whatever firstNote is.
    const std::size_t bytes = SineCosineTableBytes(engine.run.windowLength);
    const std::int32_t rate = engine.run.sampleRate;
    // The fast path fills the notes on its threads too.
    const int threads = engine.choices.spectrumMethod == SpectrumMethod::Fast
                            ? std::min(ThreadCountFor(engine.choices.threads), kNoteCount)
                            : 1;
    SineCosineTables& tables = engine.run.tables;

    if (SineCosineTableCache* cache = engine.choices.tableCache) {
        services.SetCursorShape(CursorShape::Wait);
        // The lambda refers to locals of this function, so it may run only while this call lasts.
        const SineCosineTableCache::Rows rows = cache->Find(
            {rate, engine.run.windowLength, firstNote, lastNote}, bytes,
            [&](float* c, float* s) { FillRows(c, s, n, rate, firstNote, lastNote, threads); });
        services.SetCursorShape(CursorShape::Arrow);
        if (rows.cosine) {
            tables.sharedCosine = rows.cosine;
            tables.sharedSine = rows.sine;
            tables.firstNote = firstNote;
            tables.lastNote = lastNote;
            tables.ready = true;
            return;
        }
        // Without memory for the cache, the run's own blocks are tried.
    }

    // Both blocks are asked for before either is locked.
    MemoryBlock cosine = MemoryBlock::Allocate(services, MemoryKind::CosineTable, bytes);
    MemoryBlock sine;
    if (cosine) sine = MemoryBlock::Allocate(services, MemoryKind::SineTable, bytes);
    const bool locked =
        cosine && sine && cosine.Lock(MemoryKind::CosineTable) && sine.Lock(MemoryKind::SineTable);
    // With no tables ready, NoteMagnitude works out each cosine and sine itself: slower, but the
    // run can go on.
    if (!locked) {
        ReportSpectrumMessage(services, SpectrumMessage::NoTables);
        return;
    }
    services.SetCursorShape(CursorShape::Wait);
    FillRows(cosine.As<float>(), sine.As<float>(), n, rate, firstNote, lastNote, threads);
    services.SetCursorShape(CursorShape::Arrow);
    // The blocks are handed to the run only once filled. The note range goes with them because the
    // rows outside it were never written and must not be read.
    tables.cosine = std::move(cosine);
    tables.sine = std::move(sine);
    tables.firstNote = firstNote;
    tables.lastNote = lastNote;
    tables.ready = true;
}

void ReleaseSineCosineTables(ConversionState& engine)
{
    engine.run.tables.Release();
}

bool NoteMagnitude(const ConversionState& engine, int note, std::uint64_t position,
                   float& magnitude)
{
    // The wave must be set: it is used without a check. One byte is one sample, so position counts
    // both.
    const WaveData& wave = *engine.run.wave;
    const auto n = static_cast<std::uint64_t>(engine.run.windowLength);
    // The window is incomplete when it needs a sample beyond the data.
    if (position + n > wave.dataSize) return false;
    const std::uint8_t* samples = wave.Samples() + position;

    float x = 0.0f;
    float y = 0.0f;
    // Three ways to the same sums: from filled rows, from values rounded like the missing rows, or
    // straight from the double cosine and sine.
    if (engine.run.tables.Holds(note)) {
        const float* c = engine.run.tables.Cosine() + static_cast<std::size_t>(note) * n;
        const float* s = engine.run.tables.Sine() + static_cast<std::size_t>(note) * n;
        for (std::uint64_t j = 0; j < n; ++j) {
            const double a = SampleAmplitude(samples[j]);
            // The sum is rounded to single precision after every sample. Keeping it in double
            // would change the last bits, and the fast spectrum has to match this result bit for
            // bit.
            x = static_cast<float>(a * static_cast<double>(c[j]) + static_cast<double>(x));
            y = static_cast<float>(a * static_cast<double>(s[j]) + static_cast<double>(y));
        }
    } else if (engine.run.tables.ready) {
        // A row the run did not fill: its values as the table would hold them.
        const double step = AngleStep(note, engine.run.sampleRate);
        for (std::uint64_t j = 0; j < n; ++j) {
            const double a = SampleAmplitude(samples[j]);
            const double angle = static_cast<double>(j) * step;
            // Rounded to float before the product, as FillRows stores it, so a note outside the
            // filled range measures the same as if its row existed.
            const float c = static_cast<float>(std::cos(angle));
            const float s = static_cast<float>(std::sin(angle));
            x = static_cast<float>(a * static_cast<double>(c) + static_cast<double>(x));
            y = static_cast<float>(a * static_cast<double>(s) + static_cast<double>(y));
        }
    } else {
        const double step = AngleStep(note, engine.run.sampleRate);
        for (std::uint64_t j = 0; j < n; ++j) {
            const double a = SampleAmplitude(samples[j]);
            const double angle = static_cast<double>(j) * step;
            // Here the cosine keeps its double precision, so the last bits can differ from a
            // measurement with tables.
            x = static_cast<float>(a * std::cos(angle) + static_cast<double>(x));
            y = static_cast<float>(a * std::sin(angle) + static_cast<double>(y));
        }
    }
    magnitude = MagnitudeOfSums(x, y);
    return true;
}

}  // namespace sorvanel
