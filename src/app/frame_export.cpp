/*
 * Writes one frame or all frames of a recording to image files and reports what was written, the
 * error and whether the user cancelled. ExportFrames checks the request, then runs a FrameExport
 * inside the lifetime of a ProcessingFeedback, which marks the session as busy and switches the
 * controls. RGB recordings go through a separate image buffer, others through the cut-out held in
 * the session's frames, and both end in the same bookkeeping of written files and errors. The
 * session's processing flag serves both as the busy mark and as the cancel signal.
 */
#include "app/frame_export.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "analysis/frame_cache.h"
#include "analysis/memory_policy.h"
#include "base/log.h"
#include "image/color_code.h"
#include "image/image_save.h"
#include "session/frame_order.h"
#include "sources/fits.h"

namespace orvanta::app {
namespace {

using session::Control;
using session::ProgressBar;

// The dialog's default extension.
constexpr const char* kDefaultExtension = ".tif";

// "_%.8d": the frame number in eight digits, as the exported names carry it.
std::string seq(std::int32_t k) {
    // The precision pads with zeros and is a minimum: 42 becomes "_00000042", while a number of
    // nine digits keeps them all.
    char text[32];
    std::snprintf(text, sizeof text, "_%.8d", k);
    return text;
}

// "moon" becomes "moon.tif" and "moon.png" stays. Whatever follows the last dot counts as an
// extension, so "moon.v2" stays as well.
std::filesystem::path withExtension(const std::filesystem::path& file) {
    if (file.has_extension()) return file;
    std::filesystem::path named = file;
    named += kDefaultExtension;
    return named;
}

bool isFitsName(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    // The unsigned char parameter matters: tolower is undefined for negative values, which a plain
    // char can hold for non-ASCII bytes.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".fit" || extension == ".fits" || extension == ".fts";
}

// The image library writes no FITS: those go through our own writer, as floats holding the
// 16-bit values.
image::SaveResult saveFitsChannels(const std::filesystem::path& file,
                                   std::span<const image::TImgWord* const> channels) {
    // Room for three channels, so callers must not pass more. The pointers refer to these local
    // planes, which live until saveFit returns.
    std::array<image::TImgSingle, 3> planes;
    std::array<const image::TImgSingle*, 3> pointers{&planes[0], &planes[1], &planes[2]};
    for (std::size_t c = 0; c < channels.size(); ++c) {
        // Each channel is copied into its own plane, so the same source image may be passed
        // several times, as saveGrey does for three equal channels.
        const image::TImgWord& in = *channels[c];
        image::setSizeImgSingle(planes[c], in.width, in.height);
        for (std::int32_t y = 0; y < in.height; ++y)
            std::copy_n(in.pixels[y], in.width, planes[c].pixels[y]);
    }
    return sources::saveFit(file, std::span(pointers.data(), channels.size()));
}

image::SaveResult saveGrey(const image::TImgWord& img, const std::filesystem::path& file,
                           bool asRGB) {
    // Images without pixels go to the image library even under a FITS name, so the FITS path deals
    // only with positive sizes.
    if (!isFitsName(file) || img.width <= 0 || img.height <= 0)
        return image::saveImgWord(img, file, asRGB);
    const std::array<const image::TImgWord*, 3> channels{&img, &img, &img};
    return saveFitsChannels(file, std::span(channels.data(), asRGB ? 3 : 1));
}

image::SaveResult saveColour(const image::TImgWordRGB& img, const std::filesystem::path& file) {
    if (!isFitsName(file) || img.width <= 0 || img.height <= 0)
        return image::saveImgWordRGB(img, file);
    const std::array<const image::TImgWord*, 3> channels{&img.R, &img.G, &img.B};
    return saveFitsChannels(file, channels);
}

// The main window's processing feedback for as long as an export lives: `processing` set,
// the controls off and "Cancel..." on.
class ProcessingFeedback {
public:
    // Sets the flag before the controls change. The session and host are held by reference and
    // must outlive this object.
    explicit ProcessingFeedback(analysis::Pipeline& pipeline)
        : session_(pipeline.session), host_(pipeline.host) {
        session_.processing = true;
        host_.setControlEnabled(Control::controls, false);
        host_.setControlEnabled(Control::cancel, true);
    }
    // Runs on every way out of the export, including an exception that unwinds through it, so the
    // controls do not stay disabled. After a cancel the flag is already false and clearing it
    // again changes nothing.
    ~ProcessingFeedback() {
        session_.processing = false;
        host_.setControlEnabled(Control::cancel, false);
        host_.setControlEnabled(Control::controls, true);
    }
    ProcessingFeedback(const ProcessingFeedback&) = delete;
    ProcessingFeedback& operator=(const ProcessingFeedback&) = delete;

    /// Lets the host process its events; true once "Cancel..." has been pressed.
    [[nodiscard]] bool CheckProcessingBreak() {
        // The flag can only be judged after the events have been handled: a press of "Cancel..."
        // is noticed here because it clears session_.processing.
        host_.pumpEvents();
        return !session_.processing;
    }

private:
    session::TProcessingSession& session_;
    session::Host& host_;
};

// One export: where the files go and what has been written so far.
class FrameExport {
public:
    FrameExport(analysis::Pipeline& pipeline, const std::filesystem::path& chosenFile)
        : pipeline_(pipeline),
          chosen_(withExtension(chosenFile)),
          asRGB_(!pipeline.settings.automatic_rgb_grayscale) {}

    // Writes to the chosen name itself, without a number. A frame that cannot be prepared leaves
    // the result with neither a written file nor an error.
    void exportOne(std::int32_t frameNr) {
        if (image::isRGB(pipeline_.session.frames.colorType)) {
            analysis::TImgBuffer buffer(pipeline_.source.getWidth(), pipeline_.source.getHeight(),
                                        false);
            const std::int32_t slot = buffer.PrepareImg(pipeline_, frameNr);
            // A negative slot means no image was prepared, so there is nothing to free.
            if (slot < 0) return;
            (void)write(saveColour(buffer.rgb(slot), chosen_), chosen_);
            buffer.FreeImg(slot);
            return;
        }
        if (analysis::PrepareImg(pipeline_, frameNr, {.check_quality = true})) {
            (void)write(saveGrey(cutOut(frameNr), chosen_, asRGB_), chosen_);
        }
        // Outside the condition, so it also runs when the preparation failed. It must come after
        // the write, which reads the cut-out in place.
        analysis::CheckFreeImg(pipeline_, frameNr, analysis::FrameRelease::forceFree);
    }

    // Walks the displayed positions d and looks up the recording frame f for each. The file number
    // comes from d, not f: if quality order shows frame 57 first, it is written as
    // "moon_QualitySortedF_00000000.tif".
    void exportAll(bool sorted, ProcessingFeedback& feedback) {
        const session::TFrames& frames = pipeline_.session.frames;
        const std::int32_t count = frames.count;
        const std::string namePart =
            session::AreFramesQualitySorted(frames, sorted) ? "_QualitySortedF" : "_F";
        const bool rgb = image::isRGB(frames.colorType);
        std::optional<analysis::TImgBuffer> buffer;
        // Built once for the whole run and only for RGB; each slot is freed before the next frame
        // is prepared.
        if (rgb) buffer.emplace(pipeline_.source.getWidth(), pipeline_.source.getHeight(), false);
        for (std::int32_t d = 0; d < count; ++d) {
            const std::int32_t f = session::ConvertDisplayedFrameNr(frames, sorted, d);
            const std::filesystem::path file = numbered(namePart, d);
            // Starts true so that a frame that could not be prepared counts as skipped and does
            // not end the export.
            bool ok = true;
            if (rgb) {
                const std::int32_t slot = buffer->PrepareImg(pipeline_, f);
                if (slot >= 0) {
                    ok = write(saveColour(buffer->rgb(slot), file), file);
                    buffer->FreeImg(slot);
                }
            } else {
                // Read afresh: a cut-out the view keeps may be blurred or of another window.
                if (analysis::PrepareImg(pipeline_, f, {.force_reread = true}))
                    ok = write(saveGrey(cutOut(f), file, asRGB_), file);
                // A forced re-read is for writing only; without a quality estimate nothing
                // else of the frame is needed either.
                analysis::CheckFreeImg(pipeline_, f,
                                       frames.qualityEstimated
                                           ? analysis::FrameRelease::forceFree
                                           : analysis::FrameRelease::forceFreeAll);
            }
            pipeline_.host.setProgress(ProgressBar::currentFile, d + 1, count);
            // A writer that failed once fails for every frame (folder, disk, format).
            if (!ok) return;
            // Checked after the frame is written, so the files listed in the result are complete
            // when a cancel ends the loop. A cancel during the last frame is still reported as
            // one.
            if (feedback.CheckProcessingBreak()) {
                result_.cancelled = true;
                LogMessage("Frame export cancelled after " + std::to_string(d + 1) + " of " +
                           std::to_string(count) + " frames");
                return;
            }
        }
    }

    // Moves the result out, so it is to be called once, after the export has ended.
    [[nodiscard]] FrameExportResult result() { return std::move(result_); }

private:
    // Refers to the image inside the session, so it is usable only until CheckFreeImg releases
    // that frame.
    const image::TImgWord& cutOut(std::int32_t frameNr) const {
        return pipeline_.session.frames.items[static_cast<std::size_t>(frameNr)].img;
    }

    // (chosen name without extension) + name part + seq(d) + (chosen extension).
    std::filesystem::path numbered(const std::string& namePart, std::int32_t d) const {
        // Only the last path component is replaced, so the folder stays: "out/moon.png" with "_F"
        // and 3 gives "out/moon_F_00000003.png".
        std::filesystem::path file = chosen_;
        file.replace_filename(chosen_.stem().string() + namePart + seq(d) +
                              chosen_.extension().string());
        return file;
    }

    // Does the bookkeeping only; the saving has already happened when the argument was evaluated.
    // A failure is stored, logged and shown to the user, and the false return lets exportAll stop.
    bool write(const image::SaveResult& saved, const std::filesystem::path& file) {
        if (saved.ok) {
            result_.written.push_back(file);
            return true;
        }
        result_.error = saved.message;
        LogMessage("Frame export: " + saved.message);
        pipeline_.host.showMessage(saved.message);
        return false;
    }

    analysis::Pipeline& pipeline_;
    std::filesystem::path chosen_;
    bool asRGB_;
    FrameExportResult result_;
};

}  // namespace

std::string proposedExportName(const std::filesystem::path& recording, std::int32_t frameNr) {
    std::string name = recording.stem().string();
    if (frameNr >= 0) name += "_F" + seq(frameNr);
    return name;
}

// Refuses silently while a run is going or for numbers below kExportAllFrames; only a missing
// frame produces a message. With 5 frames, number 5 is refused and shown as "5/5", and "All" on an
// empty session as "-1/0".
bool canExportFrames(analysis::Pipeline& pipeline, std::int32_t frameNr) {
    const session::TProcessingSession& session = pipeline.session;
    if (session.processing || frameNr < kExportAllFrames) return false;
    const std::int32_t count = session.frames.count;
    // An empty session counts as "not below" for "All" too: there is nothing to export.
    if (frameNr >= count || count <= 0) {
        pipeline.host.showMessage("Sorry, there are no frames to export! " +
                                  std::to_string(frameNr) + "/" + std::to_string(count));
        return false;
    }
    return true;
}

FrameExportResult ExportFrames(analysis::Pipeline& pipeline, std::int32_t frameNr,
                               const std::filesystem::path& chosenFile, bool sorted) {
    if (!canExportFrames(pipeline, frameNr)) return {};
    session::Host& host = pipeline.host;
    const bool all = frameNr == kExportAllFrames;
    // For one frame the bar runs to its one-based number: frame 41 goes from 0/42 to 42/42.
    const std::int32_t end = all ? pipeline.session.frames.count : frameNr + 1;
    host.setProgress(ProgressBar::currentFile, 0, end);
    FrameExport exporter(pipeline, chosenFile);
    {
        // The inner block ends the feedback before the result is handed back. It starts after
        // canExportFrames, which would refuse the export if processing were already set.
        ProcessingFeedback feedback(pipeline);
        if (all) {
            exporter.exportAll(sorted, feedback);
        } else {
            exporter.exportOne(frameNr);
        }
        // Fills the bar after a cancel or a writer error too.
        host.setProgress(ProgressBar::currentFile, end, end);
    }
    return exporter.result();
}

}  // namespace orvanta::app
