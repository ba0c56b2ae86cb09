// SSE2: two double lanes, multiply then add (no fused form here).
#include <emmintrin.h>

#include "spectrum/simd/spectrum_kernel_impl.h"

namespace sorvanel::simd {
namespace {

struct Sse2Traits {
    using D = __m128d;
    static constexpr int kLanes = 2;
    static D Zero() { return _mm_setzero_pd(); }
    static D Load(const float* p)
    {
        // Reads exactly two floats as one 8-byte value, with no alignment needed and nothing
        // touched past the pair.
        return _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p))));
    }
    static D Kernel(const float* p) { return _mm_set1_pd(static_cast<double>(*p)); }
    static D Step(D a, D c, D x)
    {
        return _mm_cvtps_pd(_mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(a, c), x)));
    }
    static void Store(float* out, D x)
    {
        // The narrowed pair sits in the low 64 bits; storing only those leaves the next vector's
        // sums intact.
        _mm_store_sd(reinterpret_cast<double*>(out), _mm_castps_pd(_mm_cvtpd_ps(x)));
    }
};

}  // namespace

void MeasureBlockSse2(const KernelJob& job)
{
    // One note by 8 / 2 = 4 vectors runs 8 chains, and groups of one leave no rest.
    MeasureBlock<Sse2Traits, 1, kSse2BlockWindows / 2>(job);
}

}  // namespace sorvanel::simd
