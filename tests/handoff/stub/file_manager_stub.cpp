// A stand-in for a desktop's file manager on a private session bus. Usage:
//   file_manager_stub RECORD READY reply|hang|absent
// It owns "org.freedesktop.FileManager1" (unless "absent"), appends the addresses of every
// ShowItems call to RECORD, one per line, and answers it (unless "hang"). Once it serves, it
// writes its process id and the bus address to READY. It ends on SIGTERM or when the bus goes.
#include <signal.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

struct State {
    std::string record;
    bool hang = false;
};

volatile sig_atomic_t stopping = 0;

extern "C" void onTerm(int) {
    stopping = 1;
}

int showItems(sd_bus_message* call, void* data, sd_bus_error*) {
    const auto* state = static_cast<const State*>(data);
    int result = sd_bus_message_enter_container(call, 'a', "s");
    if (result < 0) return result;
    std::ofstream record(state->record, std::ios::app);
    const char* uri = nullptr;
    while ((result = sd_bus_message_read(call, "s", &uri)) > 0) record << uri << '\n';
    record.flush();
    if (state->hang) return 1;
    return sd_bus_reply_method_return(call, "");
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("ShowItems", "ass", "", showItems, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s RECORD READY reply|hang|absent\n", argv[0]);
        return 2;
    }
    State state{argv[1], std::strcmp(argv[3], "hang") == 0};
    const bool absent = std::strcmp(argv[3], "absent") == 0;
    struct sigaction action {};
    action.sa_handler = onTerm;
    sigaction(SIGTERM, &action, nullptr);

    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return 1;
    if (!absent) {
        if (sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/FileManager1",
                                     "org.freedesktop.FileManager1", kVtable, &state) < 0 ||
            sd_bus_request_name(bus, "org.freedesktop.FileManager1", 0) < 0) {
            return 1;
        }
    }
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string ready = argv[2];
    {
        std::ofstream out(ready + ".part");
        out << getpid() << '\n' << (address != nullptr ? address : "") << '\n';
    }
    std::rename((ready + ".part").c_str(), ready.c_str());

    while (stopping == 0) {
        const int processed = sd_bus_process(bus, nullptr);
        if (processed < 0) break;
        if (processed > 0) continue;
        // Wakes up now and then to notice SIGTERM.
        if (sd_bus_wait(bus, 200000) < 0 && stopping == 0) break;
    }
    sd_bus_flush_close_unref(bus);
    return 0;
}
