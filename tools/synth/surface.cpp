#include "synth/surface.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "synth/random.h"

namespace orvanta::synth {
namespace {

constexpr double kPi = std::numbers::pi;

// Streams of the scene seed beside the scene's own (1 to 3).
constexpr std::uint64_t kTerrainStream = 4;  // one item per noise octave
constexpr std::uint64_t kCraterStream = 5;   // one item per crater cell
constexpr std::uint64_t kLineStream = 6;     // one item per rille and ridge cell

// Craters and lines are drawn per cell of a fixed grid in frame positions, so that what
// lies at a place does not depend on the window that asks for it.
constexpr double kCraterCell = 64.0;
constexpr int kCraterCandidates = 8;
constexpr double kCraterDiameterMin = 3.0;
constexpr double kCraterDiameterMax = 60.0;
constexpr double kCraterReach = 2.5;  // ejecta radius over crater radius
constexpr double kLineCell = 256.0;
constexpr double kLineReach = 450.0;  // the farthest a line gets from its cell

constexpr double kSunElevation = 25.0 * kPi / 180.0;
constexpr double kAmbient = 0.12;  // of the direct light, so that shadows keep some detail
// Shadows are cast from this far left of the window: the deepest crater (13 px) casts one
// of about 28 px.
constexpr int kShadowRunIn = 64;

// The terrain is built on this grid: sample (i, j) lies at frame position (x(i), y(j)).
struct Grid {
    int originX = 0;
    int originY = 0;
    int width = 0;
    int height = 0;

    [[nodiscard]] double x(int i) const { return originX + 0.5 * i - 0.25; }
    [[nodiscard]] double y(int j) const { return originY + 0.5 * j - 0.25; }
    // The samples within frame positions low..high, clamped to the grid; empty when
    // low..high misses it.
    [[nodiscard]] std::array<int, 2> columns(double low, double high) const {
        return {std::max(0, static_cast<int>(std::ceil(2.0 * (low - originX) + 0.5))),
                std::min(width - 1, static_cast<int>(std::floor(2.0 * (high - originX) + 0.5)))};
    }
    [[nodiscard]] std::array<int, 2> rows(double low, double high) const {
        return {std::max(0, static_cast<int>(std::ceil(2.0 * (low - originY) + 0.5))),
                std::min(height - 1, static_cast<int>(std::floor(2.0 * (high - originY) + 0.5)))};
    }
    [[nodiscard]] std::size_t at(int i, int j) const {
        return static_cast<std::size_t>(j) * width + i;
    }
};

// One octave of value noise: random values on a square lattice of the given wavelength,
// interpolated with a C2 fade.
struct Octave {
    std::uint64_t key = 0;
    double wavelength = 1.0;  // frame pixels
    double amplitude = 1.0;
    double offsetU = 0.0;  // so that octaves share no lattice lines
    double offsetV = 0.0;
};

Octave octave(std::uint64_t seed, std::uint64_t id, double wavelength, double amplitude) {
    Octave o;
    o.key = streamSeed(seed, kTerrainStream, id);
    o.wavelength = wavelength;
    o.amplitude = amplitude;
    o.offsetU = static_cast<double>(o.key >> 44) * 0x1.0p-20 * 97.0;
    o.offsetV = static_cast<double>(o.key & 0xFFFFF) * 0x1.0p-20 * 89.0;
    return o;
}

double latticeValue(std::uint64_t key, std::int64_t iu, std::int64_t iv) {
    const std::uint64_t h =
        mixBits(key + mixBits(static_cast<std::uint64_t>(iu) * 0x9E3779B97F4A7C15ull ^
                              static_cast<std::uint64_t>(iv)));
    return static_cast<double>(h >> 11) * 0x1.0p-52 - 1.0;
}

double fade(double t) {
    return t * t * t * (t * (6.0 * t - 15.0) + 10.0);
}

double smoothstep(double low, double high, double x) {
    const double t = std::clamp((x - low) / (high - low), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

double noiseAt(const Octave& o, double x, double y) {
    const double u = x / o.wavelength + o.offsetU;
    const double v = y / o.wavelength + o.offsetV;
    const double fu = std::floor(u);
    const double fv = std::floor(v);
    const auto iu = static_cast<std::int64_t>(fu);
    const auto iv = static_cast<std::int64_t>(fv);
    const double wu = fade(u - fu);
    const double wv = fade(v - fv);
    const double a = latticeValue(o.key, iu, iv);
    const double b = latticeValue(o.key, iu + 1, iv);
    const double c = latticeValue(o.key, iu, iv + 1);
    const double d = latticeValue(o.key, iu + 1, iv + 1);
    const double top = a + wu * (b - a);
    const double bottom = c + wu * (d - c);
    return o.amplitude * (top + wv * (bottom - top));
}

// Adds octave `o` over the whole grid: the same values as noiseAt, with the lattice of a
// row computed once rather than four times a sample.
void addNoise(std::vector<float>& field, const Grid& g, const Octave& o) {
    std::vector<std::int64_t> iu(static_cast<std::size_t>(g.width));
    std::vector<double> wu(iu.size());
    for (int i = 0; i < g.width; ++i) {
        const double u = g.x(i) / o.wavelength + o.offsetU;
        const double fu = std::floor(u);
        iu[static_cast<std::size_t>(i)] = static_cast<std::int64_t>(fu);
        wu[static_cast<std::size_t>(i)] = fade(u - fu);
    }
    const std::int64_t first = iu.front();
    const auto count = static_cast<std::size_t>(iu.back() - first + 2);
    std::vector<double> row0(count), row1(count);
    std::int64_t cached = std::numeric_limits<std::int64_t>::min();
    for (int j = 0; j < g.height; ++j) {
        const double v = g.y(j) / o.wavelength + o.offsetV;
        const double fv = std::floor(v);
        const auto iv = static_cast<std::int64_t>(fv);
        const double wv = fade(v - fv);
        if (iv != cached) {
            for (std::size_t k = 0; k < count; ++k) {
                row0[k] = latticeValue(o.key, first + static_cast<std::int64_t>(k), iv);
                row1[k] = latticeValue(o.key, first + static_cast<std::int64_t>(k), iv + 1);
            }
            cached = iv;
        }
        float* out = field.data() + g.at(0, j);
        for (std::size_t i = 0; i < iu.size(); ++i) {
            const auto k = static_cast<std::size_t>(iu[i] - first);
            const double top = row0[k] + wu[i] * (row0[k + 1] - row0[k]);
            const double bottom = row1[k] + wu[i] * (row1[k + 1] - row1[k]);
            out[i] += static_cast<float>(o.amplitude * (top + wv * (bottom - top)));
        }
    }
}

// Where the maria are: smoothed low-frequency noise, about 40 % of the ground.
struct Maria {
    std::array<Octave, 5> octaves;

    // The finer octaves make the shores ragged.
    explicit Maria(std::uint64_t seed)
        : octaves{octave(seed, 0, 560.0, 1.0), octave(seed, 1, 270.0, 0.5),
                  octave(seed, 2, 130.0, 0.25), octave(seed, 3, 61.0, 0.12),
                  octave(seed, 4, 29.0, 0.06)} {}

    static double share(double noise) { return smoothstep(0.06, 0.16, noise); }

    [[nodiscard]] double at(double x, double y) const {
        double n = 0.0;
        for (const Octave& o : octaves) n += noiseAt(o, x, y);
        return share(n);
    }
};

struct Crater {
    double x = 0.0;
    double y = 0.0;
    double radius = 0.0;
    double depth = 0.0;  // of the floor below the rim
    double rim = 0.0;    // rim height above the surroundings
    double fresh = 0.0;  // 0 worn down .. 1 fresh, with bright ejecta
    bool flatFloor = false;
    bool centralPeak = false;
};

// A power law as on real cratered ground: each halving of the diameter brings four times
// as many craters.
Crater makeCrater(Random& random, int cellX, int cellY) {
    Crater c;
    c.x = (cellX + random.uniform()) * kCraterCell;
    c.y = (cellY + random.uniform()) * kCraterCell;
    const double a = 1.0 / (kCraterDiameterMin * kCraterDiameterMin);
    const double b = 1.0 / (kCraterDiameterMax * kCraterDiameterMax);
    const double diameter = 1.0 / std::sqrt(a - random.uniform() * (a - b));
    c.fresh = random.uniform();
    c.radius = diameter / 2.0;
    c.flatFloor = diameter > 24.0;
    c.centralPeak = diameter > 40.0;
    const double wear = 0.5 + 0.5 * c.fresh;
    c.depth = diameter * (c.flatFloor ? 0.14 : 0.2) * wear;
    c.rim = diameter * 0.035 * wear;
    return c;
}

// Bowl, rim and ejecta blanket as heights, bright fresh ejecta as albedo.
void stampCrater(const Crater& c, const Grid& g, std::vector<float>& height,
                 std::vector<float>& albedo) {
    const double reach = kCraterReach * c.radius;
    const auto [i0, i1] = g.columns(c.x - reach, c.x + reach);
    const auto [j0, j1] = g.rows(c.y - reach, c.y + reach);
    constexpr double kFloorRadius = 0.5;
    const double blanketEnd = 1.0 / (kCraterReach * kCraterReach * kCraterReach);
    for (int j = j0; j <= j1; ++j) {
        const double dy = g.y(j) - c.y;
        for (int i = i0; i <= i1; ++i) {
            const double dx = g.x(i) - c.x;
            const double r = std::sqrt(dx * dx + dy * dy) / c.radius;
            if (r >= kCraterReach) continue;
            double h = 0.0;
            if (r < 1.0) {
                double shape = 1.0 - r * r;
                if (c.flatFloor) shape = std::min(1.0, shape / (1.0 - kFloorRadius * kFloorRadius));
                h = c.rim - c.depth * shape;
                if (c.centralPeak) h += 0.35 * c.depth * std::exp(-(r * r) / (0.18 * 0.18));
            } else {
                h = c.rim * (1.0 / (r * r * r) - blanketEnd) / (1.0 - blanketEnd);
            }
            const double ring = (r - 1.15) / 0.35;
            const std::size_t at = g.at(i, j);
            height[at] += static_cast<float>(h);
            albedo[at] *= static_cast<float>(1.0 + 0.25 * c.fresh * std::exp(-ring * ring));
        }
    }
}

// A sinuous line: a rille (a narrow trough) or a wrinkle ridge (a broad low swell with a
// knobbly crest), thinning to nothing at its ends.
struct Line {
    double x = 0.0;
    double y = 0.0;
    double direction = 0.0;
    double length = 0.0;
    std::array<double, 2> waveLength{}, waveAmplitude{}, wavePhase{};
    double halfWidth = 0.0;
    double amplitude = 0.0;
    double crestWave = 0.0;  // ridges: wavelength of the crest's knobs
    double crestPhase = 0.0;
};

Line makeLine(Random& random, int cellX, int cellY, bool ridge) {
    Line l;
    l.x = (cellX + random.uniform()) * kLineCell;
    l.y = (cellY + random.uniform()) * kLineCell;
    l.direction = random.uniform(0.0, 2.0 * kPi);
    l.length = random.uniform(150.0, 400.0);
    l.waveLength = {random.uniform(90.0, 220.0), random.uniform(25.0, 60.0)};
    l.waveAmplitude = {random.uniform(4.0, ridge ? 10.0 : 20.0), random.uniform(1.0, 4.0)};
    l.wavePhase = {random.uniform(0.0, 2.0 * kPi), random.uniform(0.0, 2.0 * kPi)};
    l.halfWidth = ridge ? random.uniform(5.0, 11.0) : random.uniform(1.2, 2.6);
    l.amplitude = ridge ? random.uniform(0.8, 2.0) : random.uniform(1.2, 2.5);
    l.crestWave = random.uniform(15.0, 40.0);
    l.crestPhase = random.uniform(0.0, 2.0 * kPi);
    return l;
}

// Draws the line's cross profile into `field`, keeping the larger value where segments
// meet, so that the line is as deep at its joints as along them.
void stampLine(const Line& l, bool ridge, const Grid& g, std::vector<float>& field) {
    constexpr double kStep = 2.0;  // pixels between polyline points
    const double ux = std::cos(l.direction);
    const double uy = std::sin(l.direction);
    auto point = [&](double t) {
        double across = 0.0;
        for (int k = 0; k < 2; ++k)
            across +=
                l.waveAmplitude[k] * std::sin(2.0 * kPi * t / l.waveLength[k] + l.wavePhase[k]);
        return std::array<double, 2>{l.x + t * ux - across * uy, l.y + t * uy + across * ux};
    };
    const int segments = static_cast<int>(std::ceil(l.length / kStep));
    const double w = l.halfWidth;
    for (int s = 0; s < segments; ++s) {
        const double ta = l.length * s / segments;
        const double tb = l.length * (s + 1) / segments;
        const auto a = point(ta);
        const auto b = point(tb);
        const auto [i0, i1] = g.columns(std::min(a[0], b[0]) - w, std::max(a[0], b[0]) + w);
        const auto [j0, j1] = g.rows(std::min(a[1], b[1]) - w, std::max(a[1], b[1]) + w);
        const double ex = b[0] - a[0];
        const double ey = b[1] - a[1];
        const double e2 = ex * ex + ey * ey;
        for (int j = j0; j <= j1; ++j) {
            for (int i = i0; i <= i1; ++i) {
                const double px = g.x(i) - a[0];
                const double py = g.y(j) - a[1];
                const double along = std::clamp((px * ex + py * ey) / e2, 0.0, 1.0);
                const double qx = px - along * ex;
                const double qy = py - along * ey;
                const double u2 = (qx * qx + qy * qy) / (w * w);
                if (u2 >= 1.0) continue;
                const double t = ta + along * (tb - ta);
                double value =
                    l.amplitude * (1.0 - u2) * (1.0 - u2) * std::sqrt(std::sin(kPi * t / l.length));
                if (ridge)
                    value *= 0.7 + 0.3 * std::sin(2.0 * kPi * t / l.crestWave + l.crestPhase);
                float& out = field[g.at(i, j)];
                out = std::max(out, static_cast<float>(value));
            }
        }
    }
}

// Cells of `size` whose contents may reach the grid from up to `reach` beyond it.
template <typename Visit>
void forEachCell(const Grid& g, double size, double reach, Visit visit) {
    const int x0 = static_cast<int>(std::floor((g.x(0) - reach) / size));
    const int x1 = static_cast<int>(std::floor((g.x(g.width - 1) + reach) / size));
    const int y0 = static_cast<int>(std::floor((g.y(0) - reach) / size));
    const int y1 = static_cast<int>(std::floor((g.y(g.height - 1) + reach) / size));
    for (int cy = y0; cy <= y1; ++cy) {
        for (int cx = x0; cx <= x1; ++cx) visit(cx, cy);
    }
}

std::uint64_t cellItem(int cellX, int cellY) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(cellX)) << 32 |
           static_cast<std::uint32_t>(cellY);
}

// Highlights roll off softly instead of clipping, so that sunlit slopes keep their texture.
double tone(double brightness) {
    constexpr double kKnee = 0.75;
    if (brightness < kKnee) return brightness;
    return kKnee + (1.0 - kKnee) * std::tanh((brightness - kKnee) / (1.0 - kKnee));
}

}  // namespace

std::vector<float> surfaceSamples(std::uint64_t seed, const SurfaceWindow& window, int channels) {
    Grid g;
    g.originX = window.originX - kShadowRunIn;
    g.originY = window.originY - 1;
    g.width = window.width + 2 * kShadowRunIn + 2;
    g.height = window.height + 4;
    const std::size_t count = static_cast<std::size_t>(g.width) * g.height;

    const Maria maria(seed);
    std::vector<float> mare(count, 0.0f);
    for (const Octave& o : maria.octaves) addNoise(mare, g, o);
    for (float& m : mare) m = static_cast<float>(Maria::share(m));

    // Heights in frame pixels: low broad swells, the basins of the maria a little lower,
    // and roughness whose slopes are alike at every scale (amplitude ∝ wavelength),
    // half as strong on the maria.
    std::vector<float> height(count, 0.0f);
    addNoise(height, g, octave(seed, 10, 300.0, 3.0));
    std::vector<float> rough(count, 0.0f);
    std::uint64_t id = 20;
    for (const double wavelength : {96.0, 48.0, 24.0, 12.0, 6.0, 3.0})
        addNoise(rough, g, octave(seed, id++, wavelength, 0.03 * wavelength));
    std::vector<float> mottle(count, 0.0f);
    id = 30;
    for (const auto& [wavelength, amplitude] : std::array<std::array<double, 2>, 6>{
             {{200.0, 0.4}, {90.0, 0.3}, {40.0, 0.3}, {17.0, 0.25}, {7.0, 0.2}, {3.0, 0.15}}})
        addNoise(mottle, g, octave(seed, id++, wavelength, amplitude));
    std::vector<float> albedo(count);
    for (std::size_t at = 0; at < count; ++at) {
        const double m = mare[at];
        height[at] += static_cast<float>(rough[at] * (1.0 - 0.5 * m) - 3.0 * m);
        albedo[at] =
            static_cast<float>((0.62 + (0.30 - 0.62) * m) * (1.0 + (0.12 - 0.04 * m) * mottle[at]));
    }

    // Fewer craters on the younger maria.
    forEachCell(g, kCraterCell, kCraterReach * kCraterDiameterMax / 2.0, [&](int cx, int cy) {
        Random random(streamSeed(seed, kCraterStream, cellItem(cx, cy)));
        for (int k = 0; k < kCraterCandidates; ++k) {
            const Crater c = makeCrater(random, cx, cy);
            const double keep = random.uniform();
            if (keep < 1.0 - 0.5 * maria.at(c.x, c.y)) stampCrater(c, g, height, albedo);
        }
    });
    // Rilles anywhere, wrinkle ridges mostly on the maria.
    std::vector<float> carve(count, 0.0f), raise(count, 0.0f);
    forEachCell(g, kLineCell, kLineReach, [&](int cx, int cy) {
        Random random(streamSeed(seed, kLineStream, cellItem(cx, cy)));
        const double rilleDraw = random.uniform();
        const double ridgeDraw = random.uniform();
        const Line rille = makeLine(random, cx, cy, false);
        const Line ridge = makeLine(random, cx, cy, true);
        if (rilleDraw < 0.3) stampLine(rille, false, g, carve);
        if (ridgeDraw < 0.15 + 0.6 * maria.at(ridge.x, ridge.y)) stampLine(ridge, true, g, raise);
    });
    for (std::size_t at = 0; at < count; ++at) height[at] += raise[at] - carve[at];

    // Lambert shading under a sun on the left, 1 on level ground, with cast shadows from a
    // scan along each row: a sample is lit unless the sun's ray over an earlier sample passes
    // above it.
    const double cosSun = std::cos(kSunElevation);
    const double sinSun = std::sin(kSunElevation);
    const double drop = std::tan(kSunElevation) * 0.5;  // ray descent per sample
    const std::array<double, 3> highlandTint{1.03, 1.0, 0.96};
    const std::array<double, 3> mareTint{0.95, 1.0, 1.06};
    std::vector<float> out(static_cast<std::size_t>(window.width) * window.height *
                           static_cast<std::size_t>(channels));
    for (int j = 1; j < g.height - 1; ++j) {
        const int y = j - 2;  // window row
        double ray = -std::numeric_limits<double>::infinity();
        for (int i = 0; i < g.width - 1; ++i) {
            const std::size_t at = g.at(i, j);
            const double h = height[at];
            ray = std::max(ray - drop, h);
            const int x = i - 2 * kShadowRunIn;  // window column
            if (x < 0 || x >= window.width || y < 0 || y >= window.height) continue;
            const double hx = height[at + 1] - height[at - 1];  // per frame pixel
            const double hy = height[at + g.width] - height[at - g.width];
            const double incidence = (hx * cosSun + sinSun) / std::sqrt(1.0 + hx * hx + hy * hy);
            const double lit = std::clamp(1.0 - (ray - h) / drop, 0.0, 1.0);
            const double direct = std::max(0.0, incidence) / sinSun * lit;
            const double brightness = albedo[at] * (kAmbient + (1.0 - kAmbient) * direct);
            float* pixel = out.data() + (static_cast<std::size_t>(y) * window.width + x) *
                                            static_cast<std::size_t>(channels);
            if (channels == 1) {
                pixel[0] = static_cast<float>(tone(brightness));
            } else {
                const double m = mare[at];
                for (std::size_t c = 0; c < 3; ++c) {
                    const double tint = highlandTint[c] + m * (mareTint[c] - highlandTint[c]);
                    pixel[c] = static_cast<float>(tone(brightness * tint));
                }
            }
        }
    }
    return out;
}

}  // namespace orvanta::synth
