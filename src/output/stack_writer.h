#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "image/convolution.h"
#include "image/image_types.h"

namespace orvanta::session {
struct TImageStack;
struct TSessionSettings;
}  // namespace orvanta::session

namespace orvanta::output {

/// Where and under which name one finished stack is written.
struct OutputRequest {
    std::filesystem::path folder;        // output folder (the recording's folder)
    std::string prefix;                  // with its trailing "_" already, or empty
    std::string base;                    // recording file name without extension
    std::string tag;                     // e.g. "_g3_ap12"
    std::string namePart;                // e.g. "QZ_f500"; may be empty
    std::filesystem::path explicitFile;  // "Save Stack As": only the RAW file, exactly this name
    std::int32_t expansionNumber = -1;   // >= 0 when the recording list was expanded ("_%.6d")
    bool planetRecording = true;         // normalising applies to planet recordings only
    bool suppressRaw = false;            // the command-line switch for no RAW output
    double power = 1.0;                  // exponent applied to every 0..1 value
    /// Aligns the colour planes of a copy of the stack before it is written ("RGB Align");
    /// the writer cannot align by itself, so without it that option is refused.
    std::function<void(session::TImageStack&)> alignChannels;
    /// Told of each file as soon as it is complete under its name, so that a later failure
    /// does not hide the files already written.
    std::function<void(const std::filesystem::path&)> written;
};

/// The files written; empty paths for files not written.
struct OutputFiles {
    std::filesystem::path raw;
    std::filesystem::path sharpened;
};

/// Empty, or the message refusing an option this build cannot honour yet. RGB alignment of
/// a colour stack is refused unless the caller `canAlignChannels`.
[[nodiscard]] std::string unavailableOutputOption(const session::TSessionSettings& settings,
                                                  bool colourStack, bool canAlignChannels);

/// Writes a finished stack as the settings say: the RAW stack (unless `suppressRaw`) and,
/// with `saveConvolved` and no explicit file, a copy sharpened with `kernel`, as TIF, PNG or
/// FIT. With "RGB Align" a colour stack is written from a copy aligned by
/// `request.alignChannels`; `stack` itself is not changed. Every file appears complete under
/// its name or not at all. An empty stack writes nothing. Throws std::runtime_error naming
/// the path when a folder cannot be created or a file cannot be written, and with the message
/// of `unavailableOutputOption` before writing anything.
OutputFiles StackToAnything(const session::TImageStack& stack,
                            const session::TSessionSettings& settings,
                            const image::TConvolutionKernel5& kernel, const OutputRequest& request);

/// "Save Stack As": the RAW stack only, under exactly `file`, in the chosen format whatever
/// the extension. Writes nothing for an empty stack. Throws as `StackToAnything`.
OutputFiles SaveStackAs(const session::TImageStack& finalStack,
                        const session::TSessionSettings& settings,
                        const image::TConvolutionKernel5& kernel,
                        const std::filesystem::path& file);

/// 16-bit TIF of a grey image, LZW-compressed or uncompressed. Written under a temporary
/// name and renamed; throws std::runtime_error naming `file` on failure.
void WriteTif16(const std::filesystem::path& file, const image::TImgWord& img, bool lzw);
/// 16-bit TIF of a colour image: three channels with `colour`, else the red channel as grey.
void WriteTif16(const std::filesystem::path& file, const image::TImgWordRGB& img, bool colour,
                bool lzw);
/// 32-bit float TIF (value / 65535, so 0..1) of a grey image; otherwise as `WriteTif16`.
void WriteTifFloat(const std::filesystem::path& file, const image::TImgWord& img, bool lzw);
void WriteTifFloat(const std::filesystem::path& file, const image::TImgWordRGB& img, bool colour,
                   bool lzw);

}  // namespace orvanta::output
