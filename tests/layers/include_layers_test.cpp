// The layer rules of the source tree, checked on the #include lines themselves: a folder of
// src/ may include only its own headers and those of the folders below it (the layer table
// the build writes from src/CMakeLists.txt), and only gui/ may include Qt.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Layers = std::map<std::string, std::set<std::string>>;

// The layer table: what each folder uses, and the folders that may include only the ones
// they name ("gui: only app session base"), not what those reach in turn.
struct LayerTable {
    Layers uses;
    std::set<std::string> exact;
};

// "name: used used ..." or "name: only used ..." per line, as the build writes it.
LayerTable parseLayerTable(std::istream& in) {
    LayerTable table;
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = line.substr(0, colon);
        std::set<std::string>& uses = table.uses[name];
        std::istringstream words(line.substr(colon + 1));
        for (std::string word; words >> word;) {
            if (word == "only" && uses.empty()) {
                table.exact.insert(name);
            } else {
                uses.insert(word);
            }
        }
    }
    return table;
}

// What each layer may include: the folders it uses and, through them, everything below;
// only the folders it names for a layer of `exact`.
Layers reachable(const LayerTable& table) {
    const Layers& layers = table.uses;
    Layers closure;
    for (const auto& [name, uses] : layers) {
        std::set<std::string>& seen = closure[name];
        if (table.exact.count(name) != 0) {
            seen = uses;
            continue;
        }
        std::vector<std::string> todo(uses.begin(), uses.end());
        while (!todo.empty()) {
            const std::string next = todo.back();
            todo.pop_back();
            if (!seen.insert(next).second) continue;
            if (const auto found = layers.find(next); found != layers.end())
                todo.insert(todo.end(), found->second.begin(), found->second.end());
        }
    }
    return closure;
}

bool isUpper(char c) {
    return c >= 'A' && c <= 'Z';
}

// <QWidget>, <QString.h>, <QtCore/QString>: Qt's own headers.
bool isQtHeader(const std::string& header) {
    if (header.rfind("Qt", 0) == 0 && header.find('/') != std::string::npos) return true;
    return header.size() > 1 && header[0] == 'Q' && isUpper(header[1]) &&
           header.find('/') == std::string::npos;
}

// The header named by an #include line (and whether it was quoted), or nothing.
std::optional<std::pair<std::string, bool>> includedHeader(const std::string& line) {
    std::size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] != '#') return std::nullopt;
    at = line.find_first_not_of(" \t", at + 1);
    if (at == std::string::npos || line.compare(at, 7, "include") != 0) return std::nullopt;
    at = line.find_first_not_of(" \t", at + 7);
    if (at == std::string::npos || (line[at] != '"' && line[at] != '<')) return std::nullopt;
    const bool quoted = line[at] == '"';
    const std::size_t end = line.find(quoted ? '"' : '>', at + 1);
    if (end == std::string::npos) return std::nullopt;
    return std::pair{line.substr(at + 1, end - at - 1), quoted};
}

// The broken rules of one file of folder `folder`, one text each ("file:line ...").
std::vector<std::string> checkIncludes(const std::string& file, const std::string& folder,
                                       std::istream& text, const Layers& closure) {
    std::vector<std::string> faults;
    const auto allowed = closure.find(folder);
    std::string line;
    for (int number = 1; std::getline(text, line); ++number) {
        const auto included = includedHeader(line);
        if (!included) continue;
        const auto& [header, quoted] = *included;
        const std::string where = file + ":" + std::to_string(number) + " includes " + header;
        if (isQtHeader(header)) {
            if (folder != "gui") faults.push_back(where + ": Qt belongs to gui/ only");
            continue;
        }
        const auto slash = header.find('/');
        if (!quoted || slash == std::string::npos) continue;
        const std::string used = header.substr(0, slash);
        if (used == folder || closure.find(used) == closure.end()) continue;
        if (allowed == closure.end() || allowed->second.count(used) == 0)
            faults.push_back(where + ": " + used + "/ is not below " + folder + "/");
    }
    return faults;
}

LayerTable layerTable() {
    std::ifstream in(ORVANTA_LAYERS_FILE);
    EXPECT_TRUE(in) << "cannot read " << ORVANTA_LAYERS_FILE;
    return parseLayerTable(in);
}

TEST(IncludeLayers, TheLayerTableHasNoCycle) {
    const LayerTable table = layerTable();
    const Layers& layers = table.uses;
    ASSERT_GT(layers.size(), 10u);
    for (const auto& [name, below] : reachable(table)) {
        EXPECT_EQ(below.count(name), 0u) << name << "/ reaches itself through its layers";
        for (const std::string& used : layers.at(name))
            EXPECT_EQ(layers.count(used), 1u) << name << "/ uses " << used << "/, not a layer";
    }
}

TEST(IncludeLayers, EverySourceFileIncludesOnlyTheLayersBelowIt) {
    const Layers closure = reachable(layerTable());
    const std::filesystem::path src(ORVANTA_SOURCE_DIR);
    std::size_t files = 0;
    std::vector<std::string> faults;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
        const std::filesystem::path relative = entry.path().lexically_relative(src);
        const std::string folder = relative.begin()->string();
        if (relative.has_parent_path() && closure.count(folder) == 0) {
            faults.push_back(relative.string() + ": src/" + folder + " is not in the layer table");
            continue;
        }
        std::ifstream text(entry.path());
        for (std::string& fault : checkIncludes(relative.string(), folder, text, closure))
            faults.push_back(std::move(fault));
        ++files;
    }
    EXPECT_GT(files, 100u);
    for (const std::string& fault : faults) ADD_FAILURE() << fault;
}

// The checker itself, on a made-up tree: it must see what it is there to see.
TEST(IncludeLayers, TheCheckerFindsUpwardIncludesAndQtOutsideTheGui) {
    std::istringstream table(
        "base:\nimage: base\nanalysis: image base\nstacking: analysis image base\n"
        "app: stacking analysis image base\ngui: only app image base\n");
    const Layers closure = reachable(parseLayerTable(table));
    struct Case {
        const char* folder;
        const char* line;
        bool fault;
    };
    const Case cases[] = {
        {"image", "#include \"app/driver.h\"", true},
        {"base", "  #  include \"image/x.h\" // why", true},
        {"app", "#include \"image/x.h\"", false},
        {"app", "#include \"base/log.h\"", false},
        {"image", "#include \"image/x.h\"", false},
        {"image", "#include <vector>", false},
        {"image", "#include \"orvanta_version.h\"", false},
        {"image", "#include \"unknown/x.h\"", false},
        {"app", "#include <QWidget>", true},
        {"app", "#include <QtCore/QString>", true},
        {"gui", "#include <QWidget>", false},
        {"gui", "#include \"app/driver.h\"", false},
        {"app", "#include \"stacking/x.h\"", false},
        // The desktop program reaches the core through app/ only.
        {"gui", "#include \"stacking/ap_placement.h\"", true},
        {"gui", "#include \"analysis/pipeline.h\"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + ": " + c.line);
        std::istringstream text(std::string("// a file\n") + c.line + "\n");
        const auto faults = checkIncludes("f.cpp", c.folder, text, closure);
        EXPECT_EQ(faults.size(), c.fault ? 1u : 0u);
        if (!faults.empty()) {
            EXPECT_NE(faults[0].find("f.cpp:2 includes"), std::string::npos);
        }
    }
}

}  // namespace
