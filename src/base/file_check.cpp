/*
 * Tests a path's existence, kind and permission in that order, never opening it, and words the
 * first obstacle.
 */
#include "base/file_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace orvanta {

std::string unreadableReason(const std::filesystem::path& file) {
    struct stat info {};
    // Links are followed, so a dangling one fails here with ENOENT.
    if (::stat(file.c_str(), &info) != 0) {
        return std::error_code(errno, std::generic_category()).message();
    }
    if (S_ISDIR(info.st_mode)) return "is a folder";
    if (!S_ISREG(info.st_mode)) return "is not a regular file (a named pipe, socket or device)";
    // access() goes by the real user ID, not the effective one.
    if (::access(file.c_str(), R_OK) != 0) {
        return std::error_code(errno, std::generic_category()).message();
    }
    return {};
}

}  // namespace orvanta
