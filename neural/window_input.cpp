// Each worker's own reading and conversion of its windows.
#include "neural/window_input.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>

#include "neural/constants.h"

namespace sorvanel::neural {
namespace {

using Clock = std::chrono::steady_clock;

// Source samples read and converted at a time.
constexpr std::size_t kPieceSamples = 4096;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

// Counts in resampled samples, then converts the result to source samples. With outputPeriod 100,
// warmUp 250 and first 1000, restarts is 750 / 100 = 7: output resumes at 700 and is settled by
// 950, whereas an eighth period would settle only at 1050. Windows too early for a full warm-up
// start from sample 0.
std::int64_t WindowRestart(const RestartGrid& grid, std::int64_t start)
{
    const std::int64_t first = std::max<std::int64_t>(start - kLeadingZeros, 0);
    const std::int64_t restarts =
        first > grid.warmUp ? (first - grid.warmUp) / grid.outputPeriod : 0;
    return restarts * grid.period;
}

// Takes ownership of the reader and must succeed before Window is called. A null reader is
// reported with the same message as a failed allocation.
bool WindowInput::Open(std::unique_ptr<SampleReader> reader, int rate, const RestartGrid& grid,
                       std::string& error)
{
    reader_ = std::move(reader);
    grid_ = grid;
    piece_.reset(new (std::nothrow) float[kPieceSamples]);
    if (!reader_ || !piece_) {
        error = "not enough memory for the neural analysis";
        return false;
    }
    return resampler_.Open(rate, kModelSampleRate, error);
}

// Seeks and restarts the resampler on every call, so windows can be asked for in any order, at the
// price of converting the warm-up again. Pieces are then read and converted until the output
// passes the window's end or the input runs out.
WindowInput::Fill WindowInput::Window(std::int64_t start, int count, float* out,
                                      std::int64_t& length, std::int64_t& inputLength,
                                      std::string& error)
{
    // Clearing first leaves zeros wherever no converted sample is copied: in the leading zeros and
    // after the input's end.
    std::fill_n(out, count, 0.0f);
    const std::int64_t restart = WindowRestart(grid_, start);
    // Resampled index j goes to out[j + kLeadingZeros - start].
    std::int64_t produced = restart / grid_.period * grid_.outputPeriod;
    const std::int64_t first = std::max<std::int64_t>(start - kLeadingZeros, 0);
    const std::int64_t end = start - kLeadingZeros + count;
    const auto keep = [&] {
        const auto n = static_cast<std::int64_t>(converted_.size());
        // Only the overlap of this piece with the window is copied, which drops the warm-up output
        // and whatever runs past the end. If a piece covers 700..1100 and the window needs
        // 1000..3000, 1000..1100 is kept.
        const std::int64_t from = std::max(first, produced);
        const std::int64_t to = std::min(end, produced + n);
        if (from < to)
            std::memcpy(out + (from + kLeadingZeros - start), converted_.data() + (from - produced),
                        static_cast<std::size_t>(to - from) * sizeof(float));
        // Advances even when nothing was copied, since it is the stream index of the next
        // converted sample.
        produced += n;
        converted_.clear();
    };
    if (!reader_->Seek(static_cast<std::uint64_t>(restart))) return Fill::Unreadable;
    // Without this, filter state from the previous window would leak into this one.
    if (!resampler_.Restart(error)) return Fill::Failed;
    std::int64_t at = restart;
    float* piece = piece_.get();
    // A window wholly inside the leading zeros has end at or below 0 and reads nothing.
    while (produced < end) {
        Clock::time_point began = Clock::now();
        const std::size_t n = reader_->Read(piece, kPieceSamples);
        CleanSamples(piece, n);
        readSeconds_ += SecondsSince(began);
        began = Clock::now();
        // An empty read means the end of the input, so the resampler is flushed; its held-back
        // tail is copied and counted before the length is taken.
        const bool ok = n == 0 ? resampler_.Process(nullptr, 0, true, converted_, error)
                               : resampler_.Process(piece, n, false, converted_, error);
        resampleSeconds_ += SecondsSince(began);
        if (!ok) return Fill::Failed;
        keep();
        if (n == 0) {
            // Ending at the restart point tells only that the input ends
            // before this window; the window before it finds where.
            if (at > 0 && at == restart) return Fill::Past;
            length = produced;
            inputLength = at;
            return start >= produced ? Fill::Past : Fill::Ready;
        }
        at += static_cast<std::int64_t>(n);
    }
    return Fill::Ready;
}

}  // namespace sorvanel::neural
