// AVX-512F: eight double lanes, and twice the registers for more chains.
#include <immintrin.h>

#include "spectrum/simd/spectrum_kernel_impl.h"

namespace sorvanel::simd {
namespace {

// The zero-masked conversions with every lane selected: the plain forms
// start from an undefined vector, which some compilers warn about.
inline __m512d Widen(__m256 v)
{
    return _mm512_maskz_cvtps_pd(0xFF, v);
}
inline __m256 Narrow(__m512d v)
{
    return _mm512_maskz_cvtpd_ps(0xFF, v);
}

struct Avx512Traits {
    using D = __m512d;
    static constexpr int kLanes = 8;
    static D Zero() { return _mm512_setzero_pd(); }
    static D Load(const float* p) { return Widen(_mm256_loadu_ps(p)); }
    static D Kernel(const float* p) { return Widen(_mm256_broadcast_ss(p)); }
    static D Step(D a, D c, D x) { return Widen(Narrow(_mm512_fmadd_pd(a, c, x))); }
    static void Store(float* out, D x) { _mm256_storeu_ps(out, Narrow(x)); }
};

}  // namespace

void MeasureBlockAvx512(const KernelJob& job)
{
    MeasureBlock<Avx512Traits, 6, kAvx512BlockWindows / 8>(job);
}

}  // namespace sorvanel::simd
