#pragma once

// Registered PSNR: how close an image (a stack, a single frame) comes to a known truth once
// the differences that do not matter are taken out — where it lies (a translation: a
// whole-pixel search, then quadratic fits to a few hundredths of a pixel) and its
// brightness scale (the least-squares gain and offset that map it onto the truth). Only the
// planet counts: the candidate's pixels where the truth is above 5 % of its maximum. PSNR
// is in dB with the truth's maximum as peak.
//
// The candidate may be smaller than the truth (a stack cut out around the planet) and may
// be scaled (a drizzled stack): its centre pixel is placed on (centreX, centreY) of the
// truth — by default the truth's centre, which is where synthetic scenes put the planet —
// and the search looks up to maxShift truth pixels around that placement.
//
// It is the noise-free truth that is resampled (Catmull-Rom), never the candidate: resampling
// the candidate between pixels would average part of its noise away and let a noisy image
// score up to 6 dB better at half-pixel shifts than at whole ones.

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace orvanta::testing {

struct Plane {
    int width = 0;
    int height = 0;
    std::vector<double> v;  // row-major

    [[nodiscard]] double at(int x, int y) const {
        return v[static_cast<std::size_t>(y) * width + x];
    }
};

struct CompareOptions {
    int maxShift = 8;  // truth pixels either way
    // The truth position of the candidate's centre before the search; NaN: the truth's.
    double centreX = std::numeric_limits<double>::quiet_NaN();
    double centreY = std::numeric_limits<double>::quiet_NaN();
    double scale = 1.0;  // candidate pixels per truth pixel (1.5 for a 1.5× drizzle)
    double maskFraction = 0.05;
};

struct Registration {
    // Where the candidate shows the truth relative to its nominal placement: with scale 1
    // and equal sizes, candidate(p) = truth(p − shift).
    double shiftX = 0.0;
    double shiftY = 0.0;
    double gain = 1.0;  // truth ≈ gain · candidate + offset
    double offset = 0.0;
    double rmse = 0.0;
    double psnr = std::numeric_limits<double>::quiet_NaN();  // NaN when nothing overlaps
    long pixels = 0;                                         // compared
};

namespace detail {

// Catmull-Rom weights of the four samples around a position t (0..1) past the second.
inline void cubicWeights(double t, double w[4]) {
    const double t2 = t * t;
    const double t3 = t2 * t;
    w[0] = -0.5 * t3 + t2 - 0.5 * t;
    w[1] = 1.5 * t3 - 2.5 * t2 + 1.0;
    w[2] = -1.5 * t3 + 2.0 * t2 + 0.5 * t;
    w[3] = 0.5 * t3 - 0.5 * t2;
}

// The truth at (x, y), which must lie inside it; edges repeat.
inline double sampleTruth(const Plane& truth, double x, double y) {
    const double fx = std::floor(x);
    const double fy = std::floor(y);
    const int x0 = static_cast<int>(fx);
    const int y0 = static_cast<int>(fy);
    if (x == fx && y == fy) return truth.at(x0, y0);
    double wx[4], wy[4];
    cubicWeights(x - fx, wx);
    cubicWeights(y - fy, wy);
    double sum = 0.0;
    for (int j = 0; j < 4; ++j) {
        const int yy = std::clamp(y0 - 1 + j, 0, truth.height - 1);
        double across = 0.0;
        for (int i = 0; i < 4; ++i)
            across += wx[i] * truth.at(std::clamp(x0 - 1 + i, 0, truth.width - 1), yy);
        sum += wy[j] * across;
    }
    return sum;
}

struct CompareSetup {
    const Plane* candidate = nullptr;
    const Plane* truth = nullptr;
    double threshold = 0.0;  // truth values above it count
    double candidateMean = 0.0, truthMean = 0.0;
    double centreX = 0.0, centreY = 0.0;  // the nominal truth position of the candidate centre
    double candidateCentreX = 0.0, candidateCentreY = 0.0;
    double scale = 1.0;

    [[nodiscard]] double truthX(int x, double shift) const {
        return centreX + (x - candidateCentreX) / scale - shift;
    }
    [[nodiscard]] double truthY(int y, double shift) const {
        return centreY + (y - candidateCentreY) / scale - shift;
    }
};

// Sums for the least-squares fit of the truth by gain · candidate + offset, of values less
// their means so that the variances stay exact in double precision.
struct FitSums {
    double n = 0, sc = 0, st = 0, scc = 0, stt = 0, sct = 0;

    void add(double c, double t) {
        n += 1;
        sc += c;
        st += t;
        scc += c * c;
        stt += t * t;
        sct += c * t;
    }
    // Mean squared residual after the fit; +inf when fewer than 16 pixels count.
    [[nodiscard]] double mse(const CompareSetup& s, Registration* result = nullptr) const {
        if (n < 16) return std::numeric_limits<double>::infinity();
        const double varC = scc - sc * sc / n;
        const double cov = sct - sc * st / n;
        const double gain = varC > 0 ? cov / varC : 0.0;
        if (result != nullptr) {
            result->gain = gain;
            result->offset = s.truthMean + st / n - gain * (s.candidateMean + sc / n);
            result->pixels = static_cast<long>(n);
        }
        return std::max(0.0, stt - st * st / n - gain * cov) / n;
    }
};

// The coarse measure at a whole-pixel shift: every `step`-th row and column, the truth's
// nearest sample.
inline double coarseResidual(const CompareSetup& s, int sx, int sy, int step) {
    const Plane& c = *s.candidate;
    const Plane& t = *s.truth;
    std::vector<int> columns;  // the truth column of every sampled candidate column, or −1
    for (int x = 0; x < c.width; x += step) {
        const long tx = std::lround(s.truthX(x, sx));
        columns.push_back(tx >= 0 && tx < t.width ? static_cast<int>(tx) : -1);
    }
    FitSums sums;
    for (int y = 0; y < c.height; y += step) {
        const long ty = std::lround(s.truthY(y, sy));
        if (ty < 0 || ty >= t.height) continue;
        for (std::size_t k = 0; k < columns.size(); ++k) {
            if (columns[k] < 0) continue;
            const double tv = t.at(columns[k], static_cast<int>(ty));
            if (tv > s.threshold)
                sums.add(c.at(static_cast<int>(k) * step, y) - s.candidateMean, tv - s.truthMean);
        }
    }
    return sums.mse(s);
}

// The fine measure at shift (sx, sy) over a fixed set of candidate pixels, so that it
// changes smoothly with the shift.
inline double fineResidual(const CompareSetup& s, const std::vector<int>& pixels, double sx,
                           double sy, Registration* result = nullptr) {
    const Plane& c = *s.candidate;
    const Plane& t = *s.truth;
    FitSums sums;
    for (int i : pixels) {
        const int x = i % c.width;
        const int y = i / c.width;
        const double tx = std::clamp(s.truthX(x, sx), 0.0, t.width - 1.0);
        const double ty = std::clamp(s.truthY(y, sy), 0.0, t.height - 1.0);
        sums.add(c.v[static_cast<std::size_t>(i)] - s.candidateMean,
                 sampleTruth(t, tx, ty) - s.truthMean);
    }
    return sums.mse(s, result);
}

}  // namespace detail

/// Registers `candidate` on `truth` (see the top of this file) and measures the match.
inline Registration registerToTruth(const Plane& candidate, const Plane& truth,
                                    const CompareOptions& options = {}) {
    Registration best;
    if (candidate.v.empty() || truth.v.empty()) return best;
    detail::CompareSetup s;
    s.candidate = &candidate;
    s.truth = &truth;
    s.scale = options.scale;
    s.centreX = std::isnan(options.centreX) ? (truth.width - 1) / 2.0 : options.centreX;
    s.centreY = std::isnan(options.centreY) ? (truth.height - 1) / 2.0 : options.centreY;
    s.candidateCentreX = (candidate.width - 1) / 2.0;
    s.candidateCentreY = (candidate.height - 1) / 2.0;
    const double peak = *std::max_element(truth.v.begin(), truth.v.end());
    s.threshold = options.maskFraction * peak;
    double sum = 0.0;
    for (double v : truth.v) sum += v;
    s.truthMean = sum / static_cast<double>(truth.v.size());
    sum = 0.0;
    for (double v : candidate.v) sum += v;
    s.candidateMean = sum / static_cast<double>(candidate.v.size());

    // Whole pixels, on about 20000 of the candidate's pixels.
    const int step = std::max(1, static_cast<int>(std::sqrt(candidate.v.size() / 20000.0)));
    int bx = 0, by = 0;
    double bestMse = std::numeric_limits<double>::infinity();
    for (int dy = -options.maxShift; dy <= options.maxShift; ++dy) {
        for (int dx = -options.maxShift; dx <= options.maxShift; ++dx) {
            const double mse = detail::coarseResidual(s, dx, dy, step);
            if (mse < bestMse) {
                bestMse = mse;
                bx = dx;
                by = dy;
            }
        }
    }
    if (!std::isfinite(bestMse)) return best;

    // The pixels that count from here on: inside the truth's disc at that shift.
    std::vector<int> pixels;
    for (int y = 0; y < candidate.height; ++y) {
        const double ty = s.truthY(y, by);
        if (ty < 0.0 || ty > truth.height - 1.0) continue;
        for (int x = 0; x < candidate.width; ++x) {
            const double tx = s.truthX(x, bx);
            if (tx < 0.0 || tx > truth.width - 1.0) continue;
            if (detail::sampleTruth(truth, tx, ty) > s.threshold)
                pixels.push_back(y * candidate.width + x);
        }
    }

    // Sub-pixel: a quadratic fitted to a 3 × 3 grid of shifts, spaced 1, 1/4 and 1/16.
    double cx = bx, cy = by;
    for (const double h : {1.0, 0.25, 0.0625}) {
        double e[3][3];
        double lowest = std::numeric_limits<double>::infinity();
        int li = 0, lj = 0;
        for (int j = -1; j <= 1; ++j) {
            for (int i = -1; i <= 1; ++i) {
                e[j + 1][i + 1] = detail::fineResidual(s, pixels, cx + i * h, cy + j * h);
                if (e[j + 1][i + 1] < lowest) {
                    lowest = e[j + 1][i + 1];
                    li = i;
                    lj = j;
                }
            }
        }
        if (!std::isfinite(lowest)) return best;
        double sxp = 0, sxm = 0, sx0 = 0, syp = 0, sym = 0, sy0 = 0;
        for (int k = 0; k < 3; ++k) {
            sxm += e[k][0];
            sx0 += e[k][1];
            sxp += e[k][2];
            sym += e[0][k];
            sy0 += e[1][k];
            syp += e[2][k];
        }
        const double b = (sxp - sxm) / 6.0;
        const double c = (syp - sym) / 6.0;
        const double d = (sxp + sxm - 2.0 * sx0) / 6.0;
        const double f = (syp + sym - 2.0 * sy0) / 6.0;
        const double g = (e[2][2] - e[2][0] - e[0][2] + e[0][0]) / 4.0;
        const double det = 4.0 * d * f - g * g;
        double ox = li, oy = lj;
        if (d > 0 && det > 0) {
            const double fx = (-2.0 * f * b + g * c) / det;
            const double fy = (-2.0 * d * c + g * b) / det;
            if (std::abs(fx) <= 1.5 && std::abs(fy) <= 1.5) {
                ox = fx;
                oy = fy;
            }
        }
        cx += ox * h;
        cy += oy * h;
    }
    bestMse = detail::fineResidual(s, pixels, cx, cy, &best);
    best.shiftX = cx;
    best.shiftY = cy;
    best.rmse = std::sqrt(bestMse);
    best.psnr = bestMse > 0 ? 10.0 * std::log10(peak * peak / bestMse)
                            : std::numeric_limits<double>::infinity();
    return best;
}

/// Structural similarity (Wang et al.: 11 × 11 Gaussian windows of sigma 1.5, constants
/// 0.01 and 0.03 of the truth's peak) of `candidate`, mapped by the registration's gain and
/// offset, against the truth resampled where the registration places the candidate; the
/// mean over the candidate's pixels inside the truth's disc. NaN when nothing overlaps.
inline double registeredSsim(const Plane& candidate, const Plane& truth,
                             const Registration& registration, const CompareOptions& options = {}) {
    if (candidate.v.empty() || truth.v.empty() || std::isnan(registration.psnr))
        return std::numeric_limits<double>::quiet_NaN();
    const double centreX = std::isnan(options.centreX) ? (truth.width - 1) / 2.0 : options.centreX;
    const double centreY = std::isnan(options.centreY) ? (truth.height - 1) / 2.0 : options.centreY;
    const int w = candidate.width;
    const int h = candidate.height;
    const double peak = *std::max_element(truth.v.begin(), truth.v.end());
    // Both images on the truth's scale, pixel for pixel; outside the truth: none.
    std::vector<double> a(candidate.v.size()), b(candidate.v.size());
    std::vector<char> inside(candidate.v.size(), 0);
    for (int y = 0; y < h; ++y) {
        const double ty = centreY + (y - (h - 1) / 2.0) / options.scale - registration.shiftY;
        for (int x = 0; x < w; ++x) {
            const double tx = centreX + (x - (w - 1) / 2.0) / options.scale - registration.shiftX;
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            a[i] = registration.gain * candidate.v[i] + registration.offset;
            if (tx < 0.0 || ty < 0.0 || tx > truth.width - 1.0 || ty > truth.height - 1.0) continue;
            b[i] = detail::sampleTruth(truth, tx, ty);
            inside[i] = b[i] > options.maskFraction * peak ? 1 : 0;
        }
    }
    // Separable Gaussian means of a, b, a², b², ab.
    constexpr int kRadius = 5;
    double kernel[2 * kRadius + 1];
    double total = 0.0;
    for (int k = -kRadius; k <= kRadius; ++k) {
        kernel[k + kRadius] = std::exp(-k * k / (2.0 * 1.5 * 1.5));
        total += kernel[k + kRadius];
    }
    for (double& k : kernel) k /= total;
    auto blur = [&](const std::vector<double>& in) {
        std::vector<double> across(in.size()), out(in.size());
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                double sum = 0.0;
                for (int k = -kRadius; k <= kRadius; ++k)
                    sum += kernel[k + kRadius] *
                           in[static_cast<std::size_t>(y) * w + std::clamp(x + k, 0, w - 1)];
                across[static_cast<std::size_t>(y) * w + x] = sum;
            }
        }
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                double sum = 0.0;
                for (int k = -kRadius; k <= kRadius; ++k)
                    sum += kernel[k + kRadius] *
                           across[static_cast<std::size_t>(std::clamp(y + k, 0, h - 1)) * w + x];
                out[static_cast<std::size_t>(y) * w + x] = sum;
            }
        }
        return out;
    };
    std::vector<double> aa(a.size()), bb(a.size()), ab(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        aa[i] = a[i] * a[i];
        bb[i] = b[i] * b[i];
        ab[i] = a[i] * b[i];
    }
    const std::vector<double> ma = blur(a), mb = blur(b), maa = blur(aa), mbb = blur(bb),
                              mab = blur(ab);
    const double c1 = (0.01 * peak) * (0.01 * peak);
    const double c2 = (0.03 * peak) * (0.03 * peak);
    double sum = 0.0;
    long counted = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!inside[i]) continue;
        const double va = maa[i] - ma[i] * ma[i];
        const double vb = mbb[i] - mb[i] * mb[i];
        const double cov = mab[i] - ma[i] * mb[i];
        sum += (2.0 * ma[i] * mb[i] + c1) * (2.0 * cov + c2) /
               ((ma[i] * ma[i] + mb[i] * mb[i] + c1) * (va + vb + c2));
        ++counted;
    }
    return counted > 0 ? sum / counted : std::numeric_limits<double>::quiet_NaN();
}

/// PSNR in dB of `candidate` against `truth` after registration (see the top of this file).
inline double registeredPsnr(const Plane& candidate, const Plane& truth,
                             const CompareOptions& options) {
    return registerToTruth(candidate, truth, options).psnr;
}

/// The same for a candidate centred on the truth's centre, searched ±`maxShift` pixels.
inline double registeredPsnr(const Plane& candidate, const Plane& truth, int maxShift) {
    CompareOptions options;
    options.maxShift = maxShift;
    return registerToTruth(candidate, truth, options).psnr;
}

}  // namespace orvanta::testing
