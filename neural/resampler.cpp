// libsoxr behind a move-only owner.
#include "neural/resampler.h"

#include <soxr.h>

#include <cmath>
#include <utility>

namespace sorvanel::neural {

namespace {
// Room for the output of one call: the input's length at the new rate and
// the filter's own delay.
constexpr std::size_t kOutputSlack = 4096;
}  // namespace

Resampler::~Resampler()
{
    // The handle is null after a move, a refused Open or an Open with equal rates, so there may be
    // nothing to free.
    if (soxr_) soxr_delete(soxr_);
}

Resampler::Resampler(Resampler&& other) noexcept
    : soxr_(std::exchange(other.soxr_, nullptr)),
      passThrough_(other.passThrough_),
      ratio_(other.ratio_)
{
}

Resampler& Resampler::operator=(Resampler&& other) noexcept
{
    // Without this test a self-assignment would delete the converter and then keep the dangling
    // pointer.
    if (this != &other) {
        if (soxr_) soxr_delete(soxr_);
        soxr_ = std::exchange(other.soxr_, nullptr);
        passThrough_ = other.passThrough_;
        ratio_ = other.ratio_;
    }
    return *this;
}

bool Resampler::Open(double inputRate, double outputRate, std::string& error)
{
    if (soxr_) soxr_delete(soxr_);
    soxr_ = nullptr;
    // Written as negated comparisons so that a NaN rate, which fails every comparison, is refused
    // too.
    if (!(inputRate >= 1.0) || !(outputRate >= 1.0)) {
        error = "the sample rate must be at least 1 Hz";
        return false;
    }
    passThrough_ = inputRate == outputRate;
    ratio_ = outputRate / inputRate;
    // Equal rates leave soxr_ null, so Process and Restart must test passThrough_ before they test
    // the handle.
    if (passThrough_) return true;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    // One thread: the caller's thread resamples while the workers compute.
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t e = nullptr;
    soxr_ = soxr_create(inputRate, outputRate, 1, &e, &io, &quality, &runtime);
    if (e || !soxr_) {
        error = std::string("the resampler cannot start: ") + (e ? e : "no memory");
        if (soxr_) soxr_delete(soxr_);
        soxr_ = nullptr;
        return false;
    }
    return true;
}

bool Resampler::Process(const float* in, std::size_t count, bool last, std::vector<float>& out,
                        std::string& error)
{
    if (passThrough_) {
        out.insert(out.end(), in, in + count);
        return true;
    }
    if (!soxr_) {
        error = "the resampler is not open";
        return false;
    }
    std::size_t consumed = 0;
    for (;;) {
        // Sized from the input still to be given: 4096 samples from 44,100 to 22,050 Hz (ratio
        // 0.5) get 2048 + 4096 = 6144 places. While draining the first term is 0 and the slack
        // alone is the room, so a longer tail takes several passes.
        const std::size_t room =
            static_cast<std::size_t>(std::ceil(static_cast<double>(count - consumed) * ratio_)) +
            kOutputSlack;
        const std::size_t before = out.size();
        out.resize(before + room);
        std::size_t used = 0;
        std::size_t produced = 0;
        const bool draining = last && count == 0;
        const soxr_error_t e =
            soxr_process(soxr_, draining ? nullptr : in + consumed, count - consumed, &used,
                         out.data() + before, room, &produced);
        // Trimmed before the error is looked at, so that even a failed call leaves no unwritten
        // places at the end of `out`.
        out.resize(before + produced);
        if (e) {
            error = std::string("the resampler failed: ") + e;
            return false;
        }
        consumed += used;
        // More input to give, or a full output buffer that may have more.
        if (consumed < count || produced == room) continue;
        // A last block that carries samples is followed by a drain in the same call: with count at
        // 0 the next pass hands libsoxr a null input, its sign that the input has ended. That pass
        // cannot come in here again, so the loop ends once a drain leaves room unfilled.
        if (last && count != 0) {
            count = 0;
            consumed = 0;
            continue;
        }
        return true;
    }
}

bool Resampler::Restart(std::string& error)
{
    if (passThrough_) return true;
    if (!soxr_) {
        error = "the resampler is not open";
        return false;
    }
    // This also makes a drained converter usable again, which the grid search relies on when it
    // converts many stretches with one Resampler.
    if (const soxr_error_t e = soxr_clear(soxr_)) {
        error = std::string("the resampler cannot start again: ") + e;
        return false;
    }
    return true;
}

}  // namespace sorvanel::neural
