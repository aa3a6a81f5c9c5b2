#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "app/program_core.h"
#include "cli/cli_host.h"
#include "cli/convert_command.h"
#include "cli/info_command.h"
#include "image/vector_kernels.h"
#include "session/settings_fields.h"
#include "threadpool/main_thread_queue.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitNotYet = 3;

void printSettings(const orvanta::session::TSessionSettings& settings) {
    for (const auto& field : orvanta::session::settingsFields()) {
        const std::string value = orvanta::session::formatSettingsValue(settings, field);
        std::printf("%.*s=%s\n", static_cast<int>(field.name.size()), field.name.data(),
                    value.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace orvanta;

    CLI::App app{
        "Orvanta: lucky-imaging stacker for the Moon, the Sun and the planets.\n"
        "Reads the settings file of the desktop program, so both stack alike.",
        "orvanta-cli"};
    bool showVersion = false;
    bool showSettings = false;
    bool quiet = false;
    std::string iniFile;
    std::vector<std::string> assignments;
    std::vector<std::string> inputs;
    app.add_flag("--version", showVersion, "Print the program's title and version");
    app.add_option("--inifile", iniFile, "Settings file to read instead of Orvanta.ini");
    app.add_option("--set", assignments,
                   "Override one setting for this run, FIELD=VALUE (repeatable; see "
                   "--print-settings for the fields)");
    app.add_flag("--print-settings", showSettings,
                 "Print every setting as FIELD=VALUE after reading the settings file and the "
                 "--set overrides, then exit");
    app.add_flag("-q,--quiet", quiet, "No progress output");
    app.add_option("recordings", inputs,
                   "SER or AVI recordings to stack; the desktop switches (/expanding, "
                   "/priority_idle, ...) are accepted too");
    app.allow_extras(false);

    std::string infoPath;
    CLI::App* info = app.add_subcommand(
        "info",
        "Print what is known of a recording before opening it: its notes file, size, "
        "frame count, pixel depth, camera data and detected colour type");
    info->add_option("recording", infoPath,
                     "A SER or AVI file, an image file or a folder of images")
        ->required();
    std::string convertInput;
    std::string convertOutput;
    CLI::App* convertY800 = app.add_subcommand(
        "convert-y800", "Developer tool: write a recording as an 8-bit grey (Y800) AVI video");
    convertY800
        ->add_option("recording", convertInput,
                     "A SER or AVI file, an image file or a folder of images")
        ->required();
    convertY800->add_option("output", convertOutput, "The AVI file to write")->required();
    CLI11_PARSE(app, argc, argv);

    if (showVersion) {
        std::printf("%s\n", app::titleString().c_str());
        return kExitOk;
    }
    if (info->parsed()) {
        return cli::printRecordingInfo(infoPath, image::processorHasSse2(), stdout, stderr);
    }
    if (convertY800->parsed()) {
        return cli::convertToY800(convertInput, convertOutput, image::processorHasSse2(), quiet,
                                  stderr);
    }

    threadpool::mainThreadQueue().bindToCurrentThread();
    cli::CliHost host(stderr, quiet);
    app::StartupOptions options;
    options.arguments = inputs;
    if (!iniFile.empty()) {
        options.arguments.insert(options.arguments.begin(), {"--inifile", iniFile});
    }
    app::ProgramCore core(host, std::move(options));

    for (const std::string& assignment : assignments) {
        const auto equals = assignment.find('=');
        const auto* field = equals == std::string::npos
                                ? nullptr
                                : session::findSettingsField(assignment.substr(0, equals));
        if (field == nullptr) {
            std::fprintf(stderr, "orvanta-cli: --set %s: no such setting (see --print-settings)\n",
                         assignment.c_str());
            return kExitUsage;
        }
        if (const auto error = session::setSettingsValue(
                core.settings, *field, assignment.substr(equals + 1), core.processorCount())) {
            std::fprintf(stderr, "orvanta-cli: --set: %s\n", error->c_str());
            return kExitUsage;
        }
    }

    if (!iniFile.empty() && core.commandLine().iniPath == core.paths().defaultIniPath()) {
        std::fprintf(stderr, "orvanta-cli: settings file %s not found, using %s\n", iniFile.c_str(),
                     core.paths().defaultIniPath().c_str());
    }

    for (const std::string& argument : core.commandLine().ignored) {
        std::fprintf(stderr,
                     "orvanta-cli: ignoring %s: not a switch or an existing .ser/.avi file\n",
                     argument.c_str());
    }

    if (showSettings) {
        printSettings(core.settings);
        return kExitOk;
    }

    if (core.commandLine().recordings.empty()) {
        std::fprintf(stderr, "orvanta-cli: no recording given (see --help)\n");
        return kExitUsage;
    }
    host.showMessage("Stacking is not part of this build yet; the recordings were not processed.");
    return kExitNotYet;
}
