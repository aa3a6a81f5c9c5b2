/*
 * Puts the version text and build date together from constants fixed at build time; the vector
 * kernel note follows the caller's argument.
 */
#include "app/build_info.h"

#include "app/program_paths.h"
#include "orvanta_build.h"

namespace orvanta::app {
namespace {

// Clang defines __GNUC__ as well, so its own macro has to be tested first.
std::string compilerName() {
#if defined(__clang__)
    return "Clang " __clang_version__;
#elif defined(__GNUC__)
    return "GCC " __VERSION__;
#else
    return "an unknown compiler";
#endif
}

}  // namespace

std::string versionText(bool sse2) {
    std::string text = titleString() + "\n";
    // ORVANTA_BUILD_TYPE must be a string literal to join its neighbours.
    text += "commit " + std::string(kBuildCommit) + " of " + kBuildCommitDate + ", built with " +
            compilerName() + " (" ORVANTA_BUILD_TYPE ")";
#ifdef ORVANTA_SANITIZED
    text += " with AddressSanitizer and UndefinedBehaviorSanitizer";
#endif
    text += std::string(", vector kernels: ") +
            (sse2 ? "SSE2" : "plain (no SSE2, or ORVANTA_NO_SSE2 set)") + "\n";
    return text;
}

std::string buildDate() {
    return kBuildCommitDate;
}

}  // namespace orvanta::app
