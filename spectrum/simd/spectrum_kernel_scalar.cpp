// The portable kernel: plain double arithmetic, several windows and notes at
// once so that their chains of additions overlap.
#include "spectrum/simd/spectrum_kernel_impl.h"

namespace sorvanel::simd {
namespace {

struct ScalarTraits {
    using D = double;
    static constexpr int kLanes = 1;
    static D Zero() { return 0.0; }
    static D Load(const float* p) { return static_cast<double>(*p); }
    static D Kernel(const float* p) { return static_cast<double>(*p); }
    static D Step(D a, D c, D x) { return static_cast<double>(static_cast<float>(a * c + x)); }
    static void Store(float* out, D x) { *out = static_cast<float>(x); }
};

}  // namespace

void MeasureBlockScalar(const KernelJob& job)
{
    MeasureBlock<ScalarTraits, 2, kScalarBlockWindows>(job);
}

}  // namespace sorvanel::simd
