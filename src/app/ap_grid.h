#pragma once

#include <cstdint>

#include "analysis/pipeline.h"

namespace orvanta::app {

/// "Place AP grid" on frame `frameNr` as the frame view shows it: the frame is prepared and
/// rendered at the output size, and the bright parts get a grid of points of the settings'
/// size and brightness threshold ("Close to Edge" drops the darkness test in planet mode).
/// Returns the number of points added.
std::int32_t placeGridOnFrame(analysis::Pipeline& pipeline, std::int32_t frameNr, bool closeToEdge);

}  // namespace orvanta::app
