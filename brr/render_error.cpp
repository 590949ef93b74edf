// render_error.cpp - the rendered error of a whole stream at pitch 1000h and the target that
// the Gaussian-aware search measures partial paths against.
#include "brr/render_error.h"

#include <algorithm>
#include <cmath>

int64_t BrrRenderedError(const int16_t* x, size_t size, const int16_t* want, size_t count,
                         size_t heard)
{
    auto at = [&](size_t i) { return i < size ? int(x[i]) : 0; };
    int64_t err = 0;
    for (size_t n = 0; n < count; n++) {
        if (n >= 1 && n < heard) {
            err += BrrRenderedSquare(want[n], at(n - 1), at(n), at(n + 1));
        } else {
            err += int64_t(want[n]) * want[n];
        }
    }
    return err;
}

// The stream u with a u[n-1] + b u[n] + c u[n+1] = y[n] (u[-1] = u[len] = 0), the weights
// of the phase-0 Gaussian, for n < len, rounded and clamped into ideal[0..size): the system
// is diagonally dominant (b > a + c), so the forward sweep of the tridiagonal solve is
// stable. Its ratios c' depend on n alone and settle on a fixed value within a few dozen
// steps: they are kept until they do, and the forward sweep's values d' one per sample.
template <typename Y>
static void InverseFilter(Y y, size_t len, size_t size, std::vector<int16_t>& ideal)
{
    const double a = kBrrGaussTable[255] / 2048.0, b = kBrrGaussTable[511] / 2048.0,
                 c = kBrrGaussTable[256] / 2048.0;
    std::vector<double> cp, dp(len);
    auto ratio = [&](size_t n) { return n < cp.size() ? cp[n] : cp.back(); };
    bool settled = false;
    for (size_t n = 0; n < len; n++) {
        const double m = b - (n ? a * ratio(n - 1) : 0);
        if (!settled) {
            cp.push_back(c / m);
            settled = cp.size() >= 2 && cp[n] == cp[n - 1];
        }
        dp[n] = (y(n) - (n ? a * dp[n - 1] : 0)) / m;
    }
    double next = 0;
    for (size_t n = len; n-- > 0;) {
        const double u = dp[n] - (n + 1 < len ? ratio(n) * next : 0);
        next = u;
        if (n >= size) continue;
        const double v = std::round(u);
        ideal[n] = int16_t(std::min<double>(2 * kBrrSafeHigh, std::max<double>(2 * kBrrSafeLow, v)));
    }
}

BrrRenderTarget BrrMakeRenderTarget(const int16_t* want, size_t size, size_t counted,
                                    size_t loopAt)
{
    BrrRenderTarget rt;
    rt.wanted = want;
    rt.size = size;
    rt.counted = counted;
    rt.loops = loopAt < size;
    rt.loopAt = rt.loops ? loopAt : size;
    for (size_t e = 0; e < 2; e++) {
        const size_t from = rt.loopAt + e;
        rt.past[e] = rt.loops && from < size ? want[from] : 0;
    }
    // A loop is solved over one more pass of its body, so that the ideal stream at the end
    // leads into the loop's start.
    const size_t body = size - rt.loopAt;
    const size_t len = size + (rt.loops ? body : 0);
    rt.ideal.assign(size + 2, 0);
    InverseFilter([&](size_t n) { return double(n < size ? want[n] : want[rt.loopAt + (n - size)]); },
                  len, size, rt.ideal);
    for (size_t e = 0; e < 2; e++) {
        const size_t from = rt.loopAt + e;
        rt.ideal[size + e] = rt.loops && from < size ? rt.ideal[from] : 0;
    }
    return rt;
}
