#include "synth/scene.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <utility>

#include "synth/random.h"
#include "synth/surface.h"

namespace orvanta::synth {
namespace {

constexpr double kPi = std::numbers::pi;

// Independent random streams of one seed, so that adding draws to one leaves the others;
// 4 to 6 are the surface's.
constexpr std::uint64_t kPlanetStream = 1;
constexpr std::uint64_t kSeeingStream = 2;
constexpr std::uint64_t kNoiseStream = 3;       // one item per frame
constexpr std::uint64_t kDarkStream = 7;        // items: offsets, glow, hot pixels, own hot pixels
constexpr std::uint64_t kDustStream = 8;        // one item per mote
constexpr std::uint64_t kDarkNoiseStream = 9;   // one item per frame of a dark recording
constexpr std::uint64_t kFlatNoiseStream = 10;  // one item per frame of a flat recording
constexpr std::uint64_t kStarStream = 11;

// The dark signal, in full scales. The bias keeps the offset pattern and the noise of dark
// frames clear of 0, where clipping would make their mean miss the signal.
constexpr double kBiasLevel = 0.03;
constexpr double kOffsetRms = 0.005;
constexpr double kGlowLevel = 0.06;
constexpr double kGlowReach = 0.2;  // of the frame diagonal, for a fall to 1/e
constexpr double kHotPixelLevelMin = 0.05;
constexpr double kHotPixelLevelMax = 0.6;
constexpr std::size_t kPixelsPerHotPixel = 1000;
constexpr std::size_t kHotPixelsMin = 16;
// SceneOptions::hotPixels.
constexpr double kOwnHotPixelLevelMin = 0.2;
constexpr double kOwnHotPixelLevelMax = 0.6;
constexpr int kOwnHotPixelsMax = 1000;

// The star field: 150 stars on 640 × 480 pixels.
constexpr double kStarsPerPixel = 150.0 / (640.0 * 480.0);
constexpr double kStarSigma = 0.7;  // of a truth star, frame pixels
constexpr double kStarDecades = 1.5;
constexpr double kStarSeparation = 20.0;
constexpr int kStarAttempts = 1000;

constexpr double kDustRadiusMin = 10.0;
constexpr double kDustRadiusMax = 30.0;
constexpr double kDustDepthMin = 0.1;
constexpr double kDustDepthMax = 0.3;

// The even light of a flat recording, in full scales.
constexpr double kFlatLevel = 0.5;

// A belt (darker) or zone (brighter) between two latitudes, with soft edges.
struct Band {
    double lat = 0.0;
    double halfWidth = 0.0;
    double edge = 0.0;  // radians over which the edge fades
    std::array<double, 3> colour{};
};

// One term of the fine surface texture, a sinusoid in longitude and latitude.
struct Ripple {
    double kLon = 0.0;
    double kLat = 0.0;
    double phase = 0.0;
    double amplitude = 0.0;
};

struct Feature {
    enum class Kind { oval, crater };
    Kind kind = Kind::oval;
    double lat = 0.0;
    double lon = 0.0;
    double radius = 0.0;      // radians of latitude
    double elongation = 1.0;  // east-west over north-south
    std::array<double, 3> colour{1.0, 1.0, 1.0};
};

struct Planet {
    std::vector<Band> bands;
    std::vector<Ripple> ripples;
    std::vector<Feature> features;
    // The band edges wave with longitude (festoons).
    std::array<double, 3> waveK{5.0, 11.0, 23.0};
    std::array<double, 3> waveAmplitude{0.02, 0.01, 0.005};
    std::array<double, 3> wavePhase{};
};

Planet makePlanet(Random& random) {
    Planet p;
    // Darkening per unit depth of each channel: brown, grey and bluish belts.
    const std::array<std::array<double, 3>, 3> tints{
        {{0.6, 0.9, 1.2}, {1.0, 1.0, 1.0}, {1.1, 0.9, 0.6}}};
    for (int i = 0; i < 10; ++i) {
        Band b;
        b.lat = random.uniform(-1.2, 1.2);
        b.halfWidth = random.uniform(0.03, 0.13);
        b.edge = random.uniform(0.004, 0.03);
        const bool zone = i >= 7;
        const double depth = zone ? random.uniform(-0.15, -0.05) : random.uniform(0.2, 0.5);
        const auto& tint = tints[static_cast<std::size_t>(random.uniform() * 2.999)];
        for (int c = 0; c < 3; ++c) b.colour[c] = 1.0 - depth * (zone ? 1.0 : tint[c]);
        p.bands.push_back(b);
    }
    for (int i = 0; i < 10; ++i) {
        const bool fine = i >= 5;
        const double k = fine ? random.uniform(60.0, 180.0) : random.uniform(15.0, 60.0);
        const double direction = random.uniform(0.0, 2.0 * kPi);
        p.ripples.push_back({k * std::cos(direction), k * std::sin(direction),
                             random.uniform(0.0, 2.0 * kPi), fine ? 0.025 : 0.035});
    }
    for (double& phase : p.wavePhase) phase = random.uniform(0.0, 2.0 * kPi);

    auto place = [&random](Feature f) {
        f.lat = random.uniform(-1.1, 1.1);
        f.lon = random.uniform(-1.2, 1.2);
        return f;
    };
    Feature great;
    great.lat = random.uniform(-0.45, -0.3);
    great.lon = random.uniform(-0.5, 0.5);
    great.radius = 0.09;
    great.elongation = 1.7;
    great.colour = {1.05, 0.72, 0.58};
    p.features.push_back(great);
    for (int i = 0; i < 10; ++i) {
        Feature f;
        f.radius = random.uniform(0.012, 0.04);
        f.elongation = random.uniform(1.0, 1.6);
        f.colour = {1.3, 1.28, 1.22};
        p.features.push_back(place(f));
    }
    for (int i = 0; i < 6; ++i) {
        Feature f;
        f.radius = random.uniform(0.01, 0.025);
        f.elongation = random.uniform(1.5, 2.5);
        f.colour = {0.55, 0.45, 0.4};
        p.features.push_back(place(f));
    }
    for (int i = 0; i < 40; ++i) {
        Feature f;
        f.kind = Feature::Kind::crater;
        f.radius = random.uniform(0.008, 0.03);
        p.features.push_back(place(f));
    }
    return p;
}

// The surface colour at a visible point, before limb darkening and features. `z` is the
// cosine of the viewing angle; fine texture fades towards the limb, where foreshortening
// would squeeze it below the pixel size.
std::array<double, 3> surfaceColour(const Planet& p, double lat, double lon, double z) {
    double wavy = lat;
    for (std::size_t j = 0; j < p.waveK.size(); ++j)
        wavy += p.waveAmplitude[j] * std::sin(p.waveK[j] * lon + p.wavePhase[j]);
    std::array<double, 3> colour{1.0, 0.95, 0.85};
    for (const Band& b : p.bands) {
        const double inside = 0.5 * (std::tanh((wavy - (b.lat - b.halfWidth)) / b.edge) -
                                     std::tanh((wavy - (b.lat + b.halfWidth)) / b.edge));
        for (int c = 0; c < 3; ++c) colour[c] *= 1.0 + inside * (b.colour[c] - 1.0);
    }
    double texture = 1.0;
    const double fade = std::min(1.0, z / 0.35);
    for (const Ripple& r : p.ripples)
        texture += fade * r.amplitude * std::sin(r.kLon * lon + r.kLat * wavy + r.phase);
    const double polar = std::clamp((std::abs(lat) - 1.0) / 0.4, 0.0, 1.0);
    texture *= 1.0 - 0.3 * polar * polar * (3.0 - 2.0 * polar);
    for (double& c : colour) c *= texture;
    return colour;
}

// The multiplier of feature `f` at a point `dLat`, `dLon` (radians) from its centre.
std::array<double, 3> featureFactor(const Feature& f, double dLat, double dLon) {
    const double ex = dLon * std::cos(f.lat) / (f.radius * f.elongation);
    const double ey = dLat / f.radius;
    const double e = std::sqrt(ex * ex + ey * ey);
    if (f.kind == Feature::Kind::crater) {
        const double floor = std::exp(-std::pow(e / 0.85, 4.0));
        const double rimDistance = (e - 1.0) / 0.18;
        const double rim = std::exp(-rimDistance * rimDistance);
        const double m = (1.0 - 0.35 * floor) * (1.0 + 0.3 * rim);
        return {m, m, m};
    }
    const double inside = 1.0 / (1.0 + std::exp((e - 1.0) / 0.1));
    const double ringDistance = (e - 1.25) / 0.15;
    const double ring = 1.0 - 0.15 * std::exp(-ringDistance * ringDistance);
    std::array<double, 3> m{};
    for (int c = 0; c < 3; ++c) m[c] = (1.0 + inside * (f.colour[c] - 1.0)) * ring;
    return m;
}

void check(bool condition, const char* what) {
    if (!condition) throw std::invalid_argument(std::string("synthetic scene: ") + what);
}

SceneOptions checkedOptions(SceneOptions o) {
    check(o.width >= 16 && o.height >= 16 && o.width <= 16384 && o.height <= 16384,
          "width and height must be 16..16384");
    check(o.frameCount >= 1, "the frame count must be at least 1");
    check(o.bitDepth == 8 || o.bitDepth == 12 || o.bitDepth == 16,
          "the bit depth must be 8, 12 or 16");
    const double smaller = std::min(o.width, o.height);
    if (o.planetRadius == 0.0) o.planetRadius = 0.35 * smaller;
    check(o.planetRadius >= 4.0 && o.planetRadius <= 0.5 * smaller,
          "the planet radius must be 4 pixels to half the smaller side");
    check(o.jitter >= 0.0 && o.distortion >= 0.0, "jitter and distortion must not be negative");
    check(o.blurSigmaMin >= 0.0 && o.blurSigmaMin <= o.blurSigmaMax && o.blurSigmaMax <= 20.0,
          "the blur range must be 0 <= min <= max <= 20");
    check(o.fullScaleElectrons > 0.0 && o.readNoiseElectrons >= 0.0,
          "full scale electrons must be positive, read noise not negative");
    check(o.skyLevel >= 0.0 && o.skyLevel < o.peakLevel && o.peakLevel <= 1.0,
          "the levels must be 0 <= sky < peak <= 1");
    check(std::isfinite(o.rotationDegrees), "the rotation must be finite");
    check(std::isfinite(o.drift), "the drift must be finite");
    check(o.subject == Subject::planet || o.subject == Subject::surface ||
              o.subject == Subject::stars,
          "unknown subject");
    check(o.kind == Kind::scene || o.kind == Kind::dark || o.kind == Kind::flat,
          "unknown recording kind");
    check(o.vignetting >= 0.0 && o.vignetting <= 0.9, "the vignetting must be 0..0.9");
    check(o.dustMotes >= 0 && o.dustMotes <= 1000, "the dust motes must be 0..1000");
    check(o.hotPixels >= 0 && o.hotPixels <= kOwnHotPixelsMax &&
              static_cast<double>(o.hotPixels) * 10.0 <= static_cast<double>(o.width) * o.height,
          "the hot pixels must be 0..1000, at most one pixel in ten");
    return o;
}

// Separable Gaussian blur of a width × height plane in place; edges repeat.
void gaussianBlur(std::vector<double>& plane, int width, int height, double sigma) {
    if (sigma <= 0.0) return;
    const int r = static_cast<int>(std::ceil(3.0 * sigma));
    std::vector<double> k(static_cast<std::size_t>(2 * r + 1));
    double sum = 0.0;
    for (int i = -r; i <= r; ++i) {
        k[static_cast<std::size_t>(i + r)] = std::exp(-0.5 * i * i / (sigma * sigma));
        sum += k[static_cast<std::size_t>(i + r)];
    }
    for (double& v : k) v /= sum;

    const auto w = static_cast<std::size_t>(width);
    std::vector<double> padded(w + 2 * static_cast<std::size_t>(r));
    std::vector<double> across(plane.size());
    for (int y = 0; y < height; ++y) {
        const double* in = plane.data() + y * w;
        std::fill(padded.begin(), padded.begin() + r, in[0]);
        std::copy(in, in + w, padded.begin() + r);
        std::fill(padded.begin() + r + width, padded.end(), in[w - 1]);
        double* out = across.data() + y * w;
        std::fill(out, out + w, 0.0);
        for (int j = 0; j <= 2 * r; ++j) {
            const double kj = k[static_cast<std::size_t>(j)];
            const double* src = padded.data() + j;
            for (std::size_t x = 0; x < w; ++x) out[x] += kj * src[x];
        }
    }
    for (int y = 0; y < height; ++y) {
        double* out = plane.data() + y * w;
        std::fill(out, out + w, 0.0);
        for (int j = -r; j <= r; ++j) {
            const double kj = k[static_cast<std::size_t>(j + r)];
            const double* src = across.data() + std::clamp(y + j, 0, height - 1) * w;
            for (std::size_t x = 0; x < w; ++x) out[x] += kj * src[x];
        }
    }
}

// The planet's truth over the frame (see Scene::super_), 0..full scale.
std::vector<float> planetSamples(const SceneOptions& o, double centreX, double centreY,
                                 int channelCount, double fullScale) {
    // The truth, point-sampled at twice the frame resolution in colour: 2× sample X lies
    // at frame position X / 2 − 0.25, so a frame pixel averages four of them.
    Random planetRandom(streamSeed(o.seed, kPlanetStream));
    const Planet planet = makePlanet(planetRandom);
    const int sw = 2 * o.width;
    const int sh = 2 * o.height;
    const auto count = static_cast<std::size_t>(sw) * sh;
    const double radius = o.planetRadius;
    std::vector<float> colour(3 * count, 0.0f);
    std::vector<float> lat(count), lon(count), z(count), cover(count, 0.0f);
    for (int y = 0; y < sh; ++y) {
        for (int x = 0; x < sw; ++x) {
            const double u = (x / 2.0 - 0.25 - centreX) / radius;
            const double v = (y / 2.0 - 0.25 - centreY) / radius;
            const double r = std::sqrt(u * u + v * v);
            // Coverage of the 2× sample by the disc, linear over one sample at the limb.
            const double covered = std::clamp(0.5 + 2.0 * radius * (1.0 - r), 0.0, 1.0);
            if (covered <= 0.0) continue;
            const double inside = std::min(1.0, 0.999 / std::max(r, 1e-12));
            const double uu = u * inside;
            const double vv = v * inside;
            const double zz = std::sqrt(std::max(0.0, 1.0 - uu * uu - vv * vv));
            const std::size_t at = static_cast<std::size_t>(y) * sw + x;
            lat[at] = static_cast<float>(std::asin(std::clamp(-vv, -1.0, 1.0)));
            lon[at] = static_cast<float>(std::atan2(uu, zz));
            z[at] = static_cast<float>(zz);
            cover[at] = static_cast<float>(covered);
            const auto c = surfaceColour(planet, lat[at], lon[at], zz);
            for (int ch = 0; ch < 3; ++ch) colour[3 * at + ch] = static_cast<float>(c[ch]);
        }
    }
    // Features are stamped over the area they can reach rather than tested everywhere.
    for (const Feature& f : planet.features) {
        if (std::cos(f.lat) * std::cos(f.lon) < 0.05) continue;  // behind the limb
        const double fx = centreX + radius * std::cos(f.lat) * std::sin(f.lon);
        const double fy = centreY - radius * std::sin(f.lat);
        const double reach = radius * f.radius * std::max(1.0, f.elongation) * 1.8 + 1.0;
        const int xa = std::max(0, static_cast<int>(std::floor(2.0 * (fx - reach))));
        const int xb = std::min(sw - 1, static_cast<int>(std::ceil(2.0 * (fx + reach) + 1.0)));
        const int ya = std::max(0, static_cast<int>(std::floor(2.0 * (fy - reach))));
        const int yb = std::min(sh - 1, static_cast<int>(std::ceil(2.0 * (fy + reach) + 1.0)));
        for (int y = ya; y <= yb; ++y) {
            for (int x = xa; x <= xb; ++x) {
                const std::size_t at = static_cast<std::size_t>(y) * sw + x;
                if (cover[at] <= 0.0f) continue;
                const auto m = featureFactor(f, lat[at] - f.lat, lon[at] - f.lon);
                for (int ch = 0; ch < 3; ++ch)
                    colour[3 * at + ch] = static_cast<float>(colour[3 * at + ch] * m[ch]);
            }
        }
    }
    // Limb darkening and coverage, then scale so that the brightest sample is the peak.
    const auto channels = static_cast<std::size_t>(channelCount);
    std::vector<float> samples(channels * count, 0.0f);
    double brightest = 0.0;
    for (std::size_t at = 0; at < count; ++at) {
        if (cover[at] <= 0.0f) continue;
        const double limb = (0.35 + 0.65 * std::pow(static_cast<double>(z[at]), 0.6)) * cover[at];
        const double red = colour[3 * at] * limb;
        const double green = colour[3 * at + 1] * limb;
        const double blue = colour[3 * at + 2] * limb;
        if (channels == 1) {
            samples[at] = static_cast<float>(0.30 * red + 0.59 * green + 0.11 * blue);
        } else {
            samples[3 * at] = static_cast<float>(red);
            samples[3 * at + 1] = static_cast<float>(green);
            samples[3 * at + 2] = static_cast<float>(blue);
        }
    }
    for (float v : samples) brightest = std::max(brightest, static_cast<double>(v));
    const double gain = brightest > 0.0 ? (o.peakLevel - o.skyLevel) / brightest : 0.0;
    for (float& v : samples) v = static_cast<float>((o.skyLevel + gain * v) * fullScale);
    return samples;
}

// The extremes of a cos t + b sin t over t in [t0, t1].
std::pair<double, double> sinusoidRange(double a, double b, double t0, double t1) {
    const double f0 = a * std::cos(t0) + b * std::sin(t0);
    const double f1 = a * std::cos(t1) + b * std::sin(t1);
    double low = std::min(f0, f1);
    double high = std::max(f0, f1);
    // The sinusoid is hypot(a, b) cos(t − atan2(b, a)).
    auto passes = [t0, t1](double t) {
        double after = std::fmod(t - t0, 2.0 * kPi);
        if (after < 0.0) after += 2.0 * kPi;
        return after <= t1 - t0;
    };
    const double crest = std::atan2(b, a);
    if (passes(crest)) high = std::hypot(a, b);
    if (passes(crest + kPi)) low = -std::hypot(a, b);
    return {low, high};
}

// How far the frames move: the extremes of their shifts and rotation angles (radians), and
// the most the local distortion adds.
struct MotionRange {
    double lowShiftX = 0.0;
    double highShiftX = 0.0;
    double lowShiftY = 0.0;
    double highShiftY = 0.0;
    double lowAngle = 0.0;
    double highAngle = 0.0;
    double distortionReach = 0.0;
};

// A star field's stars (see Scene::stars), brightest first.
std::vector<TruthStar> placeStars(const SceneOptions& o, double centreX, double centreY,
                                  const MotionRange& motion, double fullScale) {
    Random random(streamSeed(o.seed, kStarStream));
    const double area = static_cast<double>(o.width) * o.height;
    const auto count = static_cast<std::size_t>(std::max(1L, std::lround(kStarsPerPixel * area)));
    // Centred on a 2× sample, where the frame takes no interpolation blur, a star of this
    // flux peaks at the peak level in the frames of the smallest blur.
    const double sharpest = kStarSigma * kStarSigma + o.blurSigmaMin * o.blurSigmaMin;
    const double brightest = (o.peakLevel - o.skyLevel) * fullScale * 2.0 * kPi * sharpest;
    std::vector<TruthStar> stars(count);
    for (std::size_t k = 0; k < count; ++k) {
        const double rank = (static_cast<double>(k) + random.uniform()) / count;
        stars[k].flux = brightest * std::pow(10.0, -kStarDecades * rank);
    }

    // A star is whole in a frame 3 sigmas of the widest blur from its edges, and in the
    // truth when its stamp (starSamples) stays inside.
    const double frameMargin =
        3.0 * std::hypot(kStarSigma, o.blurSigmaMax) + motion.distortionReach;
    const double truthMargin = 5.0 * kStarSigma;
    // Whether every frame shows truth point (x, y) whole: it appears at c + R(−a)(q − c) + shift.
    auto inView = [&](double x, double y) {
        const double u = x - centreX;
        const double v = y - centreY;
        const auto [lowX, highX] = sinusoidRange(u, v, motion.lowAngle, motion.highAngle);
        const auto [lowY, highY] = sinusoidRange(v, -u, motion.lowAngle, motion.highAngle);
        return centreX + lowX + motion.lowShiftX >= frameMargin &&
               centreX + highX + motion.highShiftX <= o.width - 1.0 - frameMargin &&
               centreY + lowY + motion.lowShiftY >= frameMargin &&
               centreY + highY + motion.highShiftY <= o.height - 1.0 - frameMargin;
    };
    auto apart = [&stars](double x, double y, std::size_t placed) {
        for (std::size_t j = 0; j < placed; ++j) {
            if (std::hypot(x - stars[j].x, y - stars[j].y) < kStarSeparation) return false;
        }
        return true;
    };
    for (std::size_t k = 0; k < count; ++k) {
        // Where room is short, a place in view too close to another star, or else the
        // last one tried.
        double x = 0.0, y = 0.0;
        bool placed = false, fallback = false;
        double fallbackX = 0.0, fallbackY = 0.0;
        for (int attempt = 0; attempt < kStarAttempts && !placed; ++attempt) {
            x = random.uniform(truthMargin, o.width - 1.0 - truthMargin);
            y = random.uniform(truthMargin, o.height - 1.0 - truthMargin);
            if (!inView(x, y)) continue;
            placed = apart(x, y, k);
            if (!placed && !fallback) {
                fallback = true;
                fallbackX = x;
                fallbackY = y;
            }
        }
        if (!placed && fallback) {
            x = fallbackX;
            y = fallbackY;
        }
        stars[k].x = x;
        stars[k].y = y;
    }
    return stars;
}

// The star field's truth over the frame (see Scene::super_), 0..full scale: the sky, and
// every star a Gaussian of sigma kStarSigma, point-sampled.
std::vector<float> starSamples(const SceneOptions& o, const std::vector<TruthStar>& stars,
                               int channelCount, double fullScale) {
    const int sw = 2 * o.width;
    const int sh = 2 * o.height;
    std::vector<double> light(static_cast<std::size_t>(sw) * sh, o.skyLevel * fullScale);
    const double reach = 5.0 * kStarSigma;
    const double spread = 2.0 * kStarSigma * kStarSigma;
    for (const TruthStar& star : stars) {
        const double amplitude = star.flux / (kPi * spread);
        // 2× sample X lies at frame position X / 2 − 0.25.
        const int xa = std::max(0, static_cast<int>(std::floor(2.0 * (star.x - reach) + 0.5)));
        const int xb = std::min(sw - 1, static_cast<int>(std::ceil(2.0 * (star.x + reach) + 0.5)));
        const int ya = std::max(0, static_cast<int>(std::floor(2.0 * (star.y - reach) + 0.5)));
        const int yb = std::min(sh - 1, static_cast<int>(std::ceil(2.0 * (star.y + reach) + 0.5)));
        for (int y = ya; y <= yb; ++y) {
            const double dy = y / 2.0 - 0.25 - star.y;
            for (int x = xa; x <= xb; ++x) {
                const double dx = x / 2.0 - 0.25 - star.x;
                light[static_cast<std::size_t>(y) * sw + x] +=
                    amplitude * std::exp(-(dx * dx + dy * dy) / spread);
            }
        }
    }
    const auto channels = static_cast<std::size_t>(channelCount);
    std::vector<float> samples(light.size() * channels);
    for (std::size_t at = 0; at < light.size(); ++at) {
        for (std::size_t c = 0; c < channels; ++c)
            samples[at * channels + c] = static_cast<float>(light[at]);
    }
    return samples;
}

// The dark signal of `o` at frame size (see SceneOptions::darkSignal and hotPixels), 0..full
// scale.
std::vector<float> darkPattern(const SceneOptions& o, double fullScale) {
    const int w = o.width;
    const int h = o.height;
    const std::size_t pixels = static_cast<std::size_t>(w) * h;
    std::vector<double> dark(pixels, 0.0);
    if (o.darkSignal) {
        Random offsets(streamSeed(o.seed, kDarkStream, 0));
        for (double& v : dark) v = std::max(0.0, kBiasLevel + kOffsetRms * offsets.normal());

        Random glow(streamSeed(o.seed, kDarkStream, 1));
        const int corner = static_cast<int>(glow.uniform() * 4.0);
        const double glowX = (corner & 1) != 0 ? w - 1.0 : 0.0;
        const double glowY = (corner & 2) != 0 ? h - 1.0 : 0.0;
        const double reach = kGlowReach * std::hypot(w, h);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                dark[static_cast<std::size_t>(y) * w + x] +=
                    kGlowLevel * std::exp(-std::hypot(x - glowX, y - glowY) / reach);
            }
        }

        Random hot(streamSeed(o.seed, kDarkStream, 2));
        const std::size_t hotPixels = std::max(kHotPixelsMin, pixels / kPixelsPerHotPixel);
        for (std::size_t i = 0; i < hotPixels; ++i) {
            const auto x = static_cast<std::size_t>(hot.uniform() * w);
            const auto y = static_cast<std::size_t>(hot.uniform() * h);
            dark[y * w + x] += hot.uniform(kHotPixelLevelMin, kHotPixelLevelMax);
        }
    }

    // Distinct pixels, so that there are as many as asked for.
    Random own(streamSeed(o.seed, kDarkStream, 3));
    std::vector<bool> taken(pixels, false);
    for (int i = 0; i < o.hotPixels;) {
        const auto at = static_cast<std::size_t>(own.uniform() * static_cast<double>(pixels));
        if (taken[at]) continue;
        taken[at] = true;
        dark[at] += own.uniform(kOwnHotPixelLevelMin, kOwnHotPixelLevelMax);
        ++i;
    }

    std::vector<float> samples(pixels);
    for (std::size_t at = 0; at < pixels; ++at)
        samples[at] = static_cast<float>(dark[at] * fullScale);
    return samples;
}

// The share of light reaching each pixel of the frame through vignetting and dust.
std::vector<float> illuminationPattern(const SceneOptions& o) {
    const int w = o.width;
    const int h = o.height;
    std::vector<double> light(static_cast<std::size_t>(w) * h, 1.0);
    if (o.vignetting > 0.0) {
        const double cx = (w - 1) / 2.0;
        const double cy = (h - 1) / 2.0;
        const double corner = cx * cx + cy * cy;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const double r2 = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / corner;
                light[static_cast<std::size_t>(y) * w + x] = 1.0 - o.vignetting * r2;
            }
        }
    }
    // A speck on the window in front of the sensor shadows it with the defocused image of
    // the aperture: a ring, lighter in the middle where the central obstruction is.
    for (int i = 0; i < o.dustMotes; ++i) {
        Random random(streamSeed(o.seed, kDustStream, static_cast<std::uint64_t>(i)));
        const double radius = random.uniform(kDustRadiusMin, kDustRadiusMax);
        const double depth = random.uniform(kDustDepthMin, kDustDepthMax);
        // Whole motes where the frame has room, so that every one shows its ring: the shadow
        // is below 1 % of its depth from 1.5 radii out.
        auto centre = [&](int size) {
            const double margin = 1.5 * radius;
            return size > 2.0 * margin + 1.0 ? random.uniform(margin, size - 1.0 - margin)
                                             : random.uniform(0.0, size - 1.0);
        };
        const double mx = centre(w);
        const double my = centre(h);
        const double edge = 0.1 * radius;
        // Twice the radius is ten edge widths out, where the shadow is below 1e-4.
        const double reach = 2.0 * radius;
        const int xa = std::max(0, static_cast<int>(std::floor(mx - reach)));
        const int xb = std::min(w - 1, static_cast<int>(std::ceil(mx + reach)));
        const int ya = std::max(0, static_cast<int>(std::floor(my - reach)));
        const int yb = std::min(h - 1, static_cast<int>(std::ceil(my + reach)));
        for (int y = ya; y <= yb; ++y) {
            for (int x = xa; x <= xb; ++x) {
                const double r = std::hypot(x - mx, y - my);
                const double outer = 1.0 / (1.0 + std::exp((r - radius) / edge));
                const double inner = 1.0 / (1.0 + std::exp((r - 0.4 * radius) / edge));
                light[static_cast<std::size_t>(y) * w + x] *= 1.0 - depth * (outer - 0.75 * inner);
            }
        }
    }
    return {light.begin(), light.end()};
}

}  // namespace

double Scene::rotationDegrees(int index) const {
    (void)frames_.at(index);
    if (options_.frameCount < 2) return 0.0;
    return options_.rotationDegrees * index / (options_.frameCount - 1);
}

Shift Scene::displacement(int index, double x, double y) const {
    const FrameSeeing& f = frames_.at(index);
    double dx = f.shiftX;
    double dy = f.shiftY;
    for (int m = 0; m < kModes; ++m) {
        dx += modesX_[m].amplitude * std::sin(modesX_[m].kx * x + modesX_[m].ky * y + f.phaseX[m]);
        dy += modesY_[m].amplitude * std::sin(modesY_[m].kx * x + modesY_[m].ky * y + f.phaseY[m]);
    }
    // The same mapping as sample(): undo the distortion, then the rotation.
    const double angle = rotationDegrees(index) * kPi / 180.0;
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    const double px = x - dx - centreX_;
    const double py = y - dy - centreY_;
    return {x - (centreX_ + px * c - py * s), y - (centreY_ + px * s + py * c)};
}

namespace {

// Bilinear samples of an interleaved image with `C` channels at 2× sample positions
// (sx[x], sy[x]) into out[c][x]; positions outside repeat the edge.
template <int C>
void gatherRow(const float* image, int sw, int sh, const double* sx, const double* sy, int count,
               double* const* out) {
    for (int x = 0; x < count; ++x) {
        // Clamped first, so that the integer conversion below cannot overflow.
        const double cx = std::clamp(sx[x], -1.0, static_cast<double>(sw));
        const double cy = std::clamp(sy[x], -1.0, static_cast<double>(sh));
        const int fx = static_cast<int>(cx + 1.0) - 1;  // floor for cx ≥ −1
        const int fy = static_cast<int>(cy + 1.0) - 1;
        const double ax = cx - fx;
        const double ay = cy - fy;
        const int x0 = std::clamp(fx, 0, sw - 1);
        const int x1 = std::clamp(fx + 1, 0, sw - 1);
        const std::size_t row0 = static_cast<std::size_t>(std::clamp(fy, 0, sh - 1)) * sw;
        const std::size_t row1 = static_cast<std::size_t>(std::clamp(fy + 1, 0, sh - 1)) * sw;
        const float* p00 = image + (row0 + x0) * C;
        const float* p01 = image + (row0 + x1) * C;
        const float* p10 = image + (row1 + x0) * C;
        const float* p11 = image + (row1 + x1) * C;
        for (int c = 0; c < C; ++c) {
            const double top = p00[c] + ax * (p01[c] - p00[c]);
            const double bottom = p10[c] + ax * (p11[c] - p10[c]);
            out[c][x] = top + ay * (bottom - top);
        }
    }
}

}  // namespace

void Scene::sample(int index, std::vector<std::vector<double>>& planes) const {
    const int w = options_.width;
    const int h = options_.height;
    planes.assign(static_cast<std::size_t>(channels_),
                  std::vector<double>(static_cast<std::size_t>(w) * h));
    const FrameSeeing still{};
    const FrameSeeing& f = index < 0 ? still : frames_.at(index);
    const double angle = index < 0 ? 0.0 : rotationDegrees(index) * kPi / 180.0;
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    const bool distorted = index >= 0 && options_.distortion > 0.0;
    std::array<double, kModes> rowSinX{}, rowCosX{}, rowSinY{}, rowCosY{};
    std::vector<double> dx(static_cast<std::size_t>(w)), dy(static_cast<std::size_t>(w));
    std::vector<double> sx(static_cast<std::size_t>(w)), sy(static_cast<std::size_t>(w));

    for (int y = 0; y < h; ++y) {
        std::fill(dx.begin(), dx.end(), f.shiftX);
        std::fill(dy.begin(), dy.end(), f.shiftY);
        if (distorted) {
            // sin(a + b) = sin a cos b + cos a sin b, a from the column, b from the row.
            for (int m = 0; m < kModes; ++m) {
                const double bx = modesX_[m].ky * y + f.phaseX[m];
                const double by = modesY_[m].ky * y + f.phaseY[m];
                rowSinX[m] = modesX_[m].amplitude * std::sin(bx);
                rowCosX[m] = modesX_[m].amplitude * std::cos(bx);
                rowSinY[m] = modesY_[m].amplitude * std::sin(by);
                rowCosY[m] = modesY_[m].amplitude * std::cos(by);
            }
            for (int m = 0; m < kModes; ++m) {
                const double* sinX = columnSinX_.data() + static_cast<std::size_t>(m) * w;
                const double* cosX = columnCosX_.data() + static_cast<std::size_t>(m) * w;
                const double* sinY = columnSinY_.data() + static_cast<std::size_t>(m) * w;
                const double* cosY = columnCosY_.data() + static_cast<std::size_t>(m) * w;
                for (int x = 0; x < w; ++x) {
                    dx[x] += sinX[x] * rowCosX[m] + cosX[x] * rowSinX[m];
                    dy[x] += sinY[x] * rowCosY[m] + cosY[x] * rowSinY[m];
                }
            }
        }
        for (int x = 0; x < w; ++x) {
            const double px = x - dx[x] - centreX_;
            const double py = y - dy[x] - centreY_;
            // Frame position q lies between the truth's 2× samples 2q and 2q + 1.
            sx[x] = 2.0 * (centreX_ + px * c - py * s - superOriginX_) + 0.5;
            sy[x] = 2.0 * (centreY_ + px * s + py * c - superOriginY_) + 0.5;
        }
        const std::size_t offset = static_cast<std::size_t>(y) * w;
        if (channels_ == 1) {
            double* out[1] = {planes[0].data() + offset};
            gatherRow<1>(super_.data(), superWidth_, superHeight_, sx.data(), sy.data(), w, out);
        } else {
            double* out[3] = {planes[0].data() + offset, planes[1].data() + offset,
                              planes[2].data() + offset};
            gatherRow<3>(super_.data(), superWidth_, superHeight_, sx.data(), sy.data(), w, out);
        }
    }
}

Scene makeScene(const SceneOptions& options) {
    Scene scene;
    scene.options_ = checkedOptions(options);
    const SceneOptions& o = scene.options_;
    scene.fullScale_ = std::ldexp(1.0, o.bitDepth) - 1.0;
    scene.centreX_ = (o.width - 1) / 2.0;
    scene.centreY_ = (o.height - 1) / 2.0;
    scene.channels_ = o.colour == Colour::mono ? 1 : 3;
    if (o.darkSignal || o.hotPixels > 0) scene.dark_ = darkPattern(o, scene.fullScale_);
    if (o.vignetting > 0.0 || o.dustMotes > 0) scene.illumination_ = illuminationPattern(o);

    // Seeing: distortion modes for the whole recording, then every frame's draws in order.
    Random seeing(streamSeed(o.seed, kSeeingStream));
    const double modeAmplitude = o.distortion * std::sqrt(2.0 / Scene::kModes);
    for (auto* modes : {&scene.modesX_, &scene.modesY_}) {
        for (Scene::Mode& m : *modes) {
            const double k = 2.0 * kPi / seeing.uniform(120.0, 320.0);
            const double direction = seeing.uniform(0.0, 2.0 * kPi);
            m = {k * std::cos(direction), k * std::sin(direction), modeAmplitude};
        }
    }
    const auto columns = static_cast<std::size_t>(Scene::kModes) * o.width;
    scene.columnSinX_.resize(columns);
    scene.columnCosX_.resize(columns);
    scene.columnSinY_.resize(columns);
    scene.columnCosY_.resize(columns);
    for (int m = 0; m < Scene::kModes; ++m) {
        for (int x = 0; x < o.width; ++x) {
            const std::size_t at = static_cast<std::size_t>(m) * o.width + x;
            scene.columnSinX_[at] = std::sin(scene.modesX_[m].kx * x);
            scene.columnCosX_[at] = std::cos(scene.modesX_[m].kx * x);
            scene.columnSinY_[at] = std::sin(scene.modesY_[m].kx * x);
            scene.columnCosY_[at] = std::cos(scene.modesY_[m].kx * x);
        }
    }
    // Tip-tilt is correlated over about ten frames, as at high frame rates.
    constexpr double kCorrelation = 0.9;
    const double spread = o.jitter / 2.0;
    const double innovation = std::sqrt(1.0 - kCorrelation * kCorrelation) * spread;
    scene.frames_.resize(static_cast<std::size_t>(o.frameCount));
    double walkX = 0.0;
    double walkY = 0.0;
    for (int i = 0; i < o.frameCount; ++i) {
        Scene::FrameSeeing& f = scene.frames_[static_cast<std::size_t>(i)];
        f.sigma = seeing.uniform(o.blurSigmaMin, o.blurSigmaMax);
        const double nx = seeing.normal();
        const double ny = seeing.normal();
        if (i == 0) {
            walkX = spread * nx;
            walkY = spread * ny;
        } else {
            walkX = kCorrelation * walkX + innovation * nx;
            walkY = kCorrelation * walkY + innovation * ny;
        }
        const double progress =
            o.frameCount > 1 ? static_cast<double>(i) / (o.frameCount - 1) : 0.0;
        f.shiftX = walkX + o.drift * progress;
        f.shiftY = walkY + o.drift / 2.0 * progress;
        for (double& phase : f.phaseX) phase = seeing.uniform(0.0, 2.0 * kPi);
        for (double& phase : f.phaseY) phase = seeing.uniform(0.0, 2.0 * kPi);
    }

    if (o.subject == Subject::planet) {
        scene.superWidth_ = 2 * o.width;
        scene.superHeight_ = 2 * o.height;
        scene.super_ =
            planetSamples(o, scene.centreX_, scene.centreY_, scene.channels_, scene.fullScale_);
        return scene;
    }

    // How far the frames look: the stars are placed, and the surface's truth reaches,
    // accordingly.
    double lowShiftX = 0.0, highShiftX = 0.0, lowShiftY = 0.0, highShiftY = 0.0;
    for (const Scene::FrameSeeing& f : scene.frames_) {
        lowShiftX = std::min(lowShiftX, f.shiftX);
        highShiftX = std::max(highShiftX, f.shiftX);
        lowShiftY = std::min(lowShiftY, f.shiftY);
        highShiftY = std::max(highShiftY, f.shiftY);
    }
    const double distortionReach = modeAmplitude * Scene::kModes;
    if (o.subject == Subject::stars) {
        const double lastAngle = o.frameCount > 1 ? o.rotationDegrees * kPi / 180.0 : 0.0;
        MotionRange motion;
        motion.lowShiftX = lowShiftX;
        motion.highShiftX = highShiftX;
        motion.lowShiftY = lowShiftY;
        motion.highShiftY = highShiftY;
        motion.lowAngle = std::min(0.0, lastAngle);
        motion.highAngle = std::max(0.0, lastAngle);
        motion.distortionReach = distortionReach;
        scene.stars_ = placeStars(o, scene.centreX_, scene.centreY_, motion, scene.fullScale_);
        scene.superWidth_ = 2 * o.width;
        scene.superHeight_ = 2 * o.height;
        scene.super_ = starSamples(o, scene.stars_, scene.channels_, scene.fullScale_);
        return scene;
    }

    // The surface's truth reaches wherever a frame looks: as far as the shifts, the
    // distortion and the rotation about the frame centre take a frame position.
    const double displaced =
        std::max({-lowShiftX, highShiftX, -lowShiftY, highShiftY}) + distortionReach;
    const double radius = std::hypot(o.width / 2.0, o.height / 2.0) + displaced;
    const double turn = std::min(std::abs(o.rotationDegrees) * kPi / 180.0, kPi);
    const double lowX =
        std::max(scene.centreX_ - radius, -highShiftX - distortionReach - radius * turn);
    const double highX = std::min(scene.centreX_ + radius,
                                  o.width - 1 - lowShiftX + distortionReach + radius * turn);
    const double lowY =
        std::max(scene.centreY_ - radius, -highShiftY - distortionReach - radius * turn);
    const double highY = std::min(scene.centreY_ + radius,
                                  o.height - 1 - lowShiftY + distortionReach + radius * turn);
    // Two pixels more either way for the bilinear samples; whole pixels, so that the
    // samples lie where a frame-sized truth would put them.
    SurfaceWindow window;
    window.originX = static_cast<int>(std::floor(std::min(0.0, lowX))) - 2;
    window.originY = static_cast<int>(std::floor(std::min(0.0, lowY))) - 2;
    const double spanX = std::ceil(std::max(o.width - 1.0, highX)) + 3.0 - window.originX;
    const double spanY = std::ceil(std::max(o.height - 1.0, highY)) + 3.0 - window.originY;
    check(spanX <= 65536.0 && spanY <= 65536.0 && spanX * spanY <= 4.0e8,
          "the drift and jitter take the surface too far");
    window.width = 2 * static_cast<int>(spanX);
    window.height = 2 * static_cast<int>(spanY);
    scene.superOriginX_ = window.originX;
    scene.superOriginY_ = window.originY;
    scene.superWidth_ = window.width;
    scene.superHeight_ = window.height;
    scene.super_ = surfaceSamples(o.seed, window, scene.channels_);
    // Level ground of the highlands sits near the middle; the deepest shadows at 0.15 of
    // full scale with the default peak.
    const double floor = 0.1875 * o.peakLevel;
    for (float& v : scene.super_)
        v = static_cast<float>((floor + (o.peakLevel - floor) * v) * scene.fullScale_);
    return scene;
}

Frame renderFrame(const Scene& scene, int index) {
    const SceneOptions& o = scene.options_;
    const std::size_t pixels = static_cast<std::size_t>(o.width) * o.height;
    std::vector<std::vector<double>> planes;
    std::uint64_t noiseStream = kNoiseStream;
    if (o.kind != Kind::scene) {
        (void)scene.frames_.at(index);  // the same range check as a scene's frames
        const double level = o.kind == Kind::flat ? kFlatLevel * scene.fullScale_ : 0.0;
        planes.assign(o.colour == Colour::rgb ? 3 : 1, std::vector<double>(pixels, level));
        // Noise of their own: the scene's draws would cancel in a dark-subtracted frame.
        noiseStream = o.kind == Kind::flat ? kFlatNoiseStream : kDarkNoiseStream;
    } else {
        scene.sample(index, planes);
        for (auto& plane : planes) gaussianBlur(plane, o.width, o.height, scene.blurSigma(index));
    }

    if (o.kind == Kind::scene && o.colour == Colour::rggb) {
        // R at even x and even y, B at odd x and odd y, G elsewhere.
        std::vector<double> mosaic(planes[0].size());
        for (int y = 0; y < o.height; ++y) {
            for (int x = 0; x < o.width; ++x) {
                const int ch = (x % 2 == 0 && y % 2 == 0) ? 0 : (x % 2 == 1 && y % 2 == 1) ? 2 : 1;
                const std::size_t at = static_cast<std::size_t>(y) * o.width + x;
                mosaic[at] = planes[static_cast<std::size_t>(ch)][at];
            }
        }
        planes.assign(1, std::move(mosaic));
    }

    Frame frame{o.width, o.height, static_cast<int>(planes.size()), {}};
    const std::size_t channels = planes.size();
    frame.v.resize(pixels * channels);
    Random noise(streamSeed(o.seed, noiseStream, static_cast<std::uint64_t>(index)));
    const float* light = scene.illumination_.empty() ? nullptr : scene.illumination_.data();
    const float* dark = scene.dark_.empty() ? nullptr : scene.dark_.data();
    const double full = scene.fullScale_;
    const double perElectron = full / o.fullScaleElectrons;
    const double readVariance = o.readNoiseElectrons * o.readNoiseElectrons;
    for (std::size_t ch = 0; ch < channels; ++ch) {
        const double* in = planes[ch].data();
        double* out = frame.v.data() + ch;
        for (std::size_t at = 0; at < pixels; ++at) {
            double value = in[at];
            // Vignetting and dust dim the light only; the dark signal adds to it, and its
            // electrons are as noisy as the light's.
            if (light != nullptr) value *= light[at];
            if (dark != nullptr) value += dark[at];
            if (o.noise) {
                const double electrons = std::max(0.0, value / perElectron);
                value += perElectron * std::sqrt(electrons + readVariance) * noise.normal();
            }
            out[at * channels] = std::clamp(std::floor(value + 0.5), 0.0, full);
        }
    }
    return frame;
}

Frame truth(const Scene& scene) {
    std::vector<std::vector<double>> planes;
    scene.sample(-1, planes);
    Frame frame{scene.options_.width, scene.options_.height, static_cast<int>(planes.size()), {}};
    const std::size_t pixels = planes[0].size();
    const std::size_t channels = planes.size();
    frame.v.resize(pixels * channels);
    for (std::size_t at = 0; at < pixels; ++at) {
        for (std::size_t ch = 0; ch < channels; ++ch) frame.v[at * channels + ch] = planes[ch][at];
    }
    return frame;
}

Frame darkSignal(const Scene& scene) {
    const SceneOptions& o = scene.options_;
    Frame frame{o.width, o.height, 1, {}};
    if (scene.dark_.empty())
        frame.v.assign(static_cast<std::size_t>(o.width) * o.height, 0.0);
    else
        frame.v.assign(scene.dark_.begin(), scene.dark_.end());
    return frame;
}

Frame illumination(const Scene& scene) {
    const SceneOptions& o = scene.options_;
    Frame frame{o.width, o.height, 1, {}};
    if (scene.illumination_.empty())
        frame.v.assign(static_cast<std::size_t>(o.width) * o.height, 1.0);
    else
        frame.v.assign(scene.illumination_.begin(), scene.illumination_.end());
    return frame;
}

}  // namespace orvanta::synth
