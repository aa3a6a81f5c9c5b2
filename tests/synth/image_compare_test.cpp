#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "support/image_compare.h"
#include "support/synthetic_texture.h"
#include "synth/random.h"

namespace orvanta::testing {
namespace {

constexpr int kWidth = 128;
constexpr int kHeight = 96;
constexpr double kCentreX = (kWidth - 1) / 2.0;
constexpr double kCentreY = (kHeight - 1) / 2.0;

// A textured disc of radius 36 with a soft limb on a dark sky, defined everywhere.
double scene(double x, double y) {
    const double r = std::hypot(x - kCentreX, y - kCentreY);
    const double disc = 0.5 * (1.0 - std::tanh(r - 36.0));
    return 200.0 + disc * sinusoidTexture(x, y);
}

Plane truthPlane() {
    Plane p{kWidth, kHeight, {}};
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) p.v.push_back(scene(x, y));
    }
    return p;
}

// The candidate kinds a stack comparison meets: the whole field, a crop beside the
// nominal place, a crop with a given centre, and a 1.5× enlarged crop.
TEST(ImageCompare, FindsShiftGainAndOffset) {
    struct Case {
        const char* name;
        int width, height;
        double scale;
        double cropX, cropY;      // truth position of the candidate's centre, without shift
        double centreX, centreY;  // what the comparison is told (NaN: the truth's centre)
        double shiftX, shiftY;    // the candidate's content, relative to the crop
    };
    const double none = std::nan("");
    const Case cases[] = {
        {"whole field", kWidth, kHeight, 1.0, kCentreX, kCentreY, none, none, 3.3, -2.6},
        {"crop off the centre", 90, 84, 1.0, kCentreX + 4.4, kCentreY - 3.2, none, none, 0.0, 0.0},
        {"crop with a centre", 91, 80, 1.0, kCentreX + 4.4, kCentreY - 3.2, kCentreX + 4.0,
         kCentreY - 3.0, -1.25, 0.7},
        {"enlarged crop", 135, 126, 1.5, kCentreX, kCentreY, none, none, 1.6, 2.2},
    };
    const Plane truth = truthPlane();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Plane candidate{c.width, c.height, {}};
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                const double tx = c.cropX + (x - (c.width - 1) / 2.0) / c.scale - c.shiftX;
                const double ty = c.cropY + (y - (c.height - 1) / 2.0) / c.scale - c.shiftY;
                candidate.v.push_back(0.5 * scene(tx, ty) + 30.0);
            }
        }
        CompareOptions options;
        options.scale = c.scale;
        options.centreX = c.centreX;
        options.centreY = c.centreY;
        const Registration r = registerToTruth(candidate, truth, options);
        // What the comparison sees as shift: the content's place against the one it was told.
        const double toldX = std::isnan(c.centreX) ? kCentreX : c.centreX;
        const double toldY = std::isnan(c.centreY) ? kCentreY : c.centreY;
        EXPECT_NEAR(r.shiftX, c.shiftX + toldX - c.cropX, 0.05);
        EXPECT_NEAR(r.shiftY, c.shiftY + toldY - c.cropY, 0.05);
        EXPECT_NEAR(r.gain, 2.0, 0.02);
        // The fit maps the candidate's mean level onto the truth's.
        EXPECT_NEAR(r.gain * (0.5 * 20000.0 + 30.0) + r.offset, 20000.0, 20.0);
        EXPECT_GT(r.psnr, 45.0);
        EXPECT_GT(registeredSsim(candidate, truth, r, options), 0.999);
    }
}

TEST(ImageCompare, PsnrOfNoiseFollowsItsLevelAndOnlyTheDiscCounts) {
    const Plane truth = truthPlane();
    const double peak = *std::max_element(truth.v.begin(), truth.v.end());
    synth::Random random(7);
    std::vector<double> ssims;
    for (const double sigma : {100.0, 400.0}) {
        SCOPED_TRACE(sigma);
        Plane candidate = truth;
        for (double& v : candidate.v) v += sigma * random.normal();
        const double expected = 20.0 * std::log10(peak / sigma);
        const double psnr = registeredPsnr(candidate, truth, 4);
        EXPECT_GT(psnr, expected - 0.3);
        EXPECT_LT(psnr, expected + 1.0);
        ssims.push_back(registeredSsim(candidate, truth, registerToTruth(candidate, truth)));
    }
    // Structure suffers with the noise too.
    EXPECT_LT(ssims[0], 0.9995);
    EXPECT_LT(ssims[1], ssims[0] - 0.01);
    // Anything in the sky leaves the score alone.
    Plane candidate = truth;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            if (std::hypot(x - kCentreX, y - kCentreY) > 45.0)
                candidate.v[static_cast<std::size_t>(y) * kWidth + x] = 40000.0 * random.uniform();
        }
    }
    EXPECT_GT(registeredPsnr(candidate, truth, 4), 60.0);
}

}  // namespace
}  // namespace orvanta::testing
