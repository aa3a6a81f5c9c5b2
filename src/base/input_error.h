#pragma once

#include <stdexcept>
#include <string>

namespace orvanta {

/// A failure of an input file, carrying the system's fixed English message.
class InputError : public std::runtime_error {
public:
    explicit InputError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace orvanta
