#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "image/image_types.h"
#include "sources/frame_reader.h"
#include "sources/image_folder_reader.h"
#include "sources/ser_header.h"
#include "sources/tiny_buffer.h"

namespace orvanta::sources {

/// One movie container: a file and the window [startFrame, endFrame) of its frames.
struct TMovieFile {
    std::string filename;
    std::int32_t startFrame = 0;
    std::int32_t endFrame = 0;
};

/// The one object through which the program reads frames: the containers the user opened
/// (movie files with frame windows, or image folders), the open one, and frame k of it as
/// a 16-bit mono or RGB image. No lock of its own: callers serialise every call.
class TTinyAvi {
public:
    explicit TTinyAvi(bool sse2);
    ~TTinyAvi();
    TTinyAvi(const TTinyAvi&) = delete;
    TTinyAvi& operator=(const TTinyAvi&) = delete;

    // Opening and closing a movie.

    /// Opens a recording with the frame window [WindowStart, WindowEnd). False when the file
    /// is missing or cannot be read; lastError() then says why.
    [[nodiscard]] bool Open(const std::filesystem::path& filename, std::int32_t WindowStart,
                            std::int32_t WindowEnd, bool silent = true, bool try_classic = true,
                            bool FFmpeg = false);
    bool Close();
    /// The reader's message of the last failed Open ("" when it simply found no file).
    [[nodiscard]] const std::string& lastError() const noexcept { return lastError_; }

    // Containers.

    std::int32_t addMovieFile(const std::string& filename, std::int32_t beginFrame,
                              std::int32_t endFrame);
    void resetMovieFiles();
    std::int32_t addImgFolder(const std::filesystem::path& foldername, bool scanFolder);
    void resetImgFolder();
    [[nodiscard]] std::int32_t folderCount() const noexcept;
    [[nodiscard]] std::int32_t folderFrameCount(std::int32_t folder) const;
    [[nodiscard]] std::string folderName(std::int32_t folder) const;
    [[nodiscard]] std::string framePath(std::int32_t folder, std::int32_t frame) const;
    [[nodiscard]] bool setActiveFolderOpen(std::int32_t folder);
    [[nodiscard]] std::int32_t numContainers() const noexcept;
    [[nodiscard]] std::int32_t getContainerStartFrame(std::int32_t container) const;
    [[nodiscard]] std::int32_t getContainerEndFrame(std::int32_t container) const;
    [[nodiscard]] std::string getContainerName(std::int32_t container) const;
    /// Splits the open container into new ones of `frameCount` frames every `interval`
    /// frames; returns the index of the first new container or -1.
    std::int32_t expandActiveContainer(std::int32_t beginFrame, std::int32_t endFrame,
                                       std::int32_t interval, std::int32_t frameCount);
    void prepareSingleImageFolder(const std::filesystem::path& FilePath);
    void addSingleImageToActiveFolder(const std::string& FileName);
    void addImageToFolder(std::int32_t folderNr, const std::string& filename,
                          const std::string& extension);

    // Source state.

    [[nodiscard]] bool isImage() const noexcept;
    [[nodiscard]] bool isSer() const noexcept { return _isSer; }
    [[nodiscard]] bool isAvi() const noexcept { return _isAvi; }
    [[nodiscard]] bool isOldAvi() const noexcept { return _isOldAvi; }
    [[nodiscard]] bool isYUV() const noexcept { return _yuv; }
    /// Whether the open YUV recording uses studio range (Y 16..235) rather than full range.
    [[nodiscard]] bool isYuvCorrectRange() const noexcept { return state_.yuvRange.correctRange; }
    /// The AVI codec code ("Y800", "YUY2", "MJPG", ... empty for uncompressed DIBs).
    [[nodiscard]] const std::string& getFourCC() const noexcept { return _fourcc; }
    /// Bytes of one raw AVI frame chunk.
    [[nodiscard]] std::int64_t getFrameSize() const noexcept { return _framesize; }
    [[nodiscard]] std::int32_t getBitRate() const noexcept { return _bitrate; }
    [[nodiscard]] std::int32_t numFrames() const noexcept;
    [[nodiscard]] std::int32_t getWidth() const noexcept { return state_.shape.width; }
    [[nodiscard]] std::int32_t getHeight() const noexcept { return state_.shape.height; }
    [[nodiscard]] std::string fileOpen() const;
    [[nodiscard]] std::int64_t fileSize() const noexcept { return _filesize; }

    // Frames. The index counts from the start of the open container. SER read errors and
    // unsupported FITS headers are raised as InputError; other failures return false.

    [[nodiscard]] bool getFrame(std::int32_t i, image::TImgWord& img, bool useBuffer);
    [[nodiscard]] bool getFrameRGB(std::int32_t i, image::TImgWordRGB& img, bool useBuffer);
    void clearBuffer();

    // SER.

    [[nodiscard]] const TSerHeader& serHeader() const noexcept { return _serHeader; }
    [[nodiscard]] const TSerHeaderExtension& serHeaderExtension() const noexcept {
        return _serHeaderExtension;
    }
    void setSerMultiplier(std::int32_t multiplier) noexcept { state_.serMultiplier = multiplier; }
    [[nodiscard]] std::int32_t getSerMultiplier() const noexcept { return state_.serMultiplier; }
    /// Fixes the scaling shift (the frame view offers -16..16).
    void setShiftLeft(std::int32_t k);
    /// Gives the scaling back to the automatic choice.
    void setAutoShiftLeft();
    [[nodiscard]] std::int32_t getShiftLeft() const noexcept { return state_.fits.shiftLeft; }
    void setSerForce8Bit(bool force) noexcept { _serForce8Bit = force; }

    // FITS.

    [[nodiscard]] bool getFit(const std::filesystem::path& filename, image::TImgWord& img,
                              bool readHeader, bool noMultiplierSearch);
    [[nodiscard]] float getFitMultiplier() const noexcept {
        return state_.fits.multiplicationScale;
    }
    void setFitMultiplier(float scale) noexcept { state_.fits.multiplicationScale = scale; }

    // Colour type.

    bool guessColorType();
    void setColorType(std::int32_t cl);
    [[nodiscard]] std::int32_t getColorType() const noexcept { return state_.shape.colorType; }
    [[nodiscard]] std::int32_t getGuessedColorType() const noexcept { return _GuessedColorType; }
    [[nodiscard]] std::int32_t getNumChannels() const noexcept { return state_.shape.numChannels; }
    [[nodiscard]] double getColorDifference() const noexcept { return _ColorDifference; }

    // AVI.

    [[nodiscard]] bool readAviFrameMono(std::int32_t n, image::TImgWord& img);
    [[nodiscard]] bool readAviFrameRGB(std::int32_t n, image::TImgWordRGB& img);
    void beginYuvAnalysis() { state_.yuvRange.begin(); }
    void endYuvAnalysis() { state_.yuvRange.end(); }

    // Image folders.

    [[nodiscard]] bool readImageFrameMono(std::int32_t folder, std::int32_t frame,
                                          image::TImgWord& img, bool readHeader);
    [[nodiscard]] bool readImageFrameRGB(std::int32_t folder, std::int32_t frame,
                                         image::TImgWordRGB& img);

private:
    [[nodiscard]] bool openSerFile(const std::filesystem::path& filename);
    [[nodiscard]] bool openAviFile(const std::filesystem::path& filename, bool try_classic);
    /// Makes the image folders the source, read by their own reader.
    void useImageFolders();
    /// The number of a frame of the open container in its file: movies are windowed.
    [[nodiscard]] std::int32_t frameInFile(std::int32_t i) const noexcept;

    TTinyBuffer _buffer;
    // The shape, scaling and YUV range that the readers share (_hwidth, _hheight,
    // _ColorType, _NumChannels, _FITMultiplicationScale, _ShiftLeft, _serMultiplier, ...).
    FrameSourceState state_;
    // The reader of the open recording or of the image folders; none when closed.
    std::unique_ptr<FrameReader> reader_;
    bool _CanResetShiftLeft = true;
    std::int32_t _WindowStart = 0;
    std::int32_t _WindowEnd = 0;
    double _ColorDifference = -1.0;
    std::int32_t _GuessedColorType = 0;
    ImageFolders folders_;
    std::vector<TMovieFile> _movieFiles;
    std::int32_t _bitrate = 0;
    std::int64_t _filesize = 0;
    bool _serForce8Bit = false;
    bool _fileopen = false;
    bool _isAvi = false;
    bool _isSer = false;
    bool _isImage = false;
    bool _isOldAvi = false;
    bool _yuv = false;
    std::string _fileName;
    std::string _fourcc;
    std::int64_t _framesize = 0;
    std::int32_t _htotalFrames = 0;
    TSerHeader _serHeader;
    TSerHeaderExtension _serHeaderExtension;
    std::string lastError_;
};

}  // namespace orvanta::sources
