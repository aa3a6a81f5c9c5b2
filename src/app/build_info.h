#pragma once

#include <string>

namespace orvanta::app {

/// What "--version" prints: the title string, then the build: commit and its date, compiler,
/// build type and the vector kernels in use (`sse2`: the processor's SSE2 kernels, else the
/// plain ones).
[[nodiscard]] std::string versionText(bool sse2);

/// The date of the commit the program is built from ("yyyy-mm-dd"), or "unknown".
[[nodiscard]] std::string buildDate();

}  // namespace orvanta::app
