// orvanta-docs: writes the manual pages and the shell completions of the installed programs
// into a folder, from the programs' own command lines. Run by the build; not installed.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "cli/command_line_app.h"
#include "docs/cli11_docs.h"
#include "docs/pages.h"
#include "session/settings_fields.h"
#include "synth/command_line.h"

namespace {

// Closing before the test matters: the last buffered bytes are only written then, so a full disk
// may first show in the stream state after close(). A file that could not be opened ends in the
// same message and false.
bool writeFile(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) std::fprintf(stderr, "orvanta-docs: cannot write %s\n", file.c_str());
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace orvanta;
    if (argc != 2) {
        std::fprintf(stderr, "usage: orvanta-docs FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder(argv[1]);
    std::error_code error;
    // The result is not tested here; a folder that could not be made shows up as a failed first
    // write below.
    std::filesystem::create_directories(folder, error);

    // Declared before the app built from it, so it is destroyed after that app.
    cli::Options options;
    const cli::CommandLineApp cli = cli::makeCommandLineApp(options);
    synth::SynthCommandLine synthLine;
    const auto synth = synth::makeSynthCommandLine(synthLine);
    docs::CompletionWords words;
    for (const session::SettingsField& field : session::settingsFields()) {
        words.fields.emplace_back(field.name);
    }

    // The && chain stops at the first file that fails; those written before it stay in the folder
    // and the exit code is 1.
    const bool written =
        writeFile(folder / "orvanta.1", docs::desktopManual()) &&
        writeFile(folder / "orvanta-cli.1", docs::cliManual(*cli.app)) &&
        writeFile(folder / "orvanta-synth.1", docs::synthManual(*synth)) &&
        writeFile(folder / "orvanta-cli.bash", docs::bashCompletion(*cli.app, words)) &&
        writeFile(folder / "orvanta-cli.fish", docs::fishCompletion(*cli.app, words));
    return written ? 0 : 1;
}
