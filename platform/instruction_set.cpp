// The processor's vector instruction sets, detected once, and the level a
// request for one runs at.
#include "platform/instruction_set.h"

#if defined(SORVANEL_SIMD_X86) && defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

namespace sorvanel {

namespace {

#if defined(SORVANEL_SIMD_X86)
struct CpuFeatures {
    bool sse2 = false;
    bool avx2 = false;  // with FMA, and the operating system saving the registers
    bool avx512 = false;
};

// Each level is reported only if the ones below it hold as well: avx512 requires avx2, which in
// turn requires FMA.
CpuFeatures DetectCpu()
{
    CpuFeatures f;
#if defined(_MSC_VER) && !defined(__clang__)
    int info[4] = {};
    __cpuid(info, 0);
    const int maxLeaf = info[0];
    if (maxLeaf < 1) return f;
    __cpuid(info, 1);
    f.sse2 = (info[3] & (1 << 26)) != 0;
    const bool osSaves = (info[2] & (1 << 27)) != 0;
    const bool avx = (info[2] & (1 << 28)) != 0;
    const bool fma = (info[2] & (1 << 12)) != 0;
    // This return must precede _xgetbv, which faults when the system has not enabled it, and the
    // query of leaf 7, which needs maxLeaf to reach it. SSE2 keeps the answer found above.
    if (!osSaves || !avx || maxLeaf < 7) return f;
    const unsigned long long xcr0 = _xgetbv(0);
    __cpuidex(info, 7, 0);
    // The processor's feature bits are not enough: xcr0 must also show that the system saves the
    // wider registers. The mask for AVX-512 contains the one for AVX2.
    f.avx2 = fma && (xcr0 & 0x6) == 0x6 && (info[1] & (1 << 5)) != 0;
    f.avx512 = f.avx2 && (xcr0 & 0xE6) == 0xE6 && (info[1] & (1 << 16)) != 0;
#else
    __builtin_cpu_init();
    f.sse2 = __builtin_cpu_supports("sse2");
    f.avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    f.avx512 = f.avx2 && __builtin_cpu_supports("avx512f");
#endif
    return f;
}

const CpuFeatures& Cpu()
{
    // A function-local static is initialised once, even when several threads make the first call
    // together.
    static const CpuFeatures features = DetectCpu();
    return features;
}
#endif

}  // namespace

bool SimdLevelAvailable(SimdLevel level)
{
    switch (level) {
        case SimdLevel::Best:
        case SimdLevel::Scalar:
            return true;
#if defined(SORVANEL_SIMD_X86)
        case SimdLevel::Sse2:
            return Cpu().sse2;
        case SimdLevel::Avx2:
            return Cpu().avx2;
        case SimdLevel::Avx512:
            return Cpu().avx512;
#endif
        // Without SORVANEL_SIMD_X86 the vector levels have no case of their own and end here, so
        // such a build runs scalar code.
        default:
            return false;
    }
}

SimdLevel WidestSimdLevel()
{
    return ResolveSimdLevel(SimdLevel::Avx512);
}

SimdLevel ResolveSimdLevel(SimdLevel requested)
{
    static constexpr SimdLevel kDescending[] = {SimdLevel::Avx512, SimdLevel::Avx2, SimdLevel::Sse2,
                                                SimdLevel::Scalar};
    // Levels wider than the request are skipped until the loop meets it; Best accepts from the
    // top. With only SSE2 present, a request for Avx2 passes over Avx512, finds Avx2 unavailable
    // and returns Sse2.
    bool below = requested == SimdLevel::Best;
    for (SimdLevel level : kDescending) {
        if (level == requested) below = true;
        if (below && SimdLevelAvailable(level)) return level;
    }
    // Scalar is always available and last in the list, so only a value outside the enumeration
    // gets here.
    return SimdLevel::Scalar;
}

const char* SimdLevelName(SimdLevel level)
{
    switch (level) {
        case SimdLevel::Scalar:
            return "scalar";
        case SimdLevel::Sse2:
            return "sse2";
        case SimdLevel::Avx2:
            return "avx2";
        case SimdLevel::Avx512:
            return "avx512";
        default:
            return "best";
    }
}

std::vector<SimdLevel> AvailableSimdLevels()
{
    std::vector<SimdLevel> levels;
    for (SimdLevel level : {SimdLevel::Scalar, SimdLevel::Sse2, SimdLevel::Avx2, SimdLevel::Avx512})
        if (SimdLevelAvailable(level)) levels.push_back(level);
    return levels;
}

}  // namespace sorvanel
