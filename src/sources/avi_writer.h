#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace orvanta::sources {

/// Writes uncompressed AVI videos (RIFF with a legacy "idx1" index): a streaming mode that
/// takes 8-bit grey ("Y800") or 24-bit frames one by one, and a batch mode that builds a
/// video from a list of bitmap files. Errors are raised as std::runtime_error with the
/// writer's messages.
class TAviWriter {
public:
    /// Percent done and a flag the handler may clear to stop.
    using TCreatingEvent = std::function<void(std::int32_t percent, bool& continueWriting)>;

    TAviWriter();
    ~TAviWriter();
    TAviWriter(const TAviWriter&) = delete;
    TAviWriter& operator=(const TAviWriter&) = delete;

    std::int32_t Height = 0;
    std::int32_t Width = 0;
    std::int32_t FrameTime = 1000;  // milliseconds per frame; stored only
    std::filesystem::path FileName;
    bool DeleteFiles = false;  // stored only
    bool PlayAvi = false;      // stored only
    TCreatingEvent OnCreating;
    TCreatingEvent OnSaving;
    std::vector<std::filesystem::path> BitmapNames;

    [[nodiscard]] const std::filesystem::path& WavFileName() const noexcept;
    /// Raises "WavFileName must name a file with the .wav extension" for another extension.
    void setWavFileName(const std::filesystem::path& name);

    /// Creates `FileName` for a grey (Y800) or 24-bit video.
    void StartVideo(bool grayscale);
    /// Adds a grey frame: `width` × `height` bytes, rows packed, top row first.
    void addFrameY8(std::int32_t width, std::int32_t height, std::span<const std::uint8_t> buf,
                    std::int32_t position);
    /// Adds a 24-bit frame: a bottom-up DIB of B, G, R bytes, rows padded to 4 bytes.
    void addFrame(std::int32_t width, std::int32_t height, std::span<const std::uint8_t> dib,
                  std::int32_t position);
    /// Finishes the file (headers, index) and closes it.
    void CloseVideo();
    /// Batch mode: a video of the files in BitmapNames at 10 frames per second.
    void Write();

private:
    struct State;
    std::unique_ptr<State> state_;
    std::filesystem::path wavFileName_;
};

}  // namespace orvanta::sources
