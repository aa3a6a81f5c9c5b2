#pragma once

// A deterministic synthetic recording: a textured planet, a lunar-like surface filling the
// frame, or a star field, seen through moving air by a noisy camera. Frames are rendered on
// demand from a 2× supersampled truth, so a scene of any length costs the memory of one
// truth image.

#include <array>
#include <cstdint>
#include <vector>

namespace orvanta::synth {

enum class Colour { mono, rgb, rggb };

/// A planet disc on the sky, terrain that fills every frame however it drifts, or point
/// sources of a range of brightness on the sky (see Scene::stars).
enum class Subject { planet, surface, stars };

/// What the recording shows: the sky, or calibration frames of the same camera. Dark frames
/// hold only the sensor's dark signal; flat frames an evenly lit field of half the full
/// scale seen through the same optics (vignetting and dust) with the dark signal on top.
enum class Kind { scene, dark, flat };

/// The drift the program gives the surface when none is asked for, pixels.
inline constexpr double kDefaultSurfaceDrift = 30.0;

/// What the program gives a star field unless asked otherwise. No local distortion: star
/// fields are aligned as a whole, by shift and rotation. More electrons at full scale than
/// the planetary camera, so that in 2 × 2 bins the faintest stars, 1.5 decades below the
/// brightest, stand about 6 times the noise rms above the sky at average seeing (15 at the
/// best, 3 at the worst of the default blur range). And a few hot pixels, which a star
/// detector has to tell from stars.
inline constexpr double kDefaultStarsDistortion = 0.0;
inline constexpr double kDefaultStarsElectrons = 10000.0;
inline constexpr int kDefaultStarsHotPixels = 10;

/// What the recording shows and how seeing and camera spoil it. Lengths are frame pixels,
/// levels fractions of the full scale of the bit depth.
struct SceneOptions {
    int width = 640;
    int height = 480;
    int frameCount = 300;
    std::uint64_t seed = 1;
    int bitDepth = 8;  // 8, 12 (in 16-bit words, as cameras store it) or 16
    Colour colour = Colour::mono;
    Subject subject = Subject::planet;
    double planetRadius = 0.0;  // 0: 0.35 × the smaller side; planet only
    // Whole-frame shifts: a correlated random walk whose standard deviation per axis is
    // half of this, so nearly all shifts lie within ± jitter.
    double jitter = 6.0;
    // A steady whole-frame shift on top of the jitter, growing linearly from (0, 0) at the
    // first frame to (drift, drift / 2) at the last.
    double drift = 0.0;
    // Local displacement on top of the shift: a smooth field (wavelengths of 120 to 320
    // pixels) with this rms per axis, new in every frame (kDefaultStarsDistortion for stars
    // in the program).
    double distortion = 1.0;
    // Every frame's Gaussian blur sigma is drawn uniformly from this range.
    double blurSigmaMin = 0.6;
    double blurSigmaMax = 2.5;
    bool noise = true;
    // Photo-electrons at full scale: their shot noise dominates. 400 gives a per-frame SNR
    // of about 18 at the brightest, 10 to 15 over most of the disc, so that stacking a few
    // hundred frames gains a factor of ten or more. The program gives stars
    // kDefaultStarsElectrons.
    double fullScaleElectrons = 400.0;
    double readNoiseElectrons = 3.0;
    double skyLevel = 0.03;  // planet and stars
    // The planet's brightest truth sample; the surface spans 0.1875 × this (its deepest
    // shadows) to this. The brightest star reaches it (sky included) at most, in the frames
    // of the smallest blur sigma; its truth, being sharper, peaks higher (see Scene::stars).
    double peakLevel = 0.8;
    // Field rotation about the frame centre (where the planet is), growing linearly from 0 at the
    // first frame to this at the last; positive turns the image counter-clockwise as displayed
    // (see Scene::rotationDegrees).
    double rotationDegrees = 0.0;
    Kind kind = Kind::scene;
    // Camera defects, fixed to the sensor: the same in every frame and every kind of
    // recording of one seed and size, so that master frames made from dark and flat
    // recordings fit the scene. None of them reaches the truth.
    // A fixed-pattern dark added to every frame: a bias level of 0.03 with a per-pixel
    // offset pattern of 0.005 rms, amplifier glow from one corner (0.06 there), and about one
    // hot pixel in a thousand at 0.05 to 0.6.
    bool darkSignal = false;
    // Hot pixels of their own, with or without the dark signal: this many distinct sensor
    // pixels at 0.2 to 0.6, as fixed to the sensor as the dark signal (dark and flat
    // recordings show them too): 0..1000, at most one pixel in ten. The program gives stars
    // kDefaultStarsHotPixels.
    int hotPixels = 0;
    // Illumination falling off as 1 − vignetting × r², r being 1 at the corners: 0..0.9.
    double vignetting = 0.0;
    // Out-of-focus dust shadows: soft dark rings of 10 to 30 pixels radius taking 10 to 30 %
    // of the light, with a lighter middle; 0..1000 of them.
    int dustMotes = 0;
};

/// One image in samples of 0..full scale; channels interleaved (R, G, B) when there are 3.
struct Frame {
    int width = 0;
    int height = 0;
    int channels = 1;
    std::vector<double> v;

    [[nodiscard]] double at(int x, int y, int c = 0) const {
        return v[(static_cast<std::size_t>(y) * width + x) * channels + c];
    }
};

struct Shift {
    double x = 0.0;
    double y = 0.0;
};

/// A star of the truth: its centre in frame coordinates of the undisplaced truth (pixel
/// centres at whole numbers), and its light summed over frame pixels above the sky, in
/// sample levels (0..full scale per pixel).
struct TruthStar {
    double x = 0.0;
    double y = 0.0;
    double flux = 0.0;
};

class Scene;

/// Checks the options (std::invalid_argument) and builds the truth and every frame's
/// seeing; about 0.3 s for 640 × 480. The surface's truth covers every position that a
/// frame shows, so a large drift or jitter makes it larger.
[[nodiscard]] Scene makeScene(const SceneOptions& options);

/// Frame `index` as it is written to the recording: displaced, blurred, dimmed by the
/// illumination, plus the dark signal, noisy and quantised (for dark and flat recordings,
/// what their kind shows instead of the scene). 1 channel for mono and Bayer (the RGGB
/// mosaic), 3 for RGB. Thread-safe.
[[nodiscard]] Frame renderFrame(const Scene& scene, int index);

/// The scene as it would look without air, camera noise and sensor defects, at frame size and
/// scale: 1 channel for mono, 3 for RGB and Bayer scenes. Unquantised.
[[nodiscard]] Frame truth(const Scene& scene);

/// The noise-free dark signal added to every frame, 0..full scale, one channel (every colour
/// channel gets the same); zero without `darkSignal`.
[[nodiscard]] Frame darkSignal(const Scene& scene);

/// The share of the scene's light that reaches each pixel (vignetting and dust), 0..1, one
/// channel (the same for every colour); 1 without them.
[[nodiscard]] Frame illumination(const Scene& scene);

class Scene {
public:
    [[nodiscard]] const SceneOptions& options() const noexcept { return options_; }
    /// 255, 4095 or 65535.
    [[nodiscard]] double fullScale() const noexcept { return fullScale_; }
    [[nodiscard]] int frameCount() const noexcept { return options_.frameCount; }
    /// The frame centre: where the planet is, and what the field rotation turns about.
    [[nodiscard]] double planetCentreX() const noexcept { return centreX_; }
    [[nodiscard]] double planetCentreY() const noexcept { return centreY_; }
    [[nodiscard]] double planetRadius() const noexcept { return options_.planetRadius; }
    /// The blur sigma of frame `index`, pixels: the smallest marks the best frame.
    [[nodiscard]] double blurSigma(int index) const { return frames_.at(index).sigma; }
    /// Where frame `index` shows the subject relative to the truth, drift included, without
    /// the local distortion: frame(p) ≈ truth(p − shift) where there is no rotation.
    ///
    /// With the rotation a of rotationDegrees(index), the frame's motion as a whole is: frame
    /// pixel p shows the truth at c + R(a) (p − shift − c), c being the frame centre
    /// ((width − 1) / 2, (height − 1) / 2) and R(a) = [cos a, −sin a; sin a, cos a] in image
    /// coordinates (x to the right, y down). So a truth point q appears in the frame at
    /// c + R(−a) (q − c) + shift: the truth turned by a about the frame centre, counter-
    /// clockwise as displayed for a > 0 (a point right of the centre moves up), then moved
    /// by +shift. The local distortion comes on top (displacement()).
    [[nodiscard]] Shift shift(int index) const {
        const FrameSeeing& f = frames_.at(index);
        return {f.shiftX, f.shiftY};
    }
    /// The field rotation of frame `index`, degrees (see shift()).
    [[nodiscard]] double rotationDegrees(int index) const;
    /// The complete displacement at frame position (x, y): frame(p) = truth(p − d(p)),
    /// rotation, shift and local distortion included.
    [[nodiscard]] Shift displacement(int index, double x, double y) const;
    /// A star field's stars, brightest first; empty for the other subjects. About 150 for
    /// 640 × 480, in proportion to the frame area, at least 20 pixels apart where there is
    /// room, placed where every frame shows them whole as far as the shifts and the rotation
    /// allow. Their fluxes are spread evenly in logarithm over 1.5 decades, the brightest
    /// reaching the peak level in the frames of the smallest blur. In the truth each is a
    /// Gaussian of sigma 0.7 pixels, so the brightest peak above that level, above the full
    /// scale with the default levels (a truth TIF clips them); every frame blurs them further.
    [[nodiscard]] const std::vector<TruthStar>& stars() const noexcept { return stars_; }

private:
    static constexpr int kModes = 4;

    // One sinusoid of a displacement field; its phase changes from frame to frame.
    struct Mode {
        double kx = 0.0;
        double ky = 0.0;
        double amplitude = 0.0;
    };

    struct FrameSeeing {
        double sigma = 0.0;
        double shiftX = 0.0;
        double shiftY = 0.0;
        std::array<double, kModes> phaseX{};
        std::array<double, kModes> phaseY{};
    };

    friend Scene makeScene(const SceneOptions& options);
    friend Frame renderFrame(const Scene& scene, int index);
    friend Frame truth(const Scene& scene);
    friend Frame darkSignal(const Scene& scene);
    friend Frame illumination(const Scene& scene);

    Scene() = default;
    // Samples the truth into `planes` (one per truth channel, width × height each) at the
    // positions that frame `index` shows; index −1 samples undisplaced.
    void sample(int index, std::vector<std::vector<double>>& planes) const;

    SceneOptions options_;
    double fullScale_ = 255.0;
    double centreX_ = 0.0;
    double centreY_ = 0.0;
    int channels_ = 1;  // of the truth
    // The truth at twice the frame resolution, channels interleaved, 0..full scale. Its
    // sample X lies at frame position superOriginX_ + X / 2 − 0.25: the planet's and the
    // stars' truth covers the frame (origin 0), the surface's reaches as far as the frames
    // look.
    double superOriginX_ = 0.0;
    double superOriginY_ = 0.0;
    int superWidth_ = 0;
    int superHeight_ = 0;
    std::vector<float> super_;
    std::array<Mode, kModes> modesX_{};
    std::array<Mode, kModes> modesY_{};
    // sin and cos of kx · x for every mode and frame column: the fields are separable
    // into column and row terms, which keeps per-pixel trigonometry out of rendering.
    std::vector<double> columnSinX_, columnCosX_, columnSinY_, columnCosY_;
    std::vector<FrameSeeing> frames_;
    std::vector<TruthStar> stars_;
    // Sensor patterns at frame size, row order: the dark signal in samples of full scale,
    // the illumination as a factor. Empty when the options ask for none.
    std::vector<float> dark_;
    std::vector<float> illumination_;
};

}  // namespace orvanta::synth
