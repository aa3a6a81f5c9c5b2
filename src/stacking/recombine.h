#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/pipeline.h"
#include "image/array2d.h"

namespace orvanta::stacking {

/// Which point owns each pixel of the final stack; a negative entry means none.
using TSubStackMap = image::Array2D<std::int32_t>;

/// The points an output row can be owned by: those whose stack rectangle holds the row
/// (and whose scale is `scaleFilter`, unless that is -1).
[[nodiscard]] std::vector<std::int32_t> rowCandidates(const session::TFrames& frames,
                                                      std::int32_t row, std::int32_t s,
                                                      std::int32_t scaleFilter);

/// The owner of output pixel (column, row) among `candidates`: the point whose rectangle
/// centre is nearest (the first of equal distances), or the point whose sharpness map is
/// highest there and whose stack has data there. 0 when no point qualifies.
[[nodiscard]] std::int32_t NearestOwner(const session::TFrames& frames, std::int32_t column,
                                        std::int32_t row, std::int32_t s,
                                        const std::vector<std::int32_t>& candidates);
[[nodiscard]] std::int32_t SharpestOwner(const session::TFrames& frames, std::int32_t column,
                                         std::int32_t row, std::int32_t s,
                                         const std::vector<std::int32_t>& candidates);

/// Gives every pixel of the final stack (`height` rows) to one point, in parallel over rows,
/// setting that point's `mask` to 1 there.
void BuildOwnershipMasks(analysis::Pipeline& pipeline, std::int32_t jobs, std::int32_t height,
                         bool nearest, std::int32_t scaleFilter, TSubStackMap& substacks);

/// Smooths a mask separably with the normalised weights of the one-sided kernel `k`.
void BlurMask(image::T2DSingleArray& mask, std::int32_t width, std::int32_t height,
              const image::TKernel1D& k);
/// Every point's mask blurred by a Gaussian of `sigma`, in parallel over points.
void BlurAPMasks(analysis::Pipeline& pipeline, std::int32_t jobs, float sigma);

/// A point's stack value at an output position: the mono (luminance) value and, for colour
/// stacks, each colour value that has data.
struct APValue {
    bool valid = false;  // the mono plane has data; otherwise no plane is used
    float value = 0.0f;
    std::array<bool, 3> colourValid{};
    std::array<float, 3> colour{};
};
[[nodiscard]] APValue APValueAt(const session::TAlignmentPoint& ap, std::int32_t x, std::int32_t y,
                                std::int32_t s);

/// The quality-estimator part of output names: "_e" and the eight edge sectors as 1 and 0,
/// or "_g" and the gradient scale.
[[nodiscard]] std::string QualityTag(const session::TSessionSettings& settings);

/// Builds the session's final stack from the points' stacks: owners, blurred masks and the
/// mask-weighted mean. `scaleFilter` -1 takes every point.
void Recombine(analysis::Pipeline& pipeline, std::int32_t scaleFilter, bool nearest, float sigma,
               std::int32_t jobs);

}  // namespace orvanta::stacking
