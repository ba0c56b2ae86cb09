// AVX2 with FMA: four double lanes.
#include <immintrin.h>

#include "spectrum/simd/spectrum_kernel_impl.h"

namespace sorvanel::simd {
namespace {

// Rounds each lane to the nearest single-precision value, ties to even, and
// keeps it as a double: the bits below the float's 24-bit significand are
// rounded away in integer arithmetic, which is cheaper here than the two
// conversions. This equals the conversions for every value that is zero or
// a normal single-precision number. The sums always are: they are bounded by
// 128 * windowLength, and every nonzero one is a multiple of the unit in the
// last place of the smallest nonzero kernel value, a sine or cosine of a
// double far larger than 2^-103, so never below 2^-126.
inline __m256d RoundToFloat(__m256d value)
{
    const __m256i bits = _mm256_castpd_si256(value);
    const __m256i odd = _mm256_and_si256(_mm256_srli_epi64(bits, 29), _mm256_set1_epi64x(1));
    const __m256i up =
        _mm256_add_epi64(_mm256_add_epi64(bits, _mm256_set1_epi64x(0x0FFFFFFF)), odd);
    return _mm256_castsi256_pd(_mm256_and_si256(up, _mm256_set1_epi64x(~0x1FFFFFFFll)));
}

struct Avx2Traits {
    using D = __m256d;
    static constexpr int kLanes = 4;
    static D Zero() { return _mm256_setzero_pd(); }
    static D Load(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }
    static D Kernel(const float* p) { return _mm256_cvtps_pd(_mm_broadcast_ss(p)); }
    static D Step(D a, D c, D x) { return RoundToFloat(_mm256_fmadd_pd(a, c, x)); }
    static void Store(float* out, D x) { _mm_storeu_ps(out, _mm256_cvtpd_ps(x)); }
};

}  // namespace

void MeasureBlockAvx2(const KernelJob& job)
{
    MeasureBlock<Avx2Traits, 2, kAvx2BlockWindows / 4>(job);
}

}  // namespace sorvanel::simd
