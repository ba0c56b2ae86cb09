// AVX2 with FMA: four double lanes.
#include <immintrin.h>

#include "engine/simd/spectrum_kernel_impl.h"

namespace sorvanel::simd {
namespace {

struct Avx2Traits {
    using D = __m256d;
    static constexpr int kLanes = 4;
    static D Zero() { return _mm256_setzero_pd(); }
    static D Load(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }
    // One kernel value serves all four lanes, since the lanes are the same sample index in four
    // different windows.
    static D Kernel(const float* p) { return _mm256_cvtps_pd(_mm_broadcast_ss(p)); }
    // Narrowing to float and widening again after each addition reproduces the rounding of a
    // single-precision running sum.
    static D Step(D a, D c, D x) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_fmadd_pd(a, c, x))); }
    static void Store(float* out, D x) { _mm_storeu_ps(out, _mm256_cvtpd_ps(x)); }
};

}  // namespace

void MeasureBlockAvx2(const KernelJob& job)
{
    MeasureBlock<Avx2Traits, 2, kAvx2BlockWindows / 4>(job);
}

}  // namespace sorvanel::simd
