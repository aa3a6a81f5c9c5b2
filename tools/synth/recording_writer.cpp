/*
 * Writes a scene to disk: the recording as a SER file, its truth as a TIFF, its stars and motion
 * as CSV. For the recording, worker threads render frames and turn them into bytes, while the
 * calling thread writes them in order; the two sides meet in FrameHandOver under one mutex. A
 * limited window of frames ahead of the writer bounds the memory. Recording errors are thrown, and
 * a stop asked for by the callback returns false; the truth writers report failure as false.
 */
#include "synth/recording_writer.h"

#include <FreeImage.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "base/byte_order.h"

namespace orvanta::synth {
namespace {

// The header's text fields are 40 bytes. Shorter text is padded by the zeros already in `out`;
// longer text is cut, without a terminator.
void putText(std::vector<std::uint8_t>& out, std::size_t offset, const char* text) {
    std::memcpy(out.data() + offset, text, std::min<std::size_t>(std::strlen(text), 40));
}

[[noreturn]] void throwFileError(const std::filesystem::path& path) {
    // errno is read first, before making the path string can change it. A zero would read as
    // success, so EIO stands in.
    const int error = errno != 0 ? errno : EIO;
    throw std::system_error(error, std::generic_category(), path.string());
}

// Drops fclose's result, so code that must know whether the last bytes were flushed releases the
// pointer and closes the file itself.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Numbers in CSV files: the same in every locale.
void appendNumber(std::string& out, double value, int decimals) {
    char buffer[64];
    // to_chars adds no terminating zero; the text ends at written.ptr. With 6 decimals, 1.5
    // becomes "1.500000".
    const auto written =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    out.append(buffer, written.ptr);
}

// Writes `text` to `path`, or nothing at all.
bool writeText(const std::filesystem::path& path, const std::string& text) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    // fclose comes first in the condition so that the file is closed even after a short write.
    // Buffered text may fail to reach the disk only here.
    if (std::fclose(file.release()) == 0 && written) return true;
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return false;
}

// Frames rendered ahead of the writer, handed over in order.
struct FrameHandOver {
    std::mutex lock;  // guards everything below
    // Both sides wait on this one condition, workers for room and the writer for a frame, hence
    // notify_all throughout.
    std::condition_variable changed;
    int nextToRender = 0;
    // Frames below this have been taken by the writer, though the last may still be on its way to
    // the file.
    int nextToWrite = 0;
    bool stop = false;
    // Keyed by frame index, because workers finish out of order.
    std::map<int, std::vector<std::uint8_t>> ready;
    // The first exception from a worker, rethrown on the calling thread once all have ended.
    std::exception_ptr failure;
};

struct DibDeleter {
    void operator()(FIBITMAP* dib) const { FreeImage_Unload(dib); }
};

}  // namespace

int serColourId(Colour colour) noexcept {
    switch (colour) {
        case Colour::rgb:
            return 100;
        case Colour::rggb:
            return 8;
        case Colour::mono:
            break;
    }
    return 0;
}

std::vector<std::uint8_t> serHeader(const Scene& scene) {
    const SceneOptions& o = scene.options();
    std::vector<std::uint8_t> h(178, 0);
    std::memcpy(h.data(), "LUCAM-RECORDER", 14);
    storeLE32(h.data() + 18, static_cast<std::uint32_t>(serColourId(o.colour)));
    // The flag reads the other way round: 0 means samples low byte first.
    storeLE32(h.data() + 22, 0);
    storeLE32(h.data() + 26, static_cast<std::uint32_t>(o.width));
    storeLE32(h.data() + 30, static_cast<std::uint32_t>(o.height));
    // The real depth, 12 rather than 16 for 12-bit samples, though frameBytes stores those in two
    // bytes.
    storeLE32(h.data() + 34, static_cast<std::uint32_t>(o.bitDepth));
    // Written before any frame, so a recording that was stopped early promises more frames than it
    // holds.
    storeLE32(h.data() + 38, static_cast<std::uint32_t>(o.frameCount));
    putText(h, 42, "synthetic");
    putText(h, 82, "orvanta-synth");
    putText(h, 122, "synthetic");
    return h;
}

// The cast drops fractions, so samples must already be rounded and within the bit depth, as
// renderFrame leaves them. At 12 bits 4095 is stored as FF 0F.
std::vector<std::uint8_t> frameBytes(const Frame& frame, int bitDepth) {
    const int bytes = bitDepth > 8 ? 2 : 1;
    std::vector<std::uint8_t> out(frame.v.size() * static_cast<std::size_t>(bytes));
    for (std::size_t i = 0; i < frame.v.size(); ++i) {
        const auto sample = static_cast<std::uint32_t>(frame.v[i]);
        if (bytes == 1) {
            out[i] = static_cast<std::uint8_t>(sample);
        } else {
            storeLE16(out.data() + 2 * i, static_cast<std::uint16_t>(sample));
        }
    }
    return out;
}

bool writeSer(const std::filesystem::path& path, const Scene& scene,
              const WriteProgress& progress) {
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) throwFileError(path);
    // Must come before the first write; the library allocates the 1 MiB buffer itself.
    std::setvbuf(file.get(), nullptr, _IOFBF, 1 << 20);
    const auto header = serHeader(scene);
    if (std::fwrite(header.data(), 1, header.size(), file.get()) != header.size())
        throwFileError(path);

    const int total = scene.frameCount();
    // hardware_concurrency may return 0, which becomes 1. Three frames on eight processors get
    // three workers; checkedOptions guarantees at least one frame, so the upper bound is never
    // below the lower.
    const int workers =
        std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, std::min(total, 16));
    // Enough frames in flight to keep every worker busy while the writer waits on one.
    const int ahead = 2 * workers;
    FrameHandOver handOver;
    // Claims an index under the lock and renders without it. Each frame's noise is seeded by its
    // index, so the file does not depend on which thread renders what.
    auto work = [&]() {
        for (;;) {
            int index = 0;
            {
                std::unique_lock held(handOver.lock);
                // With 4 workers the window is 8: while the writer waits for frame 0, frames 0 to
                // 7 can be claimed, and frame 8 only once frame 0 is taken.
                handOver.changed.wait(held, [&] {
                    return handOver.stop || handOver.nextToRender >= total ||
                           handOver.nextToRender < handOver.nextToWrite + ahead;
                });
                if (handOver.stop || handOver.nextToRender >= total) return;
                index = handOver.nextToRender++;
            }
            // An exception leaving a thread would end the whole program, so it is kept for the
            // caller. Unwinding releases the lock above before the handler takes it again.
            try {
                auto bytes = frameBytes(renderFrame(scene, index), scene.options().bitDepth);
                const std::lock_guard held(handOver.lock);
                handOver.ready.emplace(index, std::move(bytes));
            } catch (...) {
                const std::lock_guard held(handOver.lock);
                if (!handOver.failure) handOver.failure = std::current_exception();
                handOver.stop = true;
            }
            handOver.changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < workers; ++i) threads.emplace_back(work);

    bool completed = true;
    bool writeFailed = false;
    int writeErrno = 0;
    for (int index = 0; index < total; ++index) {
        std::vector<std::uint8_t> bytes;
        {
            std::unique_lock held(handOver.lock);
            handOver.changed.wait(held,
                                  [&] { return handOver.stop || handOver.ready.contains(index); });
            // The writer sets stop only after this loop, so here it means that a worker failed.
            if (handOver.stop) break;
            bytes = std::move(handOver.ready.at(index));
            handOver.ready.erase(index);
            // Moves the window on by one frame; the slow write then happens outside the lock.
            handOver.nextToWrite = index + 1;
        }
        handOver.changed.notify_all();
        errno = 0;
        if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
            writeFailed = true;
            // Saved now, because stopping and joining the threads may overwrite errno.
            writeErrno = errno;
        } else if (progress && !progress(index + 1, total)) {
            completed = false;
        }
        if (writeFailed || !completed) break;
    }
    {
        const std::lock_guard held(handOver.lock);
        // Needed before joining: after an early break, workers waiting for room would otherwise
        // sleep for ever.
        handOver.stop = true;
    }
    handOver.changed.notify_all();
    for (std::thread& t : threads) t.join();
    // All threads have ended, so no lock is needed. A rendering failure takes precedence over a
    // write error.
    if (handOver.failure) std::rethrow_exception(handOver.failure);
    errno = writeErrno;
    if (writeFailed) throwFileError(path);
    errno = 0;
    // Flushes what is still buffered, so a full disk may show only here. Released first, so that
    // the deleter does not close the file twice.
    if (std::fclose(file.release()) != 0) throwFileError(path);
    return completed;
}

bool writeSer(const std::filesystem::path& path, const SceneOptions& options,
              const WriteProgress& progress) {
    // The scene is made before the file is opened, so bad options throw without leaving a file.
    return writeSer(path, makeScene(options), progress);
}

bool writeTruth(const std::filesystem::path& path, const Scene& scene) {
    const Frame t = truth(scene);
    // At 12 bits the factor is 65535 / 4095, about 16.004, so 4095 becomes 65535.
    const double toWord = 65535.0 / scene.fullScale();
    // An rggb scene also has three truth channels, so its TIFF is RGB although the recording is a
    // mosaic.
    const bool colour = t.channels == 3;
    std::unique_ptr<FIBITMAP, DibDeleter> dib(
        FreeImage_AllocateT(colour ? FIT_RGB16 : FIT_UINT16, t.width, t.height, colour ? 48 : 16));
    if (!dib) return false;
    auto word = [toWord](double v) {
        return static_cast<WORD>(std::clamp(std::floor(v * toWord + 0.5), 0.0, 65535.0));
    };
    for (int y = 0; y < t.height; ++y) {
        // FreeImage stores the bottom row first.
        BYTE* line = FreeImage_GetScanLine(dib.get(), t.height - 1 - y);
        for (int x = 0; x < t.width; ++x) {
            if (colour) {
                auto* pixel = reinterpret_cast<FIRGB16*>(line) + x;
                pixel->red = word(t.at(x, y, 0));
                pixel->green = word(t.at(x, y, 1));
                pixel->blue = word(t.at(x, y, 2));
            } else {
                reinterpret_cast<WORD*>(line)[x] = word(t.at(x, y));
            }
        }
    }
    return FreeImage_Save(FIF_TIFF, dib.get(), path.c_str(), TIFF_DEFAULT) != 0;
}

bool writeTruthStars(const std::filesystem::path& path, const Scene& scene) {
    std::string text = "x,y,flux\n";
    for (const TruthStar& star : scene.stars()) {
        appendNumber(text, star.x, 6);
        text += ',';
        appendNumber(text, star.y, 6);
        text += ',';
        appendNumber(text, star.flux, 6);
        text += '\n';
    }
    return writeText(path, text);
}

bool writeTruthMotion(const std::filesystem::path& path, const Scene& scene) {
    std::string text = "frame,shift_x,shift_y,rotation_degrees\n";
    for (int i = 0; i < scene.frameCount(); ++i) {
        text += std::to_string(i);
        text += ',';
        appendNumber(text, scene.shift(i).x, 6);
        text += ',';
        appendNumber(text, scene.shift(i).y, 6);
        text += ',';
        // An angle's error grows away from the centre: 10000 pixels out, 1e-6 degrees is about
        // 1.7e-4 pixels, 1e-9 degrees only 1.7e-7.
        appendNumber(text, scene.rotationDegrees(i), 9);
        text += '\n';
    }
    return writeText(path, text);
}

}  // namespace orvanta::synth
