/*
 * Turns a path into a percent-encoded address and sends it in one blocking ShowItems call over the
 * user's session bus. Smart pointers own the bus and the request, while the error and the reply
 * are released by hand after the call. An empty result means success; otherwise the text says what
 * failed.
 */
#include "handoff/file_manager.h"

#include <systemd/sd-bus.h>

#include <cstring>
#include <memory>

namespace orvanta::handoff {
namespace {

namespace fs = std::filesystem;

constexpr const char* kService = "org.freedesktop.FileManager1";
constexpr const char* kObject = "/org/freedesktop/FileManager1";

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};

// The reason of a negative sd-bus result, with the bus's own words when it gave some.
std::string busFailure(int result, const sd_bus_error& error) {
    // The message is the most telling, then the error's name; without either, the negative result
    // is an errno value with its sign turned.
    if (error.message != nullptr) return error.message;
    if (error.name != nullptr) return error.name;
    return std::strerror(-result);
}

}  // namespace

std::string fileUri(const fs::path& file) {
    std::error_code error;
    fs::path absolute = fs::absolute(file, error);
    if (error) absolute = file;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    // The byte must be unsigned: a negative char from a UTF-8 name would index outside kHex.
    for (const unsigned char c : absolute.lexically_normal().string()) {
        if (isUnreserved(c)) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri;
}

std::string showItemOverBus(const fs::path& file, std::chrono::milliseconds timeout) {
    sd_bus* opened = nullptr;
    if (const int result = sd_bus_open_user(&opened); result < 0) {
        return std::string("no session bus: ") + std::strerror(-result);
    }
    const std::unique_ptr<sd_bus, BusUnref> bus(opened);

    sd_bus_message* made = nullptr;
    int result =
        sd_bus_message_new_method_call(bus.get(), &made, kService, kObject, kService, "ShowItems");
    if (result < 0) return std::string("cannot make the call: ") + std::strerror(-result);
    const std::unique_ptr<sd_bus_message, MessageUnref> call(made);
    const std::string uri = fileUri(file);
    // "ass" is an array of strings, passed as its count of 1 and the address, followed by a single
    // string.
    result = sd_bus_message_append(call.get(), "ass", 1, uri.c_str(), "");
    if (result < 0) return std::string("cannot make the call: ") + std::strerror(-result);

    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // sd-bus counts in microseconds, so 1500 ms becomes 1500000.
    const auto microseconds = static_cast<std::uint64_t>(timeout.count()) * 1000U;
    result = sd_bus_call(bus.get(), call.get(), microseconds, &error, &reply);
    sd_bus_message_unref(reply);
    std::string failure;
    // The text is copied out before the error that owns it is freed.
    if (result < 0) failure = busFailure(result, error);
    sd_bus_error_free(&error);
    return failure;
}

}  // namespace orvanta::handoff
