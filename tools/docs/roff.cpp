/*
 * Turns plain text into pieces of roff source that pages join in sequence. The other functions
 * pass text through roffText, except the date in roffHeader and the tag in roffEntry, which go in
 * unchanged; roffOptionTag makes such a tag.
 */
#include "docs/roff.h"

namespace orvanta::docs {

std::string roffText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    bool lineStart = true;
    char previous = ' ';
    for (const char c : text) {
        // At a line start these two characters would begin a request and the line would vanish
        // from the page; the zero-width \& prevents that.
        if (lineStart && (c == '.' || c == '\'')) out += "\\&";
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-' &&
                   (previous == ' ' || previous == '-' || previous == '(' || previous == '"' ||
                    previous == '[' || previous == '\n' || previous == '`' || previous == '|')) {
            // Only a hyphen that opens a word or follows another becomes a minus: "--ap-size"
            // gives "\-\-ap-size".
            out += "\\-";
        } else {
            out += c;
        }
        lineStart = c == '\n';
        previous = c;
    }
    return out;
}

std::string roffHeader(std::string_view program, std::string_view date, std::string_view version) {
    std::string upper(program);
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return ".TH " + roffText(upper) + " 1 \"" + std::string(date) + "\" \"" + roffText(version) +
           "\" \"User Commands\"\n"
           // Left-aligned and unhyphenated: paths and option names stay whole.
           ".ad l\n.nh\n";
}

std::string roffSection(std::string_view title) {
    return ".SH \"" + roffText(title) + "\"\n";
}

std::string roffSubsection(std::string_view title) {
    return ".SS \"" + roffText(title) + "\"\n";
}

std::string roffParagraph(std::string_view text) {
    return ".PP\n" + roffText(text) + "\n";
}

std::string roffEntry(std::string_view tag, std::string_view text) {
    // .TP takes the next input line as the tag, so the tag must not contain a line break.
    return ".TP\n" + std::string(tag) + "\n" + roffText(text) + "\n";
}

std::string roffOptionTag(std::string_view names, std::string_view argument) {
    std::string tag = "\\fB" + roffText(names) + "\\fR";
    if (!argument.empty()) tag += " \\fI" + roffText(argument) + "\\fR";
    return tag;
}

std::string roffExample(std::string_view lines) {
    return ".PP\n.nf\n.RS 4\n" + roffText(lines) + "\n.RE\n.fi\n";
}

}  // namespace orvanta::docs
