/*
 * Presents SER files, AVI files and folders of images as one numbered series of frames. Opening a
 * source puts a matching reader in reader_ and records the source's kind in flags; getFrame and
 * getFrameRGB then map the index, ask the buffer and turn to the reader. The readers share state_,
 * which carries frame size, colour type and brightness scaling between them and this class. For
 * sources whose colour layout is not given by a header, guessColorType examines a frame after
 * opening, so a reader must be in place before it runs.
 */
#include "sources/tiny_avi.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <system_error>

#include "base/input_error.h"
#include "base/text.h"
#include "image/color_code.h"
#include "image/rotation.h"
#include "sources/avi_file_reader.h"
#include "sources/color_type.h"
#include "sources/ffmpeg_frame_reader.h"
#include "sources/image_files.h"
#include "sources/ser_reader.h"

namespace orvanta::sources {
namespace {

// The fallback reader serves files up to this size only.
constexpr std::int64_t kFallbackLimit = 2147483648;

// framePath joins directory and file name by plain concatenation and relies on this slash.
std::string withTrailingSlash(std::string directory) {
    if (directory.empty() || directory.back() != '/') directory += '/';
    return directory;
}

}  // namespace

TTinyAvi::TTinyAvi(bool sse2) {
    state_.sse2 = sse2;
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
                    std::int32_t WindowEnd, bool /*silent*/, bool try_classic, bool FFmpeg) {
    _yuv = false;
    _filesize = 0;
    lastError_.clear();
    // Closing comes before the new file is looked at, so a failed Open also leaves the previous
    // source closed.
    if (_fileopen || _isImage) Close();

    std::error_code error;
    if (!std::filesystem::is_regular_file(filename, error)) return false;
    const auto size = std::filesystem::file_size(filename, error);
    // A size of -1 marks one that could not be read; openAviFile then does not try the fallback
    // reader.
    _filesize = error ? -1 : static_cast<std::int64_t>(size);
    clearBuffer();
    state_.shape.numChannels = -1;
    _WindowStart = std::max(WindowStart, 0);
    _WindowEnd = WindowEnd;

    bool result = false;
    // A SER file takes its colour type from the header, so it needs no guess. With FFmpeg set, a
    // file of another kind is not opened and the result stays false.
    if (lowerCase(filename.extension().string()) == ".ser") {
        result = openSerFile(filename);
    } else if (!FFmpeg) {
        state_.shape.colorType = kColorUndecidedColour;
        result = openAviFile(filename, try_classic);
        if (_fileopen) {
            // A first frame that cannot be decoded makes the recording unreadable.
            try {
                // The window start is already in force here, so the frame judged is the one at
                // _WindowStart rather than the first of the file.
                result = guessColorType();
            } catch (const InputError& failure) {
                lastError_ = failure.what();
                Close();
                result = false;
            }
        }
    }

    // The frame count is known only now. A window of 10 to 5000 on a file of 100 frames becomes 10
    // to 100, which numFrames reports as 90. The end is limited first because the start is then
    // limited by it.
    _WindowEnd = std::min(_WindowEnd, _htotalFrames);
    _WindowStart = std::min(_WindowStart, _WindowEnd);
    if (!_fileopen) {
        _WindowStart = 0;
        _WindowEnd = 0;
    }
    return result;
}

// Leaves lastError_ alone, so Open can store a message and close afterwards. The list of movie
// files also survives; resetMovieFiles empties it.
bool TTinyAvi::Close() {
    _htotalFrames = 0;
    _yuv = false;
    _fourcc.clear();
    _framesize = 0;
    clearBuffer();
    reader_.reset();
    _isAvi = false;
    _isOldAvi = false;
    if (_isImage) resetImgFolder();
    _fileopen = false;
    return true;
}

bool TTinyAvi::openSerFile(const std::filesystem::path& filename) {
    // Zero makes SerReader scan the first frame it reads, unless serMultiplier is set. A brightest
    // sample of 4000 is at most 4095, so the multiplier becomes 16 and the shift 4. A value left
    // from the previous file would suppress that scan.
    state_.serAutoMultiplier = 0;
    _fileName = filename.string();
    try {
        auto reader = std::make_unique<SerReader>(filename, state_);
        // The header is known even when the file is refused below.
        _serHeader = reader->header();
        _serHeaderExtension = reader->extension();
        reader->countFrames();
        _htotalFrames = reader->frameCount();
        _GuessedColorType = state_.shape.colorType;
        // The size of a stored sample rather than its depth: a 12-bit recording counts as 16.
        _bitrate = _serHeader.PixelDepth <= 8 ? 8 : 16;
        _isAvi = false;
        _isOldAvi = false;
        _isImage = false;
        _isSer = true;
        // The reader is handed over only after countFrames has accepted the file. When that
        // throws, the local pointer destroys the reader, which closes the file.
        reader_ = std::move(reader);
        _fileopen = true;
    } catch (const InputError& error) {
        // The caller shows "Contact author with this message: " + lastError() unless silent.
        lastError_ = error.what();
        _fileopen = false;
        _isSer = false;
        _htotalFrames = 0;
    }
    return _fileopen;
}

// Tries AviFileReader first and the FFmpeg reader second. The fallback does not set _yuv, which
// Open has cleared, so guessColorType skips its range analysis for such files.
bool TTinyAvi::openAviFile(const std::filesystem::path& filename, bool try_classic) {
    _bitrate = 8;
    _isOldAvi = false;
    _fileName = filename.string();
    // The caller shows "Contact author with this message: " + lastError() unless silent.
    if (auto reader = AviFileReader::open(filename, state_, lastError_)) {
        _htotalFrames = reader->frameCount();
        _yuv = reader->layout().yuv;
        _fourcc = reader->layout().fourcc;
        _framesize = reader->layout().framesize;
        reader_ = std::move(reader);
        _isAvi = true;
        _isSer = false;
        _isImage = false;
        _fileopen = true;
        return true;
    }
    _fileopen = false;
    // The size must be known and lie between 1 and 2147483648 bytes; one byte more and the
    // fallback is not tried.
    if (!try_classic || _filesize <= 0 || _filesize > kFallbackLimit) return false;

    auto reader = FfmpegFrameReader::open(filename, state_);
    if (!reader) return false;
    _htotalFrames = reader->frameCount();
    _fourcc = reader->fourcc();
    reader_ = std::move(reader);
    _isOldAvi = true;
    _isAvi = true;
    _isSer = false;
    _isImage = false;
    _fileopen = true;
    // Drops any message the first reader left, since the file is open after all. When the fallback
    // fails too, that message stays for the caller.
    lastError_.clear();
    return true;
}

// --- Containers ------------------------------------------------------------------------------

std::int32_t TTinyAvi::addMovieFile(const std::string& filename, std::int32_t beginFrame,
                                    std::int32_t endFrame) {
    // Only notes the range: the file is neither opened nor checked. The returned index is the
    // position in the list and holds until resetMovieFiles.
    _movieFiles.push_back({filename, beginFrame, endFrame});
    return static_cast<std::int32_t>(_movieFiles.size()) - 1;
}

void TTinyAvi::resetMovieFiles() {
    _movieFiles.clear();
}

// Replaces whatever reader was in place, so an open recording can no longer be read after this.
// isImage() still answers false until the list holds a folder.
void TTinyAvi::useImageFolders() {
    reader_ = std::make_unique<ImageFolderReader>(folders_, state_);
    _isImage = true;
    _isSer = false;
    _isAvi = false;
    _isOldAvi = false;
    _yuv = false;
}

std::int32_t TTinyAvi::addImgFolder(const std::filesystem::path& foldername, bool scanFolder) {
    useImageFolders();
    state_.shape.numChannels = -1;
    TImgFolder folder;
    folder.directory = withTrailingSlash(foldername.string());
    if (scanFolder) {
        ScannedFolder scanned = scanImageFolder(foldername);
        if (scanned.files.empty()) {
            _fileopen = false;
            // Nothing was added, so this is the index of the last folder already present, or -1
            // when there is none.
            return folderCount() - 1;
        }
        folder.ext = std::move(scanned.ext);
        folder.files = std::move(scanned.files);
        folder.numFrames = static_cast<std::int32_t>(folder.files.size());
    }
    folders_.list.push_back(std::move(folder));
    // A folder added without a scan is still empty and does not become active, so
    // expandActiveContainer can add many while the active one stays the same.
    if (scanFolder) folders_.active = folderCount() - 1;
    _fileopen = true;
    return folderCount() - 1;
}

void TTinyAvi::resetImgFolder() {
    clearBuffer();
    state_.shape.numChannels = -1;
    folders_.list.clear();
    folders_.active = -1;
    // The flag is false after setShiftLeft, so a scaling chosen by hand outlives a change of
    // folder.
    if (_CanResetShiftLeft) {
        // A scale of 1 rather than 0, so that a FITS read without the search before any
        // search has run does not come out black.
        state_.fits = FitScaling{};
    }
}

std::int32_t TTinyAvi::folderCount() const noexcept {
    return folders_.count();
}

std::int32_t TTinyAvi::folderFrameCount(std::int32_t folder) const {
    const TImgFolder* f = folders_.find(folder);
    return f != nullptr ? f->numFrames : 0;
}

// Gives the last part of the path: "/data/moon/" becomes "moon". The trailing slashes go first, as
// the search would otherwise find the last of them and return an empty name.
std::string TTinyAvi::folderName(std::int32_t folder) const {
    const TImgFolder* f = folders_.find(folder);
    if (f == nullptr) return {};
    std::string directory = f->directory;
    while (!directory.empty() && (directory.back() == '/' || directory.back() == '\\')) {
        directory.pop_back();
    }
    const auto slash = directory.find_last_of("/\\");
    std::string name = slash == std::string::npos ? directory : directory.substr(slash + 1);
    return name.substr(0, 255);
}

std::string TTinyAvi::framePath(std::int32_t folder, std::int32_t frame) const {
    const TImgFolder* f = folders_.find(folder);
    // numFrames is kept equal to files.size(), so this test also bounds the index into files.
    if (f == nullptr || frame < 0 || frame >= f->numFrames) return {};
    return f->directory + f->files[static_cast<std::size_t>(frame)];
}

bool TTinyAvi::setActiveFolderOpen(std::int32_t folder) {
    if (folders_.find(folder) == nullptr) return false;
    folders_.active = folder;
    // The size of the previous folder must not be held against this one; the read below goes
    // through the header and sets it anew.
    state_.shape.width = 0;
    state_.shape.height = 0;
    image::TImgWord first;
    if (!readImageFrameMono(folder, 0, first, true)) return false;
    // A type the header already decided (FITS is grey) needs no guess: the folder is open.
    const bool decided = state_.shape.colorType >= image::kColorGrey;
    // guessColorType returns false when there was nothing to guess, hence the second operand. It
    // also changes colorType, so the type must be tested before the call.
    return guessColorType() || decided;
}

std::int32_t TTinyAvi::numContainers() const noexcept {
    return isImage() ? folderCount() : static_cast<std::int32_t>(_movieFiles.size());
}

std::int32_t TTinyAvi::getContainerStartFrame(std::int32_t container) const {
    if (container < 0 || container >= numContainers()) return -1;
    return isImage() ? folders_.list[static_cast<std::size_t>(container)].startFrame
                     : _movieFiles[static_cast<std::size_t>(container)].startFrame;
}

std::int32_t TTinyAvi::getContainerEndFrame(std::int32_t container) const {
    if (container < 0 || container >= numContainers()) return -1;
    return isImage() ? folders_.list[static_cast<std::size_t>(container)].endFrame
                     : _movieFiles[static_cast<std::size_t>(container)].endFrame;
}

std::string TTinyAvi::getContainerName(std::int32_t container) const {
    if (container < 0 || container >= numContainers()) return {};
    return isImage() ? folders_.list[static_cast<std::size_t>(container)].directory
                     : _movieFiles[static_cast<std::size_t>(container)].filename;
}

// Cuts the source into containers of frameCount frames that start interval frames apart, and
// returns the index of the first, or -1 when none was made. Frames 0 to 1000 with interval 300 and
// frameCount 200 give count 3 and the ranges 0-200, 300-500 and 600-800, each end exclusive. A
// frameCount above interval makes them overlap.
std::int32_t TTinyAvi::expandActiveContainer(std::int32_t beginFrame, std::int32_t endFrame,
                                             std::int32_t interval, std::int32_t frameCount) {
    beginFrame = std::max(beginFrame, 0);
    endFrame = std::min(endFrame, numFrames());
    // Must come before the division, which an interval of 0 would break.
    if (interval < 1) return -1;
    const std::int32_t count = (endFrame - beginFrame) / interval;
    std::int32_t first = -1;
    // The active folder is copied: adding folders may move it.
    const TImgFolder* active = folders_.find(folders_.active);
    const TImgFolder source = active != nullptr ? *active : TImgFolder{};
    for (std::int32_t k = 0; k < count; ++k) {
        const std::int32_t b = beginFrame + k * interval;
        const std::int32_t e = std::min(b + frameCount, endFrame);
        // Each start has at least interval frames before endFrame, so this stops the loop only
        // when frameCount is below half the interval, and then at once: interval 300 with
        // frameCount 100 yields no container.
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

// Leaves one empty, active folder for addSingleImageToActiveFolder to fill, so it must be called
// before the first image is added.
void TTinyAvi::prepareSingleImageFolder(const std::filesystem::path& FilePath) {
    state_.shape.numChannels = -1;
    folders_.list.clear();
    TImgFolder folder;
    folder.directory = withTrailingSlash(FilePath.string());
    folders_.list.push_back(std::move(folder));
    folders_.active = 0;
    useImageFolders();
}

void TTinyAvi::addSingleImageToActiveFolder(const std::string& FileName) {
    TImgFolder* folder = folders_.find(folders_.active);
    if (folder == nullptr) return;
    // The trimmed, lower-case name serves the classification only; the folder stores the name as
    // given, since it later becomes part of the path.
    const std::string imageClass =
        classifyImageFile(lowerCase(trimChars(FileName, " ")), folder->ext);
    if (!imageClass.empty()) addImageToFolder(folders_.active, FileName, imageClass);
    // The pointer is still valid: adding an image grows the folder's own file list, not the list
    // of folders. If no image has been accepted so far, the source counts as not open.
    _fileopen = folder->numFrames > 0;
}

void TTinyAvi::addImageToFolder(std::int32_t folderNr, const std::string& filename,
                                const std::string& extension) {
    TImgFolder* folder = folders_.find(folderNr);
    if (folder == nullptr) return;
    folder->files.push_back(filename);
    // Must follow each change of files, because framePath checks indexes against numFrames.
    folder->numFrames = static_cast<std::int32_t>(folder->files.size());
    folder->ext = extension;
}

// --- Source state --------------------------------------------------------------------------

bool TTinyAvi::isImage() const noexcept {
    // Close empties the folder list but leaves _isImage set, so the flag alone does not prove that
    // images are open.
    return _isImage && !folders_.list.empty();
}

// For images this is the length of the active folder; the window applies to recordings only.
std::int32_t TTinyAvi::numFrames() const noexcept {
    if (isImage()) return folderFrameCount(folders_.active);
    if (!_fileopen) return 0;
    return _WindowEnd - _WindowStart;
}

std::string TTinyAvi::fileOpen() const {
    // Names the first folder of the list, which need not be the active one, and does so whether or
    // not _fileopen is set.
    if (!folders_.list.empty()) return folders_.list.front().directory;
    if (_fileopen) return _fileName;
    return {};
}

// --- Frames ----------------------------------------------------------------------------------

void TTinyAvi::clearBuffer() {
    _buffer.clear();
}

// With a window starting at 10, frame 5 of a recording is frame 15 of the file. Image folders are
// numbered without an offset.
std::int32_t TTinyAvi::frameInFile(std::int32_t i) const noexcept {
    return isImage() ? i : i + _WindowStart;
}

// The buffer is keyed by the frame number in the file and the active folder, so equal numbers in
// two folders stay apart. A missing reader gives false, while an InputError from the reader passes
// through to the caller.
bool TTinyAvi::getFrame(std::int32_t i, image::TImgWord& img, bool useBuffer) {
    const std::int32_t n = frameInFile(i);
    if (useBuffer && _buffer.fetchMono(n, folders_.active, img)) return true;
    _buffer.requestMono(n, folders_.active);
    const bool result = reader_ != nullptr && reader_->readMono(n, img);
    // SER frames are not kept: SerReader reports itself as not cacheable. The reader_ pointer is
    // valid here because result is true.
    if (result && useBuffer && reader_->cacheable()) _buffer.keepMono(n, folders_.active, img);
    return result;
}

bool TTinyAvi::getFrameRGB(std::int32_t i, image::TImgWordRGB& img, bool useBuffer) {
    const std::int32_t n = frameInFile(i);
    if (useBuffer && _buffer.fetchRGB(n, folders_.active, img)) return true;
    _buffer.requestRGB(n, folders_.active);
    const bool result = reader_ != nullptr && reader_->readRGB(n, img);
    if (result && useBuffer && reader_->cacheable()) _buffer.keepRGB(n, folders_.active, img);
    return result;
}

// --- FITS ------------------------------------------------------------------------------------

bool TTinyAvi::getFit(const std::filesystem::path& filename, image::TImgWord& img, bool readHeader,
                      bool noMultiplierSearch) {
    _fileName = filename.string();
    // The qualifier is needed: inside the class, plain getFit would find this member instead of
    // the namespace function. Scaling and shape are passed from state_, where the readers use them
    // too.
    return sources::getFit(filename, img,
                           {.readHeader = readHeader, .noMultiplierSearch = noMultiplierSearch},
                           state_.fits, state_.shape);
}

// --- Colour type -----------------------------------------------------------------------------

bool TTinyAvi::guessColorType() {
    // Works in two stages. A source of undecided colour is first judged by how much its channels
    // differ, and if they hardly do, it passes to the second stage, which tells grey from Bayer.
    // The result is true only if a frame could be examined; a type already decided gives false. A
    // _ColorDifference of -1 means that it was not measured.
    _ColorDifference = -1.0;
    bool result = false;
    if (state_.shape.colorType == kColorUndecidedColour) {
        if (_yuv) state_.yuvRange.begin();
        image::TImgWordRGB frame;
        if (getFrameRGB(0, frame, true)) {
            _ColorDifference = ColorDifference(frame);
            // A difference of 0.001 therefore does not yet mean grey: the type becomes undecided
            // mono and the second stage below looks at a single channel.
            state_.shape.colorType =
                _ColorDifference > 0.002 ? image::kColorRGB : kColorUndecidedMono;
            result = true;
        }
    }
    if (_yuv && state_.yuvRange.analyze) {
        // Taken before end(), which may change correctRange; only a change makes the buffered
        // frame outdated.
        const bool wasStudio = state_.yuvRange.correctRange;
        state_.yuvRange.end();
        // Frame 0 was converted before its range was known; do not serve it from the buffer.
        if (state_.yuvRange.correctRange != wasStudio) clearBuffer();
    }
    if (state_.shape.colorType == kColorUndecidedMono) {
        image::TImgWord frame;
        bool haveFrame = getFrame(0, frame, true);
        if (!haveFrame) {
            try {
                // Frame 1 stands in when frame 0 returns false. A source with a single frame may
                // throw here, which settles for grey; an InputError from frame 0 is not caught and
                // reaches the caller.
                haveFrame = getFrame(1, frame, true);
            } catch (const InputError&) {
                state_.shape.colorType = image::kColorGrey;
                _GuessedColorType = state_.shape.colorType;
                return result;
            }
        }
        if (haveFrame) {
            state_.shape.colorType = BayerOrGrayscale(frame, 0.05);
            result = true;
        } else {
            state_.shape.colorType = image::kColorGrey;
        }
    }
    // Keeps the guess apart from the type in use, which setColorType may change later.
    _GuessedColorType = state_.shape.colorType;
    return result;
}

void TTinyAvi::setColorType(std::int32_t cl) {
    // 99 leaves the current type as it is.
    if (cl == 99) return;
    if (cl == image::kColorRGB) {
        // RGB is granted only to a source known to have three channels; with 1 channel, or -1 for
        // unknown, the type becomes grey.
        state_.shape.colorType =
            state_.shape.numChannels == 3 ? image::kColorRGB : image::kColorGrey;
        return;
    }
    state_.shape.colorType = cl;
}

// --- AVI -------------------------------------------------------------------------------------

bool TTinyAvi::readAviFrameMono(std::int32_t n, image::TImgWord& img) {
    // Here n is the frame number in the file: neither the window start nor the buffer comes into
    // play. _isAvi is set for both AVI readers.
    return _fileopen && _isAvi && reader_ != nullptr && reader_->readMono(n, img);
}

bool TTinyAvi::readAviFrameRGB(std::int32_t n, image::TImgWordRGB& img) {
    return _fileopen && _isAvi && reader_ != nullptr && reader_->readRGB(n, img);
}

// --- Scaling ---------------------------------------------------------------------------------

void TTinyAvi::setShiftLeft(std::int32_t k) {
    // Sets the same scaling in three forms: k = 4 gives shift 4, scale 16.0 and SER multiplier 16,
    // from which SerReader gets back 4 by log2. For k = -1 the multiplier 0.5 rounds to 0, which
    // SER reading treats as automatic.
    state_.fits.shiftLeft = k;
    state_.fits.multiplicationScale = std::ldexp(1.0f, k);
    state_.serMultiplier = static_cast<std::int32_t>(std::nearbyint(std::ldexp(1.0, k)));
    _CanResetShiftLeft = false;
}

void TTinyAvi::setAutoShiftLeft() {
    // Both must be 0 for SerReader to search again; a leftover automatic value would be reused for
    // the next frame.
    state_.serMultiplier = 0;
    state_.serAutoMultiplier = 0;
    // Scale 1 rather than 0: a FITS read without the search must not come out black.
    state_.fits = FitScaling{};
    _CanResetShiftLeft = true;
}

// --- Image folders -------------------------------------------------------------------------

bool TTinyAvi::readImageFrameMono(std::int32_t folder, std::int32_t frame, image::TImgWord& img,
                                  bool readHeader) {
    // A temporary reader on the shared folders and state can read from a given folder, active or
    // not, whatever reader_ holds at the time. The frame buffer is bypassed.
    return ImageFolderReader(folders_, state_).readFrameMono(folder, frame, img, readHeader);
}

bool TTinyAvi::readImageFrameRGB(std::int32_t folder, std::int32_t frame, image::TImgWordRGB& img) {
    return ImageFolderReader(folders_, state_).readFrameRGB(folder, frame, img);
}

}  // namespace orvanta::sources
