/*
 * Parses the arguments into one Options and returns the exit code of the chosen command. The two
 * commands that need no settings leave before the core is built; the others share one ProgramCore
 * and one CliHost. Settings are built in layers, the core's own, then --set, then the other
 * options, and a refusal in a layer ends the program. The host writes to stderr, which leaves
 * stdout for results.
 */
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/build_info.h"
#include "app/program_core.h"
#include "cli/align_command.h"
#include "cli/analyse_command.h"
#include "cli/cli_host.h"
#include "cli/convert_command.h"
#include "cli/exit_codes.h"
#include "cli/info_command.h"
#include "cli/master_command.h"
#include "cli/options.h"
#include "cli/stack_command.h"
#include "cli/watch_command.h"
#include "image/vector_kernels.h"
#include "threadpool/main_thread_queue.h"

int main(int argc, char** argv) {
    using namespace orvanta;
    cli::Options options;
    // A value means that the program ends here, with 0 after "--help"; no value means go on.
    if (const auto code = cli::parseOptions({argv + 1, argv + argc}, options)) return *code;
    if (options.showVersion) {
        std::fputs(app::versionText(image::processorHasSse2()).c_str(), stdout);
        return cli::kExitOk;
    }
    // These two read the recording alone: no settings, no log.
    if (options.command == cli::Command::info) {
        return cli::printRecordingInfo(options.infoPath, image::processorHasSse2(), stdout, stderr);
    }
    // Has to come before convertToY800, which polls interrupted() between frames.
    cli::installInterruptHandler();
    if (options.command == cli::Command::convertY800) {
        return cli::convertToY800(options.convertInput, options.convertOutput,
                                  image::processorHasSse2(), options.quiet, stderr);
    }

    // The host's pumpEvents drains this queue, so it is bound to this thread before the host and
    // the core exist.
    threadpool::mainThreadQueue().bindToCurrentThread();
    cli::CliHost host(stderr, options.quiet, isatty(fileno(stderr)) != 0);
    app::ProgramCore core(host, cli::startupOptions(options));
    // Goes before applyOptions, which may write the same setting: with both --set MAP_AP_size and
    // --ap-size given, the latter wins.
    if (const auto error =
            cli::applySettingAssignments(options, core.settings, core.processorCount())) {
        std::fprintf(stderr, "orvanta-cli: %s\n", error->c_str());
        return cli::kExitUsage;
    }
    if (const int code = cli::reloadKernelOrExit(core, options, stderr)) return code;
    cli::reportStartup(core, options, stderr);
    if (const auto error = cli::applyOptions(options, core.settings)) {
        std::fprintf(stderr, "orvanta-cli: %s\n", error->c_str());
        return cli::kExitUsage;
    }
    if (options.showSettings) {
        cli::printSettings(core.settings, stdout);
        return cli::kExitOk;
    }
    switch (options.command) {
        case cli::Command::master:
            return cli::runMaster(core, host, options, stderr);
        case cli::Command::align:
            return cli::runAlign(core, host, options, stdout, stderr);
        case cli::Command::analyse:
            return cli::runAnalyse(core, host, options, stdout, stderr);
        case cli::Command::stars:
            return cli::runStars(core, host, options, stdout, stderr);
        case cli::Command::watch:
            return cli::runWatch(core, host, options, stdout, stderr);
        default:
            return cli::runStack(core, host, options, stdout, stderr);
    }
}
