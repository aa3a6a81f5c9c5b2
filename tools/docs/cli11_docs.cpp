/*
 * Turns a CLI11 command line into documentation: roff option entries, a usage line for the
 * positionals, and completion scripts for bash and fish. The public functions read the CLI::App
 * and return text; they keep no state between calls. Small filters pick the options and
 * subcommands to show. argumentText splits an option's type into label and constraint, valueKindOf
 * sorts the option by them, and both completion builders turn that kind into shell code. The app
 * must have its options and subcommands before the call, as only what it holds then is written.
 */
#include "docs/cli11_docs.h"

#include <algorithm>

#include "docs/roff.h"

namespace orvanta::docs {
namespace {

// CLI11 leaves an option with an empty group name out of its help, and the same rule hides it
// here.
bool shownInHelp(const CLI::Option* option) {
    return !option->get_group().empty();
}

// The options a user gives by name; a subcommand's own "--help" is left out, as the
// program's says all.
std::vector<const CLI::Option*> namedOptions(const CLI::App& app) {
    const bool subcommand = app.get_parent() != nullptr;
    return app.get_options([&](const CLI::Option* option) {
        // An option declared with both a name and a position passes this test and also appears
        // among the positionals.
        return option->nonpositional() && shownInHelp(option) &&
               !(subcommand && option == app.get_help_ptr());
    });
}

std::vector<const CLI::Option*> positionals(const CLI::App& app) {
    return app.get_options([](const CLI::Option* option) { return option->get_positional(); });
}

// The filter accepts everything. Without a filter CLI11 would return only the subcommands met in a
// parse, and none has to have happened here.
std::vector<const CLI::App*> subcommandsOf(const CLI::App& app) {
    return app.get_subcommands([](const CLI::App*) { return true; });
}

// A flag expects at most 0 values. Testing the maximum and not the minimum lets an option whose
// value may be left out count as taking one.
bool takesValue(const CLI::Option* option) {
    return option->get_expected_max() != 0;
}

// The names as "-q, --quiet".
std::string namesOf(const CLI::Option* option) {
    std::string names;
    // CLI11 stores names without their dashes, so they are put back here.
    for (const std::string& name : option->get_snames()) {
        names += (names.empty() ? "-" : ", -") + name;
    }
    for (const std::string& name : option->get_lnames()) {
        names += (names.empty() ? "--" : ", --") + name;
    }
    return names;
}

// Each name becomes a word of its own, with its dashes; the short names are included and come
// first.
std::vector<std::string> longNames(const CLI::Option* option) {
    std::vector<std::string> names;
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    return names;
}

// The choices of a check such as "{view,send1,send2,folder}".
std::vector<std::string> choicesOf(const CLI::Option* option) {
    const std::string constraint = argumentText(*option).constraint;
    std::vector<std::string> choices;
    // Other constraints, such as a range, give no choices. The size test comes first because front
    // and back must not be called on an empty string.
    if (constraint.size() < 2 || constraint.front() != '{' || constraint.back() != '}') return {};
    std::size_t start = 1;
    while (start < constraint.size() - 1) {
        // Without a further comma find gives npos, and the minimum turns that into the closing
        // brace. In "{a,bc}" the ends are 2 and 5, which gives "a" and "bc".
        const std::size_t comma = std::min(constraint.find(',', start), constraint.size() - 1);
        choices.push_back(constraint.substr(start, comma - start));
        start = comma + 1;
    }
    return choices;
}

// What follows an option's name, and so what a shell can offer there: `none` is a flag, `other` a
// value for which nothing useful can be listed.
enum class ValueKind { none, file, folder, field, choice, other };

ValueKind valueKindOf(const CLI::Option* option) {
    if (!takesValue(option)) return ValueKind::none;
    // The labels must match exactly. An option whose type is spelled in another way falls through
    // to its choices or to `other`, and so loses the completion of files or folders.
    const std::string label = argumentText(*option).label;
    if (label == "FILE") return ValueKind::file;
    if (label == "FOLDER") return ValueKind::folder;
    if (label == "FIELD=VALUE") return ValueKind::field;
    if (!choicesOf(option).empty()) return ValueKind::choice;
    return ValueKind::other;
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

// A shell function name from the program's: "orvanta-cli" gives "_orvanta_cli".
std::string functionName(const std::string& program) {
    std::string name = "_" + program;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

// Text in single quotes for fish, whose single quotes take \' and \\.
std::string fishQuoted(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "'";
}

// A short description for a completion menu: the first clause, at most about 60 characters.
std::string shortDescription(std::string_view text) {
    // Cuts at the first of these characters and then strips blanks and commas from the end: "Be
    // quiet, (no output)" becomes "Be quiet".
    std::size_t end = text.find_first_of(":;(\n");
    if (end == std::string_view::npos) end = text.size();
    std::string_view clause = text.substr(0, end);
    while (!clause.empty() && (clause.back() == ' ' || clause.back() == ','))
        clause.remove_suffix(1);
    if (clause.size() > 60) {
        // Finds the last blank at index 57 or before, so the text with its three dots stays within
        // 60. A single word longer than that is cut at 57.
        const std::size_t blank = clause.rfind(' ', 57);
        clause = clause.substr(0, blank == std::string_view::npos ? 57 : blank);
        return std::string(clause) + "...";
    }
    return std::string(clause);
}

}  // namespace

// CLI11 gives the type followed by a colon and the description of its check. "TEXT:{a,b}" splits
// at the first colon into the label TEXT and the constraint {a,b}; without a colon the whole name
// is the label. A flag gets neither.
ArgumentText argumentText(const CLI::Option& option) {
    if (!takesValue(&option)) return {};
    const std::string full = option.get_type_name();
    const std::size_t colon = full.find(':');
    if (colon == std::string::npos) return {full, {}};
    std::string constraint = full.substr(colon + 1);
    // A check that names the value ("PERCENT") is a better label than the type.
    if (std::all_of(constraint.begin(), constraint.end(),
                    [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; })) {
        // "INT:PERCENT" ends here with the label PERCENT and no constraint. A digit, brace or
        // blank in the check makes it a constraint instead.
        return {constraint, {}};
    }
    return {full.substr(0, colon), constraint};
}

std::string roffOptions(const CLI::App& app) {
    std::string out;
    for (const CLI::Option* option : namedOptions(app)) {
        const ArgumentText argument = argumentText(*option);
        std::string text = option->get_description();
        // The full stop goes in first, because the accepted values and the default follow as
        // sentences of their own.
        if (!text.empty() && text.back() != '.') text += '.';
        if (!argument.constraint.empty()) text += " Accepted: " + argument.constraint + ".";
        if (!option->get_default_str().empty())
            text += " Default: " + option->get_default_str() + ".";
        out += roffEntry(roffOptionTag(namesOf(option), argument.label), text);
    }
    return out;
}

std::string positionalUsage(const CLI::App& app) {
    std::string usage;
    for (const CLI::Option* option : positionals(app)) {
        std::string name = option->get_name(true, false);
        // std::toupper is undefined for negative values, so the characters pass through unsigned
        // char.
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        // The dots are added before the brackets, so an optional argument that repeats reads
        // "[FILE...]".
        if (option->get_expected_max() > 1) name += "...";
        if (!option->get_required()) name = "[" + name + "]";
        usage += (usage.empty() ? "" : " ") + name;
    }
    return usage;
}

// Builds one bash function that works from the most specific case down. If the previous word is an
// option with a value, it completes that value and returns. A word that begins with a dash then
// gets the options, and anything else the subcommand names and paths.
std::string bashCompletion(const CLI::App& app, const CompletionWords& words) {
    const std::string program = app.get_name();
    std::vector<std::string> commands;
    for (const CLI::App* sub : subcommandsOf(app)) commands.push_back(sub->get_name());

    // Every option of the program and its subcommands, by what its value is.
    std::vector<std::string> files, folders, fields, others;
    std::vector<std::pair<std::string, std::vector<std::string>>> choices;
    std::vector<const CLI::App*> apps{&app};
    for (const CLI::App* sub : subcommandsOf(app)) apps.push_back(sub);
    // Names are grouped by kind without regard to their owner, and the script's case takes the
    // first arm that matches. An option name used by several subcommands should therefore take the
    // same kind of value in each.
    for (const CLI::App* owner : apps) {
        for (const CLI::Option* option : namedOptions(*owner)) {
            const std::vector<std::string> names = longNames(option);
            switch (valueKindOf(option)) {
                case ValueKind::file:
                    files.insert(files.end(), names.begin(), names.end());
                    break;
                case ValueKind::folder:
                    folders.insert(folders.end(), names.begin(), names.end());
                    break;
                case ValueKind::field:
                    fields.insert(fields.end(), names.begin(), names.end());
                    break;
                case ValueKind::choice:
                    // Each name gets its own arm, since the list of choices belongs to this option
                    // alone.
                    for (const std::string& name : names)
                        choices.emplace_back(name, choicesOf(option));
                    break;
                case ValueKind::other:
                    others.insert(others.end(), names.begin(), names.end());
                    break;
                // Nothing follows a flag, so the next word is completed as if the flag were not
                // there.
                case ValueKind::none:
                    break;
            }
        }
    }
    // Takes a copy because it sorts. An option that several subcommands share appears once, as in
    // "--out|-o".
    const auto pattern = [](std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        std::string text;
        for (const std::string& name : names) text += (text.empty() ? "" : "|") + name;
        return text;
    };
    // The options of the program and, after a subcommand, its own, each once.
    const auto optionWords = [&](const CLI::App* sub) {
        std::vector<std::string> list;
        // A null `sub` means that no subcommand has been given, which leaves the program's options
        // alone.
        for (const CLI::App* owner : {&app, sub}) {
            if (owner == nullptr) continue;
            for (const CLI::Option* option : namedOptions(*owner)) {
                for (const std::string& name : longNames(option)) {
                    if (std::find(list.begin(), list.end(), name) == list.end())
                        list.push_back(name);
                }
            }
        }
        return joined(list);
    };

    std::string s;
    s +=
        "# bash completion for " + program + "                              -*- shell-script -*-\n";
    s += "# Made by the build from the program's own command line: edit that, not this.\n\n";
    s += functionName(program) + "()\n{\n";
    s += "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} command= i\n";
    s += "    # \"--set=FIELD\": bash splits at the \"=\".\n";
    // For "--set=ab" the words are --set, = and ab, so prev is "=" and the option stands two back.
    // Right after the "=" cur itself is "=" and prev is already --set; the next line then empties
    // cur so that every field matches.
    s +=
        "    if [[ $prev == = && $COMP_CWORD -ge 2 ]]; then prev=${COMP_WORDS[COMP_CWORD-2]}; fi\n";
    s += "    [[ $cur == = ]] && cur=\n";
    if (!commands.empty()) {
        // Stops at the first word that names a subcommand, and before the word being typed, which
        // is not finished yet.
        s += "    for ((i = 1; i < COMP_CWORD; i++)); do\n";
        s += "        case ${COMP_WORDS[i]} in\n";
        s += "            " + pattern(commands) + ") command=${COMP_WORDS[i]}; break ;;\n";
        s += "        esac\n    done\n";
    }
    s += "    case $prev in\n";
    // A group without names must write no arm, as an empty pattern is a syntax error in bash.
    if (!files.empty()) {
        s += "        " + pattern(files) +
             ")\n            COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n";
    }
    if (!folders.empty()) {
        s += "        " + pattern(folders) +
             ")\n            COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n";
    }
    if (!fields.empty()) {
        s += "        " + pattern(fields) + ")\n";
        // -S adds the "=" to each field; nospace keeps the cursor right behind it, so the value
        // can be typed on.
        s += "            compopt -o nospace 2>/dev/null\n";
        s += "            COMPREPLY=($(compgen -S = -W \"" + joined(words.fields) +
             "\" -- \"$cur\")); return ;;\n";
    }
    for (const auto& [name, list] : choices) {
        s += "        " + name + ")\n            COMPREPLY=($(compgen -W \"" + joined(list) +
             "\" -- \"$cur\")); return ;;\n";
    }
    if (!others.empty()) {
        // Returns with an empty list, so that a free value is not offered options or file names
        // from the steps below.
        s += "        " + pattern(others) + ")\n            COMPREPLY=(); return ;;\n";
    }
    s += "    esac\n";
    s += "    local options=\"" + optionWords(nullptr) + "\"\n";
    if (!commands.empty()) {
        s += "    case $command in\n";
        const std::string own = optionWords(nullptr);
        for (const CLI::App* sub : subcommandsOf(app)) {
            const std::string all = optionWords(sub);
            // Only a subcommand with options of its own needs an arm; for the others the list set
            // above stands.
            if (all != own) s += "        " + sub->get_name() + ") options=\"" + all + "\" ;;\n";
        }
        s += "    esac\n";
    }
    s += "    if [[ $cur == -* ]]; then\n";
    s += "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\")); return\n    fi\n";
    s += "    COMPREPLY=()\n";
    if (!commands.empty()) {
        // Offered only while no subcommand has been seen on the line.
        s += "    [[ -z $command ]] && COMPREPLY=($(compgen -W \"" + joined(commands) +
             "\" -- \"$cur\"))\n";
    }
    // A subcommand whose argument is a folder completes folders, the rest files.
    std::vector<std::string> folderCommands;
    for (const CLI::App* sub : subcommandsOf(app)) {
        for (const CLI::Option* option : positionals(*sub)) {
            // The positional's declared name decides, so renaming it changes what the script
            // completes.
            if (option->get_name(true, false) == "folder")
                folderCommands.push_back(sub->get_name());
        }
    }
    if (!folderCommands.empty()) {
        s += "    case $command in\n";
        // Appended and not assigned, because COMPREPLY may already hold the subcommand names.
        s += "        " + pattern(folderCommands) + ") COMPREPLY+=($(compgen -d -- \"$cur\")) ;;\n";
        s += "        *) COMPREPLY+=($(compgen -f -- \"$cur\")) ;;\n    esac\n";
    } else {
        s += "    COMPREPLY+=($(compgen -f -- \"$cur\"))\n";
    }
    // With "-o filenames" bash treats the replies as paths, adding a slash to folders and quoting
    // special characters.
    s += "}\ncomplete -o filenames -F " + functionName(program) + " " + program + "\n";
    return s;
}

// Writes separate "complete" lines and no function. Fish itself picks those whose -n condition
// holds for the line being typed.
std::string fishCompletion(const CLI::App& app, const CompletionWords& words) {
    const std::string program = app.get_name();
    std::vector<std::string> commands;
    for (const CLI::App* sub : subcommandsOf(app)) commands.push_back(sub->get_name());
    const std::string head = "complete -c " + program;

    std::string s = "# fish completion for " + program + "\n";
    s += "# Made by the build from the program's own command line: edit that, not this.\n\n";
    if (!commands.empty()) {
        s += "set -l commands " + joined(commands) + "\n";
        for (const CLI::App* sub : subcommandsOf(app)) {
            s += head + " -f -n \"not __fish_seen_subcommand_from $commands\" -a " +
                 sub->get_name() + " -d " + fishQuoted(shortDescription(sub->get_description())) +
                 "\n";
        }
    }
    // The condition is pasted straight behind the head, so it must be empty or begin with a blank.
    // The program's own options are written without one and so are offered after a subcommand too.
    const auto optionLines = [&](const CLI::App& owner, const std::string& condition) {
        std::string lines;
        for (const CLI::Option* option : namedOptions(owner)) {
            std::string line = head + condition;
            for (const std::string& name : option->get_snames()) line += " -s " + name;
            for (const std::string& name : option->get_lnames()) line += " -l " + name;
            switch (valueKindOf(option)) {
                case ValueKind::file:
                    // -r says that a value must follow and -F allows files for it. The -x used
                    // below also requires a value but keeps files out.
                    line += " -r -F";
                    break;
                case ValueKind::folder:
                    line += " -x -a \"(__fish_complete_directories)\"";
                    break;
                case ValueKind::field: {
                    std::string list;
                    for (const std::string& field : words.fields) list += " " + field + "=";
                    // Drops the leading blank. The test is needed because substr(1) throws on an
                    // empty string.
                    line += " -x -a " + fishQuoted(list.empty() ? list : list.substr(1));
                    break;
                }
                case ValueKind::choice:
                    line += " -x -a " + fishQuoted(joined(choicesOf(option)));
                    break;
                case ValueKind::other:
                    line += " -x";
                    break;
                case ValueKind::none:
                    break;
            }
            lines += line + " -d " + fishQuoted(shortDescription(option->get_description())) + "\n";
        }
        return lines;
    };
    s += optionLines(app, "");
    for (const CLI::App* sub : subcommandsOf(app)) {
        s += optionLines(*sub, " -n \"__fish_seen_subcommand_from " + sub->get_name() + "\"");
    }
    return s;
}

}  // namespace orvanta::docs
