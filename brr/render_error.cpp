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
// of the phase-0 Gaussian: the system is diagonally dominant (b > a + c), so the forward
// sweep of the tridiagonal solve is stable.
static std::vector<double> InverseFilter(const std::vector<double>& y)
{
    const double a = kBrrGaussTable[255] / 2048.0, b = kBrrGaussTable[511] / 2048.0,
                 c = kBrrGaussTable[256] / 2048.0;
    size_t len = y.size();
    std::vector<double> cp(len), dp(len), u(len);
    for (size_t n = 0; n < len; n++) {
        double m = b - (n ? a * cp[n - 1] : 0);
        cp[n] = c / m;
        dp[n] = (y[n] - (n ? a * dp[n - 1] : 0)) / m;
    }
    for (size_t n = len; n-- > 0;) u[n] = dp[n] - (n + 1 < len ? cp[n] * u[n + 1] : 0);
    return u;
}

BrrRenderTarget BrrMakeRenderTarget(const int16_t* want, size_t size, size_t counted,
                                    size_t loopAt)
{
    const bool loops = loopAt < size;
    // A loop is solved over one more pass of its body, so that the ideal stream at the end
    // leads into the loop's start.
    std::vector<double> y(want, want + size);
    if (loops) y.insert(y.end(), want + loopAt, want + size);
    std::vector<double> u = InverseFilter(y);
    BrrRenderTarget rt;
    rt.want.assign(want, want + size);
    rt.ideal.resize(size + 2);
    rt.counts.resize(size + 2, 0);
    for (size_t n = 0; n < size; n++) {
        double v = std::round(u[n]);
        rt.ideal[n] = int(std::min<double>(2 * kBrrSafeHigh, std::max<double>(2 * kBrrSafeLow, v)));
        rt.counts[n] = n >= 1 && n < counted;
    }
    for (size_t e = 0; e < 2; e++) {
        size_t from = loops ? loopAt + e : size;
        rt.want.push_back(from < size ? want[from] : 0);
        rt.ideal[size + e] = from < size ? rt.ideal[from] : 0;
        rt.counts[size + e] = loops && from < size && from >= 1 && from < counted;
    }
    return rt;
}
