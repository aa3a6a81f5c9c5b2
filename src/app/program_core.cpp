/*
 * Brings the program up step by step and closes its log at the end. The order matters: the log,
 * the dead-pixel list and the default settings path are found through the folders, the command
 * line then gives the settings file, and the settings give the kernel file. The processor count
 * and the settings lock stay in members that later saves use again. An unreadable settings or
 * kernel file is logged and start-up goes on.
 */
#include "app/program_core.h"

#include <unistd.h>

#include <cerrno>
#include <exception>
#include <system_error>

#include "base/log.h"
#include "base/memory.h"
#include "image/vector_kernels.h"
#include "output/sharpening_kernel.h"
#include "threadpool/processor_count.h"

namespace orvanta::app {

ProgramCore::ProgramCore(session::Host& host, StartupOptions options)
    : host_(host), options_(std::move(options)) {
    sse2_ = image::processorHasSse2();
    // The portable switch is looked up in the raw arguments, because the full parse below already
    // needs the settings path that depends on it.
    paths_ =
        options_.paths ? *options_.paths : currentProgramPaths(asksForPortable(options_.arguments));

    std::error_code ignored;
    std::filesystem::create_directories(paths_.debugFolder, ignored);
    title_ = titleString();
    // When the log cannot be opened logging stays off for the whole run, silently.
    openLog(paths_.debugFolder / "log.txt");
    LogMessage(title_ + " starting...", true);

    processorCount_ = threadpool::processorCount();
    settings.multithreading = processorCount_;
    highestAddress_ = orvanta::highestDataAddress();

    deadPixels_ = calibration::LoadDeadPixels(paths_.settingsFolder);

    commandLine_ = parseCommandLine(options_.arguments, paths_.defaultIniPath());
    for (const std::string& line : commandLine_.logLines) LogMessage(line);
    // The priority is applied once, after every switch is known: lowering it first and
    // raising it again would need rights the user may not have.
    if (options_.applyPriority) applyProcessPriority(commandLine_.priority);
    if (options_.ownsSettingsFile) takeSettingsFile();

    try {
        // An unreadable file comes back as text; the catch below is for a read that breaks off and
        // may leave the record half filled.
        settingsProblem_ = ReadINI(commandLine_.iniPath, settings, iniEnvironment());
        if (!settingsProblem_.empty()) LogMessage(" " + settingsProblem_);
    } catch (const std::exception&) {
        // The defaults stand.
        settings = session::TSessionSettings{};
        // The fresh record has lost the count set before the read.
        settings.multithreading = processorCount_;
    }
    // Without its file the built-in kernel stands; only a file named on purpose is news.
    if (const std::string problem = loadSharpeningKernel();
        !problem.empty() && settings.defaultKernel != session::TSessionSettings{}.defaultKernel) {
        LogMessage(" " + problem + ", using the built-in kernel");
    }

    LogMessage(title_ + " started...", true);
}

std::string ProgramCore::loadSharpeningKernel() {
    // Put in first, so that clearing the setting later replaces a kernel loaded from a file
    // earlier.
    output::DefaultSharpeningKernel(sharpeningKernel);
    if (settings.defaultKernel.empty()) return {};
    // A relative kernel file lives beside the settings file.
    std::filesystem::path file(settings.defaultKernel);
    if (file.is_relative()) file = paths_.settingsFolder / file;
    if (output::LoadSharpeningKernel(file, sharpeningKernel)) return {};
    std::error_code error;
    // Only picks the wording; a check that itself fails reads as a missing file.
    const bool exists = std::filesystem::exists(file, error);
    return "Cannot read the kernel file " + file.string() +
           (exists ? ": unreadable or shorter than 54 bytes" : ": No such file or directory");
}

// Nothing is saved here: a host that wants its settings kept calls writeSettings first.
ProgramCore::~ProgramCore() {
    LogMessage(title_ + " closing ");
    host_.pumpEvents();
    LogMessage(title_ + " closed! ", true);
    LogMessage("Goodbye!");
    LogMessage("");
    closeLog();
}

IniEnvironment ProgramCore::iniEnvironment(bool sizeSlidersEnabled) const {
    IniEnvironment environment;
    environment.workAreas = options_.workAreas;
    environment.mainWindowWidth = options_.mainWindowWidth;
    environment.processorCount = processorCount_;
    environment.programFolder = paths_.programFolder;
    // Matters to writing alone: when false, WriteINI leaves the stored prefWidth and prefHeight as
    // they are.
    environment.sizeSlidersEnabled = sizeSlidersEnabled;
    return environment;
}

void ProgramCore::takeSettingsFile() {
    const std::filesystem::path& file = commandLine_.iniPath;
    settingsLock_.emplace(file);
    if (settingsLock_->state() == SettingsLock::State::heldElsewhere) {
        LogMessage(" another copy of the program owns the settings file " + file.string() +
                   ": this one will not write it");
        // The state is found once: even if the other copy ends later, this one does not write.
        return;
    }
    // Said now, while the user can still do something about it, not only when closing.
    if (!settingsLock_->problem().empty()) {
        // The lock file lies in the settings folder, so failing to open it is taken to mean that
        // nothing can be saved there.
        settingsNotWritable_ = "the settings cannot be saved in " + file.parent_path().string() +
                               ": " + settingsLock_->problem();
    } else if (::access(file.c_str(), F_OK) == 0 && ::access(file.c_str(), W_OK) != 0) {
        // A missing file is no obstacle, since saving creates it; errno here comes from the second
        // access call.
        settingsNotWritable_ = "the settings file " + file.string() + " cannot be written: " +
                               std::error_code(errno, std::generic_category()).message();
    }
    if (!settingsNotWritable_.empty()) LogMessage(" " + settingsNotWritable_);
}

bool ProgramCore::settingsHeldElsewhere() const noexcept {
    return settingsLock_ && settingsLock_->state() == SettingsLock::State::heldElsewhere;
}

std::string ProgramCore::writeSettings(bool sizeSlidersEnabled) const {
    if (settingsHeldElsewhere()) {
        return "another copy of Orvanta owns the settings file " + commandLine_.iniPath.string() +
               ": not written";
    }
    std::error_code ignored;
    // A failure here is left for WriteINI to report when it saves.
    std::filesystem::create_directories(commandLine_.iniPath.parent_path(), ignored);
    return WriteINI(commandLine_.iniPath, settings, iniEnvironment(sizeSlidersEnabled));
}

}  // namespace orvanta::app
