#include "sources/tiny_avi.h"

#include <algorithm>
#include <system_error>

#include "base/input_error.h"
#include "base/text.h"
#include "image/color_code.h"
#include "image/rotation.h"
#include "sources/color_type.h"
#include "sources/image_files.h"

namespace orvanta::sources {
namespace {

std::string withTrailingSlash(std::string directory) {
    if (directory.empty() || directory.back() != '/') directory += '/';
    return directory;
}

}  // namespace

TTinyAvi::TTinyAvi(bool sse2) : _sse2(sse2) {
    clearBuffer();
    // The rotation's angle tables and cubic basis are ready before the first frame.
    (void)image::tableCos(0);
    image::SetCatmullRom_Basis(0.5f);
}

TTinyAvi::~TTinyAvi() {
    Close();
    resetMovieFiles();
    resetImgFolder();
}

// --- Opening and closing -------------------------------------------------------------------

bool TTinyAvi::Open(const std::filesystem::path& filename, std::int32_t WindowStart,
                    std::int32_t WindowEnd, bool silent, bool try_classic, bool FFmpeg) {
    _yuv = false;
    _filesize = 0;
    lastError_.clear();
    if (_fileopen || _isImage) Close();

    std::error_code error;
    if (!std::filesystem::is_regular_file(filename, error)) return false;
    const auto size = std::filesystem::file_size(filename, error);
    _filesize = error ? -1 : static_cast<std::int64_t>(size);
    clearBuffer();
    shape_.numChannels = -1;
    _WindowStart = std::max(WindowStart, 0);
    _WindowEnd = WindowEnd;

    bool result = false;
    if (lowerCase(filename.extension().string()) == ".ser") {
        result = openSerFile(filename, silent);
    } else if (!FFmpeg) {
        shape_.colorType = kColorUndecidedColour;
        result = openAviFile(filename, silent, try_classic);
        if (_fileopen) {
            // A first frame that cannot be decoded makes the recording unreadable.
            try {
                result = guessColorType();
            } catch (const InputError& failure) {
                lastError_ = failure.what();
                Close();
                result = false;
            }
        }
    }

    _WindowEnd = std::min(_WindowEnd, _htotalFrames);
    _WindowStart = std::min(_WindowStart, _WindowEnd);
    if (!_fileopen) {
        _WindowStart = 0;
        _WindowEnd = 0;
    }
    return result;
}

bool TTinyAvi::Close() {
    _htotalFrames = 0;
    _yuv = false;
    avi_ = AviLayout{};
    clearBuffer();
    _hugeFileStream.close();
    if (_avireader) {
        _avireader->Close();
        _avireader.reset();
    }
    _isAvi = false;
    _isOldAvi = false;
    if (_isImage) resetImgFolder();
    _fileopen = false;
    return true;
}

// --- Containers ------------------------------------------------------------------------------

std::int32_t TTinyAvi::addMovieFile(const std::string& filename, std::int32_t beginFrame,
                                    std::int32_t endFrame) {
    _movieFiles.push_back({filename, beginFrame, endFrame});
    return static_cast<std::int32_t>(_movieFiles.size()) - 1;
}

void TTinyAvi::resetMovieFiles() {
    _movieFiles.clear();
}

std::int32_t TTinyAvi::addImgFolder(const std::filesystem::path& foldername, bool scanFolder) {
    _yuv = false;
    _isAvi = false;
    _isOldAvi = false;
    _isSer = false;
    _isImage = true;
    shape_.numChannels = -1;
    TImgFolder folder;
    folder.directory = withTrailingSlash(foldername.string());
    if (scanFolder) {
        ScannedFolder scanned = scanImageFolder(foldername);
        if (scanned.files.empty()) {
            _fileopen = false;
            return folderCount() - 1;
        }
        folder.ext = std::move(scanned.ext);
        folder.files = std::move(scanned.files);
        folder.numFrames = static_cast<std::int32_t>(folder.files.size());
    }
    folders_.push_back(std::move(folder));
    if (scanFolder) activeFolder_ = folderCount() - 1;
    _fileopen = true;
    return folderCount() - 1;
}

void TTinyAvi::resetImgFolder() {
    clearBuffer();
    shape_.numChannels = -1;
    folders_.clear();
    activeFolder_ = -1;
    if (_CanResetShiftLeft) {
        // A scale of 1 rather than 0, so that a FITS read without the search before any
        // search has run does not come out black.
        fits_ = FitScaling{};
    }
}

std::int32_t TTinyAvi::folderCount() const noexcept {
    return static_cast<std::int32_t>(folders_.size());
}

std::int32_t TTinyAvi::folderFrameCount(std::int32_t folder) const {
    if (folder < 0 || folder >= folderCount()) return 0;
    return folders_[static_cast<std::size_t>(folder)].numFrames;
}

std::string TTinyAvi::folderName(std::int32_t folder) const {
    if (folder < 0 || folder >= folderCount()) return {};
    std::string directory = folders_[static_cast<std::size_t>(folder)].directory;
    while (!directory.empty() && (directory.back() == '/' || directory.back() == '\\')) {
        directory.pop_back();
    }
    const auto slash = directory.find_last_of("/\\");
    std::string name = slash == std::string::npos ? directory : directory.substr(slash + 1);
    return name.substr(0, 255);
}

std::string TTinyAvi::framePath(std::int32_t folder, std::int32_t frame) const {
    if (folder < 0 || folder >= folderCount()) return {};
    const TImgFolder& f = folders_[static_cast<std::size_t>(folder)];
    if (frame < 0 || frame >= f.numFrames) return {};
    return f.directory + f.files[static_cast<std::size_t>(frame)];
}

bool TTinyAvi::setActiveFolderOpen(std::int32_t folder) {
    if (folder < 0 || folder >= folderCount()) return false;
    activeFolder_ = folder;
    shape_.width = 0;
    shape_.height = 0;
    image::TImgWord first;
    if (!readImageFrameMono(folder, 0, first, true)) return false;
    // A type the header already decided (FITS is grey) needs no guess: the folder is open.
    const bool decided = shape_.colorType >= image::kColorGrey;
    return guessColorType() || decided;
}

std::int32_t TTinyAvi::numContainers() const noexcept {
    return isImage() ? folderCount() : static_cast<std::int32_t>(_movieFiles.size());
}

std::int32_t TTinyAvi::getContainerStartFrame(std::int32_t container) const {
    if (container < 0 || container >= numContainers()) return -1;
    return isImage() ? folders_[static_cast<std::size_t>(container)].startFrame
                     : _movieFiles[static_cast<std::size_t>(container)].startFrame;
}

std::int32_t TTinyAvi::getContainerEndFrame(std::int32_t container) const {
    if (container < 0 || container >= numContainers()) return -1;
    return isImage() ? folders_[static_cast<std::size_t>(container)].endFrame
                     : _movieFiles[static_cast<std::size_t>(container)].endFrame;
}

std::string TTinyAvi::getContainerName(std::int32_t container) const {
    if (container < 0 || container >= numContainers()) return {};
    return isImage() ? folders_[static_cast<std::size_t>(container)].directory
                     : _movieFiles[static_cast<std::size_t>(container)].filename;
}

std::int32_t TTinyAvi::expandActiveContainer(std::int32_t beginFrame, std::int32_t endFrame,
                                             std::int32_t interval, std::int32_t frameCount) {
    beginFrame = std::max(beginFrame, 0);
    endFrame = std::min(endFrame, numFrames());
    if (interval < 1) return -1;
    const std::int32_t count = (endFrame - beginFrame) / interval;
    std::int32_t first = -1;
    // The active folder is copied: adding folders may move it.
    const TImgFolder source = activeImgFolder() != nullptr ? *activeImgFolder() : TImgFolder{};
    for (std::int32_t k = 0; k < count; ++k) {
        const std::int32_t b = beginFrame + k * interval;
        const std::int32_t e = std::min(b + frameCount, endFrame);
        if (e - b < interval / 2) break;
        std::int32_t index = 0;
        if (isImage()) {
            index = addImgFolder(source.directory, false);
            for (std::int32_t f = b; f < e; ++f) {
                addImageToFolder(index, source.files[static_cast<std::size_t>(f)], source.ext);
            }
        } else {
            index = addMovieFile(_fileName, b, e);
        }
        if (first < 0) first = index;
    }
    return first;
}

void TTinyAvi::prepareSingleImageFolder(const std::filesystem::path& FilePath) {
    shape_.numChannels = -1;
    folders_.clear();
    TImgFolder folder;
    folder.directory = withTrailingSlash(FilePath.string());
    folders_.push_back(std::move(folder));
    activeFolder_ = 0;
    _isImage = true;
    _isSer = false;
    _isAvi = false;
    _isOldAvi = false;
    _yuv = false;
}

void TTinyAvi::addSingleImageToActiveFolder(const std::string& FileName) {
    TImgFolder* folder = activeImgFolder();
    if (folder == nullptr) return;
    std::string trimmed = FileName;
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
    while (!trimmed.empty() && trimmed.front() == ' ') trimmed.erase(trimmed.begin());
    const std::string imageClass = classifyImageFile(lowerCase(trimmed), folder->ext);
    if (!imageClass.empty()) addImageToFolder(activeFolder_, FileName, imageClass);
    _fileopen = folder->numFrames > 0;
}

void TTinyAvi::addImageToFolder(std::int32_t folderNr, const std::string& filename,
                                const std::string& extension) {
    if (folderNr < 0 || folderNr >= folderCount()) return;
    TImgFolder& folder = folders_[static_cast<std::size_t>(folderNr)];
    folder.files.push_back(filename);
    folder.numFrames = static_cast<std::int32_t>(folder.files.size());
    folder.ext = extension;
}

TImgFolder* TTinyAvi::activeImgFolder() noexcept {
    if (activeFolder_ < 0 || activeFolder_ >= folderCount()) return nullptr;
    return &folders_[static_cast<std::size_t>(activeFolder_)];
}

// --- Source state --------------------------------------------------------------------------

bool TTinyAvi::isImage() const noexcept {
    return _isImage && !folders_.empty();
}

std::int32_t TTinyAvi::numFrames() const noexcept {
    if (isImage()) {
        return activeFolder_ >= 0 && activeFolder_ < folderCount()
                   ? folders_[static_cast<std::size_t>(activeFolder_)].numFrames
                   : 0;
    }
    if (!_fileopen) return 0;
    return _WindowEnd - _WindowStart;
}

std::string TTinyAvi::fileOpen() const {
    if (!folders_.empty()) return folders_.front().directory;
    if (_fileopen) return _fileName;
    return {};
}

// --- Frames ----------------------------------------------------------------------------------

void TTinyAvi::clearBuffer() {
    _buffer.FrameNrMono = -1;
    _buffer.FrameNrRGB = -1;
    _buffer.RequestFrameNrMono = -1;
    _buffer.RequestFrameNrRGB = -1;
    _buffer.activeFolder = -1;
    _buffer.requestedActiveFolder = -1;
    image::initImgWord(_buffer.imgMono);
    image::initImgWordRGB(_buffer.imgRGB);
}

bool TTinyAvi::getFrame(std::int32_t i, image::TImgWord& img, bool useBuffer) {
    const std::int32_t n = isImage() ? i : i + _WindowStart;
    if (useBuffer && n == _buffer.FrameNrMono && _buffer.activeFolder == activeFolder_ &&
        _buffer.imgMono.width > 0 && _buffer.imgMono.height > 0) {
        image::copyImgWord(_buffer.imgMono, img);
        return true;
    }
    _buffer.RequestFrameNrMono = n;
    _buffer.requestedActiveFolder = activeFolder_;
    bool result = false;
    if (isImage()) {
        result = readImageFrameMono(activeFolder_, n, img, false);
    } else if (_fileopen && _isSer) {
        // SER frames are read anew on every request.
        _buffer.RequestFrameNrRGB = -1;
        _buffer.RequestFrameNrMono = -1;
        image::TImgWordRGB unused;
        result = readSerFrame(n, false, img, unused);
    } else if (_fileopen && _isAvi) {
        result = readAviFrameMono(n, img);
    }
    if (result && img.width > 0 && img.height > 0 && useBuffer && _buffer.RequestFrameNrMono == n &&
        _buffer.requestedActiveFolder == activeFolder_) {
        image::copyImgWord(img, _buffer.imgMono);
        _buffer.FrameNrMono = n;
        _buffer.activeFolder = _buffer.requestedActiveFolder;
    }
    return result;
}

bool TTinyAvi::getFrameRGB(std::int32_t i, image::TImgWordRGB& img, bool useBuffer) {
    const std::int32_t n = isImage() ? i : i + _WindowStart;
    if (useBuffer && n == _buffer.FrameNrRGB && _buffer.activeFolder == activeFolder_) {
        image::copyImgWordRGB(_buffer.imgRGB, img);
        return true;
    }
    _buffer.RequestFrameNrRGB = n;
    _buffer.requestedActiveFolder = activeFolder_;
    bool result = false;
    if (isImage()) {
        result = readImageFrameRGB(activeFolder_, n, img);
    } else if (_fileopen && _isSer) {
        image::TImgWord unused;
        result = readSerFrame(n, true, unused, img);
        _buffer.RequestFrameNrRGB = -1;
    } else if (_fileopen && _isAvi) {
        result = readAviFrameRGB(n, img);
    }
    if (result && useBuffer && _buffer.RequestFrameNrRGB == n &&
        _buffer.requestedActiveFolder == activeFolder_) {
        image::copyImgWordRGB(img, _buffer.imgRGB);
        _buffer.FrameNrRGB = n;
        _buffer.activeFolder = _buffer.requestedActiveFolder;
    }
    return result;
}

// --- FITS ------------------------------------------------------------------------------------

bool TTinyAvi::getFit(const std::filesystem::path& filename, image::TImgWord& img, bool readHeader,
                      bool noMultiplierSearch) {
    _fileName = filename.string();
    return sources::getFit(filename, img, readHeader, noMultiplierSearch, fits_, shape_);
}

// --- Colour type -----------------------------------------------------------------------------

bool TTinyAvi::guessColorType() {
    _ColorDifference = -1.0;
    bool result = false;
    if (shape_.colorType == kColorUndecidedColour) {
        if (_yuv) yuvRange_.begin();
        image::TImgWordRGB frame;
        if (getFrameRGB(0, frame, true)) {
            _ColorDifference = ColorDifference(frame);
            shape_.colorType = _ColorDifference > 0.002 ? image::kColorRGB : kColorUndecidedMono;
            result = true;
        }
    }
    if (_yuv && yuvRange_.analyze) {
        const bool wasStudio = yuvRange_.correctRange;
        yuvRange_.end();
        // Frame 0 was converted before its range was known; do not serve it from the buffer.
        if (yuvRange_.correctRange != wasStudio) clearBuffer();
    }
    if (shape_.colorType == kColorUndecidedMono) {
        image::TImgWord frame;
        bool haveFrame = getFrame(0, frame, true);
        if (!haveFrame) {
            try {
                haveFrame = getFrame(1, frame, true);
            } catch (const InputError&) {
                shape_.colorType = image::kColorGrey;
                _GuessedColorType = shape_.colorType;
                return result;
            }
        }
        if (haveFrame) {
            shape_.colorType = BayerOrGrayscale(frame, 0.05);
            result = true;
        } else {
            shape_.colorType = image::kColorGrey;
        }
    }
    _GuessedColorType = shape_.colorType;
    return result;
}

void TTinyAvi::setColorType(std::int32_t cl) {
    if (cl == 99) return;
    if (cl == image::kColorRGB) {
        shape_.colorType = shape_.numChannels == 3 ? image::kColorRGB : image::kColorGrey;
        return;
    }
    shape_.colorType = cl;
}

// --- Image folders -------------------------------------------------------------------------

bool TTinyAvi::readImageFrameMono(std::int32_t folder, std::int32_t frame, image::TImgWord& img,
                                  bool readHeader) {
    if (folder < 0 || folder >= folderCount()) return false;
    TImgFolder& f = folders_[static_cast<std::size_t>(folder)];
    if (frame < 0 || frame >= f.numFrames) return false;
    const std::filesystem::path path = f.directory + f.files[static_cast<std::size_t>(frame)];
    if (isFitsClass(f.ext)) {
        const bool result = getFit(path, img, readHeader, false);
        // FITS frames are read anew on every request.
        _buffer.RequestFrameNrMono = -1;
        return result;
    }
    try {
        return readImageFileMono(path, f.ext, img, readHeader, shape_);
    } catch (const ImageFolderError&) {
        // A frame that does not fit the folder ends the folder: it reads as empty.
        f.files.clear();
        f.numFrames = 0;
        throw;
    }
}

bool TTinyAvi::readImageFrameRGB(std::int32_t folder, std::int32_t frame, image::TImgWordRGB& img) {
    if (folder < 0 || folder >= folderCount()) return false;
    TImgFolder& f = folders_[static_cast<std::size_t>(folder)];
    if (frame < 0 || frame >= f.numFrames || isFitsClass(f.ext)) return false;
    const std::filesystem::path path = f.directory + f.files[static_cast<std::size_t>(frame)];
    try {
        return readImageFileRGB(path, f.ext, img, shape_);
    } catch (const ImageFolderError&) {
        f.files.clear();
        f.numFrames = 0;
        throw;
    }
}

}  // namespace orvanta::sources
