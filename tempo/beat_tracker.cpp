// Beat tracking in three steps: a tempogram (the envelope's autocorrelation
// in windows of 8 s) gives the tempo over time through a path that changes
// tempo only where the evidence pays for it; a dynamic programme then picks
// the beats that best fit both the envelope and that tempo; the beats'
// accents give the metre.
#include "tempo/beat_tracker.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define SORVANEL_TEMPO_SSE2 1
#endif

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numeric>
#include <utility>

#include "tempo/run_in_parts.h"

namespace sorvanel::tempo {

namespace {

constexpr double kWindowSeconds = 8.0;
constexpr double kWindowHopSeconds = 1.0;
constexpr double kTempoStep = 0.01;  // the tempo grid, in octaves
// What a change of tempo costs in the path, per octave, against a window's
// best score of 1.
constexpr double kChangeCostPerOctave = 3.0;
// How hard the beats keep to the tempo (a beat interval off by 10% costs
// about this times 0.01).
constexpr double kTightness = 200.0;
// How much a tempo's half period (its subdivision) supports it.
constexpr double kHalfWeight = 0.25;

double Median(std::vector<double> v)
{
    if (v.empty()) return 0.0;
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

// The envelope less its moving mean over about a second, floored at 0 and
// scaled to unit deviation: what is left is where sound starts.
std::vector<double> Normalised(const OnsetEnvelope& envelope)
{
    const std::vector<float>& v = envelope.values;
    const std::size_t n = v.size();
    std::vector<double> out(n, 0.0);
    const auto half = static_cast<std::size_t>(envelope.framesPerSecond * 0.5);
    std::vector<double> prefix(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + v[i];
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t lo = i > half ? i - half : 0;
        const std::size_t hi = std::min(n, i + half + 1);
        const double mean = (prefix[hi] - prefix[lo]) / static_cast<double>(hi - lo);
        out[i] = std::max(0.0, v[i] - mean);
    }
    double sum = 0.0;
    double squares = 0.0;
    for (const double x : out) {
        sum += x;
        squares += x * x;
    }
    const double mean = sum / static_cast<double>(n);
    const double deviation =
        std::sqrt(std::max(0.0, squares / static_cast<double>(n) - mean * mean));
    if (deviation <= 1e-9) return {};
    for (double& x : out) x /= deviation;
    return out;
}

// The autocorrelation of e[from, to) at every whole lag below `lags`, as a
// share of the window's energy (0 for a silent window).
void Autocorrelation(const std::vector<double>& e, std::size_t from, std::size_t to,
                     std::vector<double>& out)
{
    double energy = 0.0;
    for (std::size_t i = from; i < to; ++i) energy += e[i] * e[i];
    const double* x = e.data();
    std::size_t lag = 0;
#if defined(SORVANEL_TEMPO_SSE2)
    // Eight lags at a time, two to an SSE register: each sum still adds its
    // products in order of i (SSE rounds lane by lane as one value is
    // rounded), but the eight chains of additions overlap in the processor.
    constexpr std::size_t kGroup = 8;
    for (; lag + kGroup <= out.size(); lag += kGroup) {
        double sums[kGroup] = {};
        // Each lag's first products, before the group's last lag begins.
        for (std::size_t k = 0; k < kGroup; ++k)
            for (std::size_t i = from + lag + k; i < std::min(to, from + lag + kGroup - 1); ++i)
                sums[k] += x[i] * x[i - lag - k];
        // The sums in reverse (lane j of register r the lag lag + 7 - 2r - j),
        // so that each step reads the products' earlier values side by side.
        __m128d r0 = _mm_set_pd(sums[6], sums[7]);
        __m128d r1 = _mm_set_pd(sums[4], sums[5]);
        __m128d r2 = _mm_set_pd(sums[2], sums[3]);
        __m128d r3 = _mm_set_pd(sums[0], sums[1]);
        for (std::size_t i = from + lag + kGroup - 1; i < to; ++i) {
            const __m128d xi = _mm_set1_pd(x[i]);
            const double* back = x + (i - lag - (kGroup - 1));
            r0 = _mm_add_pd(r0, _mm_mul_pd(xi, _mm_loadu_pd(back)));
            r1 = _mm_add_pd(r1, _mm_mul_pd(xi, _mm_loadu_pd(back + 2)));
            r2 = _mm_add_pd(r2, _mm_mul_pd(xi, _mm_loadu_pd(back + 4)));
            r3 = _mm_add_pd(r3, _mm_mul_pd(xi, _mm_loadu_pd(back + 6)));
        }
        double lanes[kGroup];
        _mm_storeu_pd(lanes, r0);
        _mm_storeu_pd(lanes + 2, r1);
        _mm_storeu_pd(lanes + 4, r2);
        _mm_storeu_pd(lanes + 6, r3);
        for (std::size_t k = 0; k < kGroup; ++k)
            out[lag + k] = energy > 0.0 ? lanes[kGroup - 1 - k] / energy : 0.0;
    }
#endif
    for (; lag < out.size(); ++lag) {
        double sum = 0.0;
        for (std::size_t i = from + lag; i < to; ++i) sum += x[i] * x[i - lag];
        out[lag] = energy > 0.0 ? sum / energy : 0.0;
    }
}

// The autocorrelation at a fractional lag, linearly between whole ones.
double Correlation(const std::vector<double>& ac, double lag)
{
    const auto whole = static_cast<std::size_t>(lag);
    if (whole + 1 >= ac.size()) return 0.0;
    const double frac = lag - static_cast<double>(whole);
    return (1.0 - frac) * ac[whole] + frac * ac[whole + 1];
}

// The tempo (beats per minute) at each window's centre: the best path
// through the tempogram.
// `strength` is the mean autocorrelation at the path's tempo above the
// autocorrelation's level: how clear the pulse is.
std::vector<double> TempoPath(const std::vector<double>& e, double fps, const BeatOptions& options,
                              std::vector<std::size_t>& centres, double& strength)
{
    const double lowOctave = std::log2(options.slowestBpm);
    const double highOctave = std::log2(options.fastestBpm);
    const int bins = static_cast<int>((highOctave - lowOctave) / kTempoStep) + 1;
    std::vector<double> bpmOf(static_cast<std::size_t>(bins));
    for (int b = 0; b < bins; ++b) bpmOf[b] = std::exp2(lowOctave + b * kTempoStep);
    // Each tempo's weight by the leaning, the same in every window.
    std::vector<double> leaning(static_cast<std::size_t>(bins));
    for (int b = 0; b < bins; ++b) {
        const double octaves = std::log2(bpmOf[b] / options.preferredBpm);
        leaning[b] = std::exp(-0.5 * octaves * octaves /
                              (options.preferenceOctaves * options.preferenceOctaves));
    }

    const auto window = static_cast<std::size_t>(kWindowSeconds * fps);
    const auto hop = static_cast<std::size_t>(kWindowHopSeconds * fps);
    const std::size_t n = e.size();
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // each window's [from, to)
    for (std::size_t start = 0;; start += hop) {
        const std::size_t from = n > window ? std::min(start, n - window) : 0;
        const std::size_t to = std::min(n, from + window);
        spans.emplace_back(from, to);
        centres.push_back((from + to) / 2);
        if (to >= n) break;
    }
    const std::size_t w = spans.size();
    std::vector<std::vector<double>> scores(w);
    std::vector<std::vector<double>> pulses(w);  // each window's autocorrelation at each tempo
    // Windows [first, last) with every `step`-th: each window is its own, so
    // threads share them without changing a value.
    const auto score = [&](std::size_t first, std::size_t step) {
        // Lags up to twice the slowest beat's.
        std::vector<double> ac(static_cast<std::size_t>(2.0 * 60.0 * fps / options.slowestBpm) + 2);
        for (std::size_t k = first; k < w; k += step) {
            Autocorrelation(e, spans[k].first, spans[k].second, ac);
            std::vector<double> s(static_cast<std::size_t>(bins), 0.0);
            std::vector<double> pulse(static_cast<std::size_t>(bins), 0.0);
            // A pulse stands out of the autocorrelation's level, which even
            // noise has (the envelope is never below 0).
            double level = 0.0;
            for (std::size_t lag = 1; lag < ac.size(); ++lag) level += ac[lag];
            level /= static_cast<double>(ac.size() - 1);
            for (int b = 0; b < bins; ++b) {
                const double lag = 60.0 * fps / bpmOf[b];
                pulse[b] = Correlation(ac, lag) - level;
                // The beat's lag, and its double and half: a pulse is also
                // heard at twice its period, and its subdivision supports it.
                double value = Correlation(ac, lag) + 0.5 * Correlation(ac, 2.0 * lag) +
                               kHalfWeight * Correlation(ac, 0.5 * lag);
                value *= leaning[b];
                s[b] = value;
            }
            const double best = *std::max_element(s.begin(), s.end());
            if (best > 0.0)
                for (double& x : s) x /= best;
            scores[k] = std::move(s);
            pulses[k] = std::move(pulse);
        }
    };
    // A thread for every 15 windows at least: fewer for a short sound.
    const std::size_t parts = std::clamp<std::size_t>(w / 15, 1, std::max(1u, options.threads));
    RunInParts(parts, [&](std::size_t part) { score(part, parts); });

    // Viterbi over the windows: score minus the cost of each change.
    std::vector<std::vector<int>> from(w, std::vector<int>(static_cast<std::size_t>(bins), 0));
    std::vector<double> total = scores[0];
    std::vector<double> next(static_cast<std::size_t>(bins));
    const double stepCost = kChangeCostPerOctave * kTempoStep;
    for (std::size_t t = 1; t < w; ++t) {
        // The cost is linear in the distance: a forward and a backward sweep
        // find each bin's best predecessor.
        std::vector<double> best = total;
        std::vector<int> arg(static_cast<std::size_t>(bins));
        std::iota(arg.begin(), arg.end(), 0);
        for (int b = 1; b < bins; ++b)
            if (best[b - 1] - stepCost > best[b]) {
                best[b] = best[b - 1] - stepCost;
                arg[b] = arg[b - 1];
            }
        for (int b = bins - 2; b >= 0; --b)
            if (best[b + 1] - stepCost > best[b]) {
                best[b] = best[b + 1] - stepCost;
                arg[b] = arg[b + 1];
            }
        for (int b = 0; b < bins; ++b) {
            next[b] = best[b] + scores[t][b];
            from[t][b] = arg[b];
        }
        std::swap(total, next);
    }
    std::vector<double> path(w);
    int b = static_cast<int>(std::max_element(total.begin(), total.end()) - total.begin());
    strength = 0.0;
    for (std::size_t t = w; t-- > 0;) {
        path[t] = bpmOf[b];
        strength += pulses[t][b] / static_cast<double>(w);
        b = from[t][b];
    }
    return path;
}

// The clear starts a minute: the envelope's peaks above its deviation, at
// least 60 ms apart (a start's own ripples count once).
double StartsPerMinute(const std::vector<double>& e, double fps)
{
    constexpr double kClearStart = 1.0;  // the normalised envelope's deviation
    const auto gap = static_cast<std::size_t>(0.06 * fps);
    std::size_t starts = 0;
    std::size_t last = 0;
    for (std::size_t t = 1; t + 1 < e.size(); ++t)
        if (e[t] > kClearStart && e[t] > e[t - 1] && e[t] >= e[t + 1] &&
            (starts == 0 || t - last >= gap)) {
            ++starts;
            last = t;
        }
    return static_cast<double>(starts) * 60.0 * fps / static_cast<double>(e.size());
}

// How evenly spaced the envelope's starts are at about `lag` frames: the
// largest autocorrelation at whole lags within 10% of it, each the mean
// over 8-s windows as a share of the window's energy (0.63 to 0.77 for the
// tests' made-up pulses at that period; below 0.6 for 31 of the evaluation
// sets' 36 pieces, 0.64 to 0.94 for five that move in even eighths).
double Evenness(const std::vector<double>& e, double fps, double lag)
{
    // Smoothed over a frame each side: a start a frame early or late (the
    // frames' rounding of a period) still lines up.
    std::vector<double> smooth(e.size());
    for (std::size_t t = 0; t < e.size(); ++t)
        smooth[t] = 0.5 * e[t] + 0.25 * (t > 0 ? e[t - 1] : 0.0) +
                    0.25 * (t + 1 < e.size() ? e[t + 1] : 0.0);
    const auto window = static_cast<std::size_t>(kWindowSeconds * fps);
    const auto shortest = static_cast<std::size_t>(std::max(1.0, std::floor(0.9 * lag)));
    const auto longest = static_cast<std::size_t>(std::ceil(1.1 * lag));
    double best = 0.0;
    for (std::size_t l = shortest; l <= longest; ++l) {
        double sum = 0.0;
        std::size_t windows = 0;
        for (std::size_t from = 0; from < e.size(); from += window) {
            const std::size_t to = std::min(e.size(), from + window);
            double energy = 0.0;
            double at = 0.0;
            for (std::size_t i = from; i < to; ++i) {
                energy += smooth[i] * smooth[i];
                if (i >= from + l) at += smooth[i] * smooth[i - l];
            }
            if (energy > 0.0) sum += at / energy;
            ++windows;
        }
        best = std::max(best, sum / static_cast<double>(std::max<std::size_t>(1, windows)));
    }
    return best;
}

// The beats by dynamic programming: each frame's best chain of beats ending
// there, a beat's score its envelope and the chain's cost its intervals'
// distance from the local period.
std::vector<std::size_t> DynamicBeats(const std::vector<double>& e,
                                      const std::vector<double>& period)
{
    const std::size_t n = e.size();
    std::vector<double> score(n);
    std::vector<std::ptrdiff_t> back(n, -1);
    // log(d / p) for the intervals d already met at this period: where the
    // tempo holds, the period is the same from frame to frame (three frames
    // in four on the evaluation sets), and so are the logarithms.
    std::vector<double> logOf;
    std::vector<std::size_t> metAt;  // frame + 1 at which logOf[d] was set for this period
    std::size_t periodSince = 0;     // the frame from which the period is the same
    for (std::size_t t = 0; t < n; ++t) {
        const double p = period[t];
        if (t == 0 || p != period[t - 1]) periodSince = t;
        const auto lo = static_cast<std::ptrdiff_t>(static_cast<double>(t) - 2.0 * p);
        const auto hi = static_cast<std::ptrdiff_t>(static_cast<double>(t) - 0.5 * p);
        const auto first = std::max<std::ptrdiff_t>(0, lo);
        const auto longest = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(t) - first);
        if (longest >= logOf.size()) {
            logOf.resize(longest + 1);
            metAt.resize(longest + 1, 0);
        }
        const auto value = [&](std::ptrdiff_t u) {
            const auto d = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(t) - u);
            if (metAt[d] <= periodSince) {
                logOf[d] = std::log(static_cast<double>(d) / p);
                metAt[d] = t + 1;
            }
            const double r = logOf[d];
            return score[static_cast<std::size_t>(u)] - kTightness * r * r;
        };
        // The predecessor a period back scores at least `floor`, so a frame
        // whose score less a lower bound of its cost is below it cannot be
        // the best and needs no logarithm (with z = (x - 1) / (x + 1),
        // |log x| = 2 |atanh z| >= 2 |z| (1 + z^2 / 3), a hundredth off for
        // the rounding): the same choice for far fewer logarithms.
        const auto near = static_cast<std::ptrdiff_t>(t) - std::lround(p);
        const double floor =
            near >= first && near <= hi ? value(near) : -std::numeric_limits<double>::infinity();
        double best = 0.0;
        std::ptrdiff_t arg = -1;
        // With x = d / p, the bound's test multiplied out by 9 (d + p)^6: no
        // division.
        constexpr double kBound = 0.99 * 4.0 * kTightness;
        const auto consider = [&](std::ptrdiff_t u) {
            const double s = value(u);
            if (arg < 0 || s > best) {
                best = s;
                arg = u;
            }
        };
        std::ptrdiff_t u = first;
#if defined(SORVANEL_TEMPO_SSE2)
        // The bound's test two frames at a time (rounded as one at a time
        // is), those that pass it in order.
        const __m128d periods = _mm_set1_pd(p);
        const __m128d floors = _mm_set1_pd(floor);
        const __m128d bounds = _mm_set1_pd(kBound);
        const __m128d three = _mm_set1_pd(3.0);
        const __m128d nine = _mm_set1_pd(9.0);
        for (; u + 1 <= hi; u += 2) {
            const auto d = static_cast<double>(static_cast<std::ptrdiff_t>(t) - u);
            const __m128d ds = _mm_set_pd(d - 1.0, d);
            const __m128d above = _mm_sub_pd(ds, periods);
            const __m128d below = _mm_add_pd(ds, periods);
            const __m128d a2 = _mm_mul_pd(above, above);
            const __m128d b2 = _mm_mul_pd(below, below);
            const __m128d gain = _mm_mul_pd(
                _mm_mul_pd(_mm_mul_pd(_mm_sub_pd(_mm_loadu_pd(&score[static_cast<std::size_t>(u)]),
                                                 floors),
                                      _mm_mul_pd(nine, b2)),
                           b2),
                b2);
            const __m128d series = _mm_add_pd(_mm_mul_pd(three, b2), a2);
            const __m128d cost = _mm_mul_pd(_mm_mul_pd(_mm_mul_pd(bounds, a2), series), series);
            const int pass = _mm_movemask_pd(_mm_cmpnlt_pd(gain, cost));
            if (pass != 0) {
                if ((pass & 1) != 0) consider(u);
                if ((pass & 2) != 0) consider(u + 1);
            }
        }
#endif
        for (; u <= hi; ++u) {
            const auto d = static_cast<double>(static_cast<std::ptrdiff_t>(t) - u);
            const double above = d - p;
            const double below = d + p;
            const double a2 = above * above;
            const double b2 = below * below;
            const double series = 3.0 * b2 + a2;
            if ((score[static_cast<std::size_t>(u)] - floor) * (9.0 * b2) * b2 * b2 <
                kBound * a2 * series * series)
                continue;
            consider(u);
        }
        score[t] = e[t] + (arg >= 0 ? std::max(0.0, best) : 0.0);
        back[t] = arg >= 0 && best > 0.0 ? arg : -1;
    }
    // The chain ends at the best frame within the last period.
    const auto tail = static_cast<std::size_t>(period.back());
    std::size_t end = n - 1;
    for (std::size_t t = n > tail ? n - tail : 0; t < n; ++t)
        if (score[t] > score[end]) end = t;
    std::vector<std::size_t> beats;
    for (auto t = static_cast<std::ptrdiff_t>(end); t >= 0; t = back[static_cast<std::size_t>(t)])
        beats.push_back(static_cast<std::size_t>(t));
    std::reverse(beats.begin(), beats.end());
    return beats;
}

// How much the sound changes at frame t: the band levels' mean over the
// `half` frames after it against that over the `half` before it (a frame
// each side left out, where the start itself is), summed over the bands.
double Change(const OnsetEnvelope& envelope, std::size_t t, std::size_t half)
{
    const std::size_t bands = envelope.bandCount;
    const std::size_t frames = envelope.bandLevels.size() / bands;
    if (t < half + 1 || t + half > frames || half < 2) return 0.0;
    double change = 0.0;
    for (std::size_t b = 0; b < bands; ++b) {
        double before = 0.0;
        double after = 0.0;
        for (std::size_t i = t - half; i + 1 < t; ++i) before += envelope.bandLevels[i * bands + b];
        for (std::size_t i = t + 1; i < t + half; ++i) after += envelope.bandLevels[i * bands + b];
        change += std::abs(after - before);
    }
    return change / static_cast<double>(half - 1);
}

// The chain moved by half a beat when it sits on the off-beats. The chain
// follows the strongest starts, and in music of even eighths the off-beats
// start as strongly as the beats; but chords and bass notes change on the
// beats. So each chain scores its starts' mean strength times the sound's
// mean change across its beats, and the shifted chain wins if it scores
// more.
std::vector<std::size_t> OnTheBeat(const std::vector<double>& e, const OnsetEnvelope& envelope,
                                   const std::vector<double>& period,
                                   std::vector<std::size_t> beats, std::size_t reach)
{
    if (envelope.bandCount == 0 || beats.size() < 4 ||
        envelope.bandLevels.size() != envelope.bandCount * e.size())
        return beats;
    const auto peak = [&](std::size_t t) {
        double m = 0.0;
        for (std::size_t i = t > reach ? t - reach : 0; i <= std::min(e.size() - 1, t + reach); ++i)
            m = std::max(m, e[i]);
        return m;
    };
    std::vector<std::size_t> shifted;
    for (std::size_t k = 0; k + 1 < beats.size(); ++k)
        shifted.push_back((beats[k] + beats[k + 1]) / 2);
    double onStarts = 0.0;
    double offStarts = 0.0;
    double onChange = 0.0;
    double offChange = 0.0;
    for (std::size_t k = 1; k + 1 < beats.size(); ++k) {
        const auto half = static_cast<std::size_t>(period[beats[k]] / 2.0);
        onStarts += peak(beats[k]);
        onChange += Change(envelope, beats[k], half);
        offStarts += peak(shifted[k]);
        offChange += Change(envelope, shifted[k], half);
    }
    if (onStarts * onChange >= offStarts * offChange) return beats;
    // The shifted chain, a beat added at each end where the envelope reaches.
    const auto before = static_cast<std::ptrdiff_t>(shifted.front()) -
                        static_cast<std::ptrdiff_t>(period[shifted.front()]);
    if (before >= 0) shifted.insert(shifted.begin(), static_cast<std::size_t>(before));
    const auto after = shifted.back() + static_cast<std::size_t>(period[shifted.back()]);
    if (after < e.size()) shifted.push_back(after);
    return shifted;
}

// Each beat's strength: the envelope's largest value near it.
std::vector<double> Accents(const std::vector<double>& e, const std::vector<std::size_t>& beats,
                            std::size_t reach)
{
    std::vector<double> a;
    for (const std::size_t b : beats) {
        double m = 0.0;
        for (std::size_t i = b > reach ? b - reach : 0; i <= std::min(e.size() - 1, b + reach); ++i)
            m = std::max(m, e[i]);
        a.push_back(m);
    }
    return a;
}

// The metre where the accents show it: for 2, 3 and 4 beats a bar, how
// much the strongest position of the bar stands out; the clearest wins when
// it stands out enough.
void FindMetre(const std::vector<double>& accents, BeatTrack& track)
{
    constexpr double kClearContrast = 0.25;
    constexpr std::size_t kFewestBars = 4;
    double bestContrast = 0.0;
    for (const int m : {4, 3, 2}) {
        const auto bars = accents.size() / static_cast<std::size_t>(m);
        if (bars < kFewestBars) continue;
        std::vector<double> mean(static_cast<std::size_t>(m), 0.0);
        std::vector<int> count(static_cast<std::size_t>(m), 0);
        for (std::size_t k = 0; k < accents.size(); ++k) {
            mean[k % static_cast<std::size_t>(m)] += accents[k];
            ++count[k % static_cast<std::size_t>(m)];
        }
        double all = 0.0;
        for (int p = 0; p < m; ++p) {
            all += mean[p];
            mean[p] /= std::max(1, count[p]);
        }
        all /= static_cast<double>(accents.size());
        if (all <= 0.0) continue;
        const auto strongest =
            static_cast<int>(std::max_element(mean.begin(), mean.end()) - mean.begin());
        double others = 0.0;
        for (int p = 0; p < m; ++p)
            if (p != strongest) others += mean[p];
        others /= m - 1;
        const double contrast = (mean[strongest] - others) / all;
        // Four beats a bar also shows as two: two wins only by a margin.
        const double needed = m == 2 ? std::max(kClearContrast, bestContrast * 1.3)
                                     : std::max(kClearContrast, bestContrast);
        if (contrast > needed) {
            bestContrast = contrast;
            track.beatsPerBar = m;
            track.firstDownbeat = strongest;
        }
    }
}

}  // namespace

BeatTrack TrackBeats(const OnsetEnvelope& envelope, const BeatOptions& options)
{
    BeatTrack track;
    const double fps = envelope.framesPerSecond;
    if (fps <= 0.0 || static_cast<double>(envelope.values.size()) < 3.0 * fps) return track;
    const std::vector<double> e = Normalised(envelope);
    if (e.empty()) return track;

    BeatOptions leaning = options;
    if (options.startsPerBeat > 0.0) {
        // Starts that come evenly, as a click's do, may be the pulse itself:
        // their count then says nothing of how a beat divides, and the
        // leaning stays at preferredBpm.
        constexpr double kEvenStarts = 0.6;
        const double startsPerMinute = StartsPerMinute(e, fps);
        if (startsPerMinute > 0.0 && Evenness(e, fps, 60.0 * fps / startsPerMinute) < kEvenStarts)
            leaning.preferredBpm =
                std::sqrt(options.preferredBpm * startsPerMinute / options.startsPerBeat);
    }
    std::vector<std::size_t> centres;
    double strength = 0.0;
    const std::vector<double> path = TempoPath(e, fps, leaning, centres, strength);
    // Noise has no pulse: its autocorrelation stands out of its level by
    // 0.04 to 0.07, the music of the evaluation sets by 0.11 to 0.63.
    constexpr double kWeakestPulse = 0.08;
    if (strength < kWeakestPulse) return track;
    std::vector<double> period(e.size());
    std::vector<double> octaves(path.size());  // each window's tempo in octaves
    for (std::size_t w = 0; w < path.size(); ++w) octaves[w] = std::log2(path[w]);
    for (std::size_t t = 0, w = 0; t < e.size(); ++t) {
        while (w + 1 < centres.size() && centres[w + 1] <= t) ++w;
        double bpm = path[w];
        if (w + 1 < centres.size() && t > centres[w]) {
            const double f = static_cast<double>(t - centres[w]) /
                             static_cast<double>(centres[w + 1] - centres[w]);
            bpm = std::exp2((1.0 - f) * octaves[w] + f * octaves[w + 1]);
        }
        period[t] = 60.0 * fps / bpm;
    }

    // A beat's envelope: a little smoothing, so that a start a frame early
    // or late still counts.
    std::vector<double> smooth(e.size());
    for (std::size_t t = 0; t < e.size(); ++t)
        smooth[t] = 0.5 * e[t] + 0.25 * (t > 0 ? e[t - 1] : 0.0) +
                    0.25 * (t + 1 < e.size() ? e[t + 1] : 0.0);
    const auto reach = static_cast<std::size_t>(fps * 0.03);
    std::vector<std::size_t> frames =
        OnTheBeat(e, envelope, period, DynamicBeats(smooth, period), reach);

    // Beats in the silence before the music starts and after it ends are
    // guesses: drop the weak ones at both ends.
    const std::vector<double> accents = Accents(e, frames, reach);
    if (accents.empty()) return track;
    double squares = 0.0;
    for (const double a : accents) squares += a * a;
    const double floor = 0.5 * std::sqrt(squares / static_cast<double>(accents.size()));
    std::size_t first = 0;
    std::size_t last = frames.size();
    while (first < last && accents[first] < floor) ++first;
    while (last > first && accents[last - 1] < floor) --last;
    frames = std::vector<std::size_t>(frames.begin() + static_cast<std::ptrdiff_t>(first),
                                      frames.begin() + static_cast<std::ptrdiff_t>(last));
    const std::vector<double> kept(accents.begin() + static_cast<std::ptrdiff_t>(first),
                                   accents.begin() + static_cast<std::ptrdiff_t>(last));
    if (frames.size() < 2) return track;

    for (const std::size_t f : frames) track.beats.push_back(envelope.SecondsOf(f));
    // Intervals over four beats, so that the frames' rounding of single
    // beats does not bias the median.
    std::vector<double> intervals;
    const std::size_t span = std::min<std::size_t>(4, track.beats.size() - 1);
    for (std::size_t k = span; k < track.beats.size(); ++k)
        intervals.push_back((track.beats[k] - track.beats[k - span]) / static_cast<double>(span));
    const double median = Median(intervals);
    track.medianBpm = median > 0.0 ? 60.0 / median : 0.0;
    FindMetre(kept, track);
    return track;
}

OnsetEnvelope CombineEnvelopes(const OnsetEnvelope& a, const OnsetEnvelope& b)
{
    OnsetEnvelope out = a;
    const auto meanOf = [](const std::vector<float>& v) {
        double s = 0.0;
        for (const float x : v) s += x;
        return v.empty() ? 0.0 : s / static_cast<double>(v.size());
    };
    const double ma = meanOf(a.values);
    const double mb = meanOf(b.values);
    if (ma <= 0.0 || mb <= 0.0 || b.framesPerSecond <= 0.0) return mb > 0.0 && ma <= 0.0 ? b : a;
    for (std::size_t i = 0; i < out.values.size(); ++i) {
        const double at = (a.SecondsOf(i) - b.startSeconds) * b.framesPerSecond;
        double vb = 0.0;
        if (at >= 0.0) {
            const auto j = static_cast<std::size_t>(at);
            const double f = at - static_cast<double>(j);
            if (j + 1 < b.values.size())
                vb = (1.0 - f) * b.values[j] + f * b.values[j + 1];
            else if (j < b.values.size())
                vb = b.values[j];
        }
        out.values[i] = static_cast<float>(a.values[i] / ma + vb / mb);
    }
    return out;
}

BeatTrack TrackBeatsOfReduced(const ReducedSamples& samples, unsigned threads)
{
    // The envelope's containers are the standard library's; a sound too long
    // for memory gives no beats rather than ending the program.
    try {
        BeatOptions options;
        options.threads = threads;
        return TrackBeats(SpectralFluxEnvelope(samples, threads), options);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

BeatTrack TrackBeatsOfFlux(StreamingFlux& flux, unsigned threads)
{
    try {
        BeatOptions options;
        options.threads = threads;
        return TrackBeats(flux.Finish(), options);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

std::optional<BeatTrack> TrackBeatsOfSeekable(
    int sampleRate, std::uint64_t length,
    const std::function<std::unique_ptr<SampleReaderAt>()>& open, unsigned threads)
{
    try {
        std::optional<OnsetEnvelope> envelope =
            SeekingFluxEnvelope(sampleRate, length, open, threads);
        if (!envelope) return std::nullopt;
        BeatOptions options;
        options.threads = threads;
        return TrackBeats(*envelope, options);
    } catch (const std::bad_alloc&) {
        return BeatTrack{};
    }
}

BeatTrack TrackBeatsOfSound(int sampleRate,
                            const std::function<std::size_t(float*, std::size_t)>& read,
                            unsigned threads)
{
    try {
        StreamingFlux flux(sampleRate, threads);
        std::vector<float> chunk(1 << 16);
        for (std::size_t n; (n = read(chunk.data(), chunk.size())) != 0;)
            flux.Push(chunk.data(), n);
        return TrackBeatsOfFlux(flux, threads);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

}  // namespace sorvanel::tempo
