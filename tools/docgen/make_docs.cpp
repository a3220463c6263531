// Writes the manual page and the bash completion of plvraster from the
// tool's own command definitions and help texts, so that both always show
// the commands and options the tool has. Run at build time:
//   plvraster-docs MANPAGE COMPLETION
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "commands.h"
#include "version.h"

namespace {

// One command of the tool, or the tool itself. The name lists are for the completion, while the
// manual page goes back to the app for descriptions and footers. The app pointer is borrowed, so
// the tree from makeApp has to live until both files are written.
struct Node {
    const CLI::App* app = nullptr;
    std::string path;  // "params check"; empty for the tool itself
    std::vector<std::string> commands;
    std::vector<std::string> flags;       // options without a value
    std::vector<std::string> valued;      // options that take a value
    // An option with several names has one entry for each, since the completion matches the name
    // as it was typed.
    std::vector<std::pair<std::string, std::string>> choices;  // option, "a b c"
    // These names are in valued as well; the completion tests this list first, so that they get
    // folders and not files.
    std::vector<std::string> directories;  // options whose value is a folder
};

// The choices of an option checked against a set, as its help shows them:
// "TEXT:{dye,resin}".
std::string choicesOf(const CLI::Option& option)
{
    // CLI11 adds the text of a check to the type name. For "TEXT:{dye,resin}" the opening mark is
    // found at 4, the list starts two characters later, and the result is "dye resin". An option
    // without such a set gives an empty string.
    const std::string type = option.get_type_name();
    const std::size_t open = type.find(":{");
    const std::size_t close = type.find('}', open);
    if (open == std::string::npos || close == std::string::npos) return "";
    std::string list = type.substr(open + 2, close - open - 2);
    // Spaces replace the commas because compgen -W splits its list into words at white space.
    for (char& c : list)
        if (c == ',') c = ' ';
    return list;
}

// Walks the command tree depth first and adds a command before its subcommands. The first node is
// therefore the tool itself, which writeManPage relies on when it takes nodes.front().
void collect(const CLI::App& app, const std::string& path, std::vector<Node>& nodes)
{
    Node node;
    node.app = &app;
    node.path = path;
    for (const CLI::Option* option : app.get_options()) {
        // Positional arguments have no name to complete; the script offers file names in their
        // place.
        if (option->get_positional()) continue;
        std::vector<std::string> names;
        for (const std::string& s : option->get_snames()) names.push_back("-" + s);
        for (const std::string& l : option->get_lnames()) names.push_back("--" + l);
        // CLI11 gives a flag the type size 0, so anything else expects a value after it.
        const bool takesValue = option->get_type_size() != 0;
        const std::string choices = takesValue ? choicesOf(*option) : "";
        for (const std::string& name : names) {
            (takesValue ? node.valued : node.flags).push_back(name);
            if (!choices.empty()) node.choices.push_back({name, choices});
            // Folder options are known by these two names alone. A new option that takes a folder
            // must be added here, or its value is completed with files.
            if (takesValue && (name == "--out" || name == "--data-dir")) node.directories.push_back(name);
        }
    }
    // The filter that accepts everything is needed: without one, CLI11 returns only the
    // subcommands found on a parsed command line, and nothing is parsed here.
    const std::vector<const CLI::App*> subs = app.get_subcommands([](const CLI::App*) { return true; });
    for (const CLI::App* sub : subs) node.commands.push_back(sub->get_name());
    nodes.push_back(node);
    for (const CLI::App* sub : subs) collect(*sub, path.empty() ? sub->get_name() : path + " " + sub->get_name(), nodes);
}

std::string joined(const std::vector<std::string>& words)
{
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

// Makes plain text fit for roff, one character at a time, so the backslashes put in are not
// escaped again. For example ".a-b" becomes "\&.a\-b".
std::string roff(const std::string& text)
{
    std::string out;
    bool lineStart = true;
    for (char c : text) {
        // roff takes a line that begins with a dot or an apostrophe as a request and would swallow
        // it. The zero-width \& in front turns it back into text, and does not show when the text
        // ends up in the middle of a line.
        if (lineStart && (c == '.' || c == '\'')) out += "\\&";
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
        lineStart = c == '\n';
    }
    return out;
}

// Builds the tag line of one option, for example "-o, --out" in bold, then its type in italics,
// its default and whether it is required. The names pass through roff before the font changes are
// added, since those backslashes must stay as they are.
std::string optionLabel(const CLI::Option& option)
{
    std::string names;
    for (const std::string& s : option.get_snames()) names += (names.empty() ? "-" : ", -") + s;
    // This carries on the list of the short names, so the comma depends on whether any came
    // before.
    for (const std::string& l : option.get_lnames()) names += (names.empty() ? "--" : ", --") + l;
    if (option.get_positional()) names = option.get_name(true);
    std::string label = "\\fB" + roff(names) + "\\fR";
    if (option.get_type_size() != 0) label += " \\fI" + roff(option.get_type_name()) + "\\fR";
    if (!option.get_default_str().empty()) label += " (default " + roff(option.get_default_str()) + ")";
    if (option.get_required()) label += " (required)";
    return label;
}

void writeCommand(std::ostream& out, const Node& node)
{
    const CLI::App& app = *node.app;
    out << ".SS \"plvraster " << roff(node.path) << "\"\n" << roff(app.get_description()) << "\n";
    for (const CLI::Option* option : app.get_options()) {
        // Every command has its own help option; leaving it out here keeps the same entry from
        // being repeated in each section.
        if (option->get_lnames().size() == 1 && (option->get_lnames()[0] == "help" || option->get_lnames()[0] == "help-all"))
            continue;
        out << ".TP\n" << optionLabel(*option) << "\n" << roff(option->get_description()) << "\n";
    }
    if (!node.commands.empty()) {
        out << ".TP\n\\fIcommands\\fR\n";
        for (std::size_t i = 0; i < node.commands.size(); ++i) out << (i ? ", " : "") << roff(node.commands[i]);
        out << "\n";
    }
    const std::string footer = app.get_footer();
    // The footer holds example lines, and .nf keeps their line breaks, which roff would otherwise
    // fill into a paragraph.
    if (!footer.empty()) out << ".PP\n.nf\n" << roff(footer) << "\n.fi\n";
}

// Expects the nodes in the order collect leaves them, with the tool first. The fixed text is
// already roff, so only what comes from the definitions goes through roff().
void writeManPage(std::ostream& out, const std::vector<Node>& nodes)
{
    out << ".\\\" Generated from the tool's command definitions; edit those, not this.\n"
           ".TH PLVRASTER 1 \"\" \"plvraster " << roff(plvtool::toolVersion()) << "\" \"User Commands\"\n"
           ".SH NAME\nplvraster \\- card images in, printer panel files and previews out\n"
           ".SH SYNOPSIS\n.B plvraster\n[\\fB\\-\\-data\\-dir\\fR \\fIDIR\\fR] \\fICOMMAND\\fR [\\fIOPTIONS\\fR] [\\fIFILES\\fR]\n"
           ".SH DESCRIPTION\n.B plvraster\n"
           "runs card images through the card printer's image-processing engine and writes the printer's panel "
           "files (yellow, magenta, cyan, black as dye or resin, overlay) with previews and a manifest; it checks "
           "the lookup and process parameter files the engine reads, decodes panels, runs the monochrome tools and "
           "serves a local tuning page. Without named files it uses the shipped default.params, color.lut and "
           "black.lut.\n"
           ".SH COMMANDS\n";
    // A section is written for each command without subcommands, at any depth, and for each group
    // directly under the tool: "params" has no space in its path and is kept, "params check" is
    // kept as a leaf. The tool itself, with the empty path, gets the options section instead.
    for (const Node& n : nodes)
        if (!n.path.empty() && (n.commands.empty() || n.path.find(' ') == std::string::npos)) writeCommand(out, n);
    out << ".SH OPTIONS\n";
    for (const CLI::Option* option : nodes.front().app->get_options())
        out << ".TP\n" << optionLabel(*option) << "\n" << roff(option->get_description()) << "\n";
    out << ".SH \"EXIT STATUS\"\n"
           ".TP\n.B 0\nsuccess\n"
           ".TP\n.B 1\nruntime error: a file that cannot be read or is refused, a failed write, a card that failed "
           "(batch: any card), an inconsistent panel (decode), errors found by a check\n"
           ".TP\n.B 2\nusage error: a wrong command line\n"
           ".TP\n.B 129, 130, 143\nprint and batch stopped by SIGHUP, SIGINT or SIGTERM\n"
           ".PP\nEvery message goes to standard error and starts with \\fBplvraster:\\fR; summaries go to standard "
           "output, as one JSON object with \\fB\\-\\-json\\fR.\n"
           ".SH ENVIRONMENT\n.TP\n.B PLVRASTER_DEBUG\nwhen set (not empty, not 0), the engine's own messages also go "
           "to standard error, prefixed PLVRaster:.\n"
           ".SH FILES\n.TP\n.I share/plvraster/\nthe shipped default.params, color.lut, black.lut and sample card; "
           "default.params.md explains every value and the plausible ranges that \\fBparams check\\fR warns "
           "outside.\n";
    // The footer set in makeApp must keep its "Examples:" line. The 10 is the length of that
    // heading with its line break, so the page shows only the commands after it.
    out << ".SH EXAMPLES\n.nf\n" << roff(nodes.front().app->get_footer().substr(
                                       nodes.front().app->get_footer().find("Examples:\n") + 10))
        << "\n.fi\n";
}

// Writes a bash function that first follows the typed words to a command, then looks up that
// command's lists, and last decides what to offer. The node paths serve as keys in all three case
// statements and have to be spelled alike in each.
void writeCompletion(std::ostream& out, const std::vector<Node>& nodes)
{
    out << "# bash completion for plvraster, generated from its command definitions.\n"
           "_plvraster()\n"
           "{\n"
           "    local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"\" path=\"\" i word\n"
           "    [ \"$COMP_CWORD\" -gt 0 ] && prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
           "    # The command the words so far have reached.\n"
           "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
           "        word=\"${COMP_WORDS[i]}\"\n"
           "        case \"$path/$word\" in\n";
    // One step down the tree for each subcommand. The tool's path is empty, so "/params" leads to
    // "params", and "params/check" then leads to "params check". Words that match no pattern, such
    // as options, leave the path as it is.
    for (const Node& n : nodes)
        for (const std::string& c : n.commands) out << "            \"" << n.path << "/" << c << "\") path=\"" << (n.path.empty() ? c : n.path + " " + c) << "\" ;;\n";
    out << "        esac\n"
           "    done\n"
           "    local commands=\"\" flags=\"\" valued=\"\"\n"
           "    case \"$path\" in\n";
    for (const Node& n : nodes)
        out << "        \"" << n.path << "\") commands=\"" << joined(n.commands) << "\" flags=\"" << joined(n.flags)
            << "\" valued=\"" << joined(n.valued) << "\" ;;\n";
    out << "    esac\n"
           "    # The value of an option: its choices, a folder or a file.\n"
           "    case \"$path/$prev\" in\n";
    // These rows return at once, because the loop after them would offer files for any option that
    // takes a value.
    for (const Node& n : nodes) {
        for (const auto& [option, choices] : n.choices)
            out << "        \"" << n.path << "/" << option << "\") COMPREPLY=($(compgen -W \"" << choices
                << "\" -- \"$cur\")); return ;;\n";
        for (const std::string& option : n.directories)
            out << "        \"" << n.path << "/" << option << "\") COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n";
    }
    // The order decides: the value of an option comes first, then option names after a dash, then
    // subcommands, and files only where a command has none. The -- before the current word keeps
    // compgen from reading a typed dash as its own option.
    out << "    esac\n"
           "    for word in $valued; do\n"
           "        if [ \"$prev\" = \"$word\" ]; then COMPREPLY=($(compgen -f -- \"$cur\")); return; fi\n"
           "    done\n"
           "    if [[ \"$cur\" == -* ]]; then\n"
           "        COMPREPLY=($(compgen -W \"$flags $valued\" -- \"$cur\"))\n"
           "    elif [ -n \"$commands\" ]; then\n"
           "        COMPREPLY=($(compgen -W \"$commands\" -- \"$cur\"))\n"
           "    else\n"
           "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
           "    fi\n"
           "}\n"
           "complete -o filenames -o bashdefault -F _plvraster plvraster\n";
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: plvraster-docs MANPAGE COMPLETION\n");
        return 2;
    }
    // The context is declared before the app because the options are bound to its members; it has
    // to outlive them.
    plvtool::Context context;
    const std::unique_ptr<CLI::App> app = plvtool::makeApp(context);
    std::vector<Node> nodes;
    collect(*app, "", nodes);
    std::ofstream man(argv[1]);
    writeManPage(man, nodes);
    std::ofstream completion(argv[2]);
    writeCompletion(completion, nodes);
    // Closing flushes what is still buffered, so a full disk shows in the state tested next. A
    // file that could not be opened is caught by the same test, since its stream has failed from
    // the start.
    man.close();
    completion.close();
    if (!man || !completion) {
        std::fprintf(stderr, "plvraster-docs: cannot write %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    return 0;
}
