/*
 * Declares the program's options on a CLI11 parser and turns what was parsed into scene options.
 * Both functions work on one SynthCommandLine owned by the caller: the first binds its fields to
 * the options, parsing fills them, and the second maps the chosen names to enums and sets the
 * defaults that depend on the subject. The calls must come in that order, with the parser still
 * alive at the second, because the option pointers kept in the struct point into it.
 */
#include "synth/command_line.h"

namespace orvanta::synth {

std::unique_ptr<CLI::App> makeSynthCommandLine(SynthCommandLine& line) {
    auto made = std::make_unique<CLI::App>(
        "Writes a synthetic recording: a textured planet disc, lunar-like terrain filling the "
        "frame, or a star field, displaced, blurred and made noisy differently in every frame, "
        "reproducible from its seed; or dark and flat frames with the same sensor defects.",
        "orvanta-synth");
    CLI::App& app = *made;
    // Without dashes in its name this is a positional argument; parsing fails when it is missing.
    app.add_option("output", line.output, "The SER file to write")->required();
    // capture_default_str copies the field's present value into the help text, so the initialisers
    // of the bound structs are the defaults shown; changing a field after this call would leave
    // the help behind.
    app.add_option("--frames", line.options.frameCount, "Number of frames")
        ->check(CLI::Range(1, 1000000))
        ->capture_default_str();
    // The same limits as checkedOptions in scene.cpp, which checks the size again for scenes made
    // without this parser.
    app.add_option("--width", line.options.width, "Frame width, pixels")
        ->check(CLI::Range(16, 16384))
        ->capture_default_str();
    app.add_option("--height", line.options.height, "Frame height, pixels")
        ->check(CLI::Range(16, 16384))
        ->capture_default_str();
    app.add_option("--seed", line.options.seed, "Seed of every random choice")
        ->capture_default_str();
    app.add_option("--depth", line.options.bitDepth,
                   "Bits per sample: 8, 12 (stored in 16-bit words) or 16")
        ->check(CLI::IsMember({8, 12, 16}))
        ->capture_default_str();
    // Bound to a string. The names allowed here must match those compared in finishSynthOptions,
    // where an unknown one would become mono.
    app.add_option("--color", line.colourName, "mono, rgb or rggb (raw Bayer)")
        ->check(CLI::IsMember({"mono", "rgb", "rggb"}))
        ->capture_default_str();
    app.add_option("--truth", line.truthPath,
                   "Also write the noise-free, undisplaced, unblurred scene as a 16-bit TIF");
    app.add_option("--truth-stars", line.truthStarsPath,
                   "Also write the star field's stars as CSV, brightest first: x,y,flux. x, y: "
                   "the centre in pixels of the truth image (0 at the first pixel's centre, y "
                   "down); flux: the light above the sky summed over pixels, in sample levels "
                   "(stars only)");
    // Example: in a 101 x 101 frame c is (50, 50). With a = 90 and s = 0 the truth point (60, 50)
    // has offset (10, 0), which R(-a) turns to (0, -10), so it appears at (50, 40), above the
    // centre.
    app.add_option(
        "--truth-motion", line.truthMotionPath,
        "Also write every frame's motion as CSV: frame,shift_x,shift_y,rotation_degrees. With "
        "s the shift, a the rotation and c = ((width-1)/2, (height-1)/2) the frame centre, a "
        "truth point q appears in the frame at c + R(-a)(q - c) + s: the truth is turned by a "
        "about the frame centre, counter-clockwise as displayed for a > 0 (y grows downward, "
        "so a point right of the centre moves up), then moved by +s; frame pixel p shows the "
        "truth at c + R(a)(p - s - c), R(a) = [cos a, -sin a; sin a, cos a]. The local "
        "distortion (--distortion) comes on top");
    app.add_option("--subject", line.subjectName,
                   "planet (a disc on the sky), surface (terrain) or stars (a star field)")
        ->check(CLI::IsMember({"planet", "surface", "stars"}))
        ->capture_default_str();
    // No captured default, because the right one depends on the subject, which is known only after
    // parsing. The returned option is kept so that finishSynthOptions can ask whether it was
    // given.
    line.driftOption =
        app.add_option("--drift", line.options.drift,
                       "Steady drift from the first to the last frame, pixels: to (drift, "
                       "drift/2); default 30 for the surface, 0 for a planet")
            ->check(CLI::Range(-100000.0, 100000.0));
    // No range here: makeScene refuses only an angle that is not finite. Frame i of n is turned by
    // i / (n - 1) of this value, so 10 degrees over 5 frames gives 0, 2.5, 5, 7.5 and 10.
    app.add_option("--rotation", line.options.rotationDegrees,
                   "Field rotation from the first to the last frame, degrees; positive turns "
                   "the image counter-clockwise as displayed")
        ->capture_default_str();
    line.distortionOption =
        app.add_option("--distortion", line.options.distortion,
                       "Rms per axis of the local displacement, pixels; default 1, 0 for stars")
            ->check(CLI::Range(0.0, 100.0));
    // Shot noise is the square root of the electron count: 400 electrons at full scale vary by 20,
    // or 5 %, and 10000 by 100, or 1 %. It must be above 0 because renderFrame divides by it.
    line.electronsOption =
        app.add_option("--electrons", line.options.fullScaleElectrons,
                       "Photo-electrons at full scale, which set the shot noise; default 400, "
                       "10000 for stars")
            ->check(CLI::Range(1.0, 1.0e9));
    // makeScene also limits these to one pixel in ten, so a 16 x 16 frame takes at most 25.
    line.hotPixelsOption =
        app.add_option("--hot-pixels", line.options.hotPixels,
                       "Hot pixels fixed to the sensor, besides those of --dark-signal; default "
                       "0, 10 for stars")
            ->check(CLI::Range(0, 1000));
    app.add_option("--kind", line.kindName,
                   "scene, dark (only the dark signal) or flat (an even field through the "
                   "optics): the calibration frames fit a scene of the same seed and options")
        ->check(CLI::IsMember({"scene", "dark", "flat"}))
        ->capture_default_str();
    app.add_flag("--dark-signal", line.options.darkSignal,
                 "Add the sensor's fixed-pattern dark: bias, offsets, amplifier glow, hot pixels");
    // With V = 0.3 the corners get 0.7 of the light and points halfway to them 0.925.
    app.add_option("--vignetting", line.options.vignetting,
                   "Illumination falls off as 1 - V r^2, r being 1 at the corners")
        ->check(CLI::Range(0.0, 0.9))
        ->capture_default_str();
    app.add_option("--dust", line.options.dustMotes, "Number of dust shadows on the sensor")
        ->check(CLI::Range(0, 1000))
        ->capture_default_str();
    app.add_flag("-q,--quiet", line.quiet, "No progress output");
    return made;
}

// Needs the option pointers set by makeSynthCommandLine. The message comes back without the
// program's name, which main puts in front.
std::optional<std::string> finishSynthOptions(SynthCommandLine& line) {
    SceneOptions& options = line.options;
    options.colour = line.colourName == "rgb"    ? Colour::rgb
                     : line.colourName == "rggb" ? Colour::rggb
                                                 : Colour::mono;
    options.subject = line.subjectName == "surface" ? Subject::surface
                      : line.subjectName == "stars" ? Subject::stars
                                                    : Subject::planet;
    options.kind = line.kindName == "dark"   ? Kind::dark
                   : line.kindName == "flat" ? Kind::flat
                                             : Kind::scene;
    // count() tells an absent option from one given with its default value: "--drift 0" keeps a
    // surface still, while no --drift gives kDefaultSurfaceDrift.
    if (options.subject == Subject::surface && line.driftOption->count() == 0)
        options.drift = kDefaultSurfaceDrift;
    if (options.subject == Subject::stars) {
        if (line.distortionOption->count() == 0) options.distortion = kDefaultStarsDistortion;
        if (line.electronsOption->count() == 0) options.fullScaleElectrons = kDefaultStarsElectrons;
        if (line.hotPixelsOption->count() == 0) options.hotPixels = kDefaultStarsHotPixels;
    } else if (!line.truthStarsPath.empty()) {
        // makeScene places stars for this subject only; for another the CSV would hold just its
        // header line.
        return "--truth-stars needs --subject stars";
    }
    return std::nullopt;
}

}  // namespace orvanta::synth
