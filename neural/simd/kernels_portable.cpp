// The network's kernels in portable C++: eight-lane arrays that compilers
// may vectorise with whatever the target has.
#include <cmath>

#include "neural/simd/kernels_impl.h"

namespace sorvanel::neural::simd {
namespace {

// Supplies the elementwise arithmetic from which MakeKernelSet builds the kernel table, each
// vector operation being a plain loop over kLanes. Values enter a V through Load or Set1, pass
// through the operations as new results, and leave through Store, so no state is shared and no
// call order is needed beyond that. The logarithm and the sigmoid also exist for single floats,
// and their vector forms call these lane by lane, so a value gets the same formula either way.
struct PortableTraits {
    struct V {
        float lane[kLanes];
    };
    static V Set1(float x)
    {
        V r;
        for (float& l : r.lane) l = x;
        return r;
    }
    // Reads exactly kLanes floats, so p must have that many left; no alignment beyond a float's
    // own is needed.
    static V Load(const float* p)
    {
        V r;
        for (int i = 0; i < kLanes; ++i) r.lane[i] = p[i];
        return r;
    }
    static void Store(float* p, const V& v)
    {
        for (int i = 0; i < kLanes; ++i) p[i] = v.lane[i];
    }
    // The product and the sum may be rounded separately or fused, as the compiler chooses, so last
    // bits can differ between builds.
    static V Fma(const V& a, const V& b, const V& c)
    {
        V r;
        for (int i = 0; i < kLanes; ++i) r.lane[i] = a.lane[i] * b.lane[i] + c.lane[i];
        return r;
    }
    static V Add(const V& a, const V& b)
    {
        V r;
        for (int i = 0; i < kLanes; ++i) r.lane[i] = a.lane[i] + b.lane[i];
        return r;
    }
    static V Sub(const V& a, const V& b)
    {
        V r;
        for (int i = 0; i < kLanes; ++i) r.lane[i] = a.lane[i] - b.lane[i];
        return r;
    }
    static V Mul(const V& a, const V& b)
    {
        V r;
        for (int i = 0; i < kLanes; ++i) r.lane[i] = a.lane[i] * b.lane[i];
        return r;
    }
    static V Div(const V& a, const V& b)
    {
        V r;
        for (int i = 0; i < kLanes; ++i) r.lane[i] = a.lane[i] / b.lane[i];
        return r;
    }
    // a where a < b, else b (and a > b for Max): the same choice as
    // std::min(b, a) and std::max(b, a).
    static V Min(const V& a, const V& b)
    {
        V r;
        // A NaN in either operand makes the comparison false and picks b, so operand order
        // matters: (NaN, 3) gives 3, (3, NaN) gives NaN.
        for (int i = 0; i < kLanes; ++i) r.lane[i] = a.lane[i] < b.lane[i] ? a.lane[i] : b.lane[i];
        return r;
    }
    static V Max(const V& a, const V& b)
    {
        V r;
        for (int i = 0; i < kLanes; ++i) r.lane[i] = a.lane[i] > b.lane[i] ? a.lane[i] : b.lane[i];
        return r;
    }
    static V Relu(const V& a)
    {
        V r;
        // A NaN fails the comparison too and becomes 0.
        for (int i = 0; i < kLanes; ++i) r.lane[i] = a.lane[i] > 0.0f ? a.lane[i] : 0.0f;
        return r;
    }
    // x + floor must be above zero: a sum of zero gives minus infinity, a negative one NaN.
    static float LogScaledScalar(float x, float floor, float scale)
    {
        return scale * std::log(x + floor);
    }
    // Extreme inputs saturate: at x = -100 the exponential overflows to infinity and the result is
    // 0, while x = 0 gives 0.5.
    static float SigmoidScalar(float x) { return 1.0f / (1.0f + std::exp(-x)); }
    static V LogScaled(const V& v, float floor, float scale)
    {
        V r;
        for (int i = 0; i < kLanes; ++i) r.lane[i] = LogScaledScalar(v.lane[i], floor, scale);
        return r;
    }
    static V Sigmoid(const V& v)
    {
        V r;
        for (int i = 0; i < kLanes; ++i) r.lane[i] = SigmoidScalar(v.lane[i]);
        return r;
    }
};

}  // namespace

const KernelSet kPortableKernels = MakeKernelSet<PortableTraits>();

}  // namespace sorvanel::neural::simd
