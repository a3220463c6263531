/*
 * Sends messages to stderr and summaries to stdout, so redirected output holds no warnings. The
 * flags that addOutputOptions binds to the context are read at each call, so parsing has to come
 * first.
 */
#include "reporting.h"

#include <cstdio>

#include "commands.h"
#include "json_document.h"
#include "text_shown.h"

namespace plvtool {

void addOutputOptions(CLI::App& command, Context& context)
{
    // CLI11 keeps references to these fields and fills them while parsing, so the context must
    // outlive the parse.
    CLI::Option* quiet =
        command.add_flag("-q,--quiet", context.output.quiet, "Print nothing but errors");
    CLI::Option* verbose =
        command.add_flag("-v,--verbose", context.output.verbose, "Say more: notes, the files used");
    // CLI11 then refuses a command line that gives both flags.
    quiet->excludes(verbose);
    command.add_flag("--json", context.output.json, "Print the summary as one JSON object on stdout, for scripts");
}

void setExamples(CLI::App& command, const std::string& first, const std::string& second)
{
    command.footer("Examples:\n  " + first + "\n  " + second);
}

void warn(const Context& context, const std::string& text)
{
    if (!context.output.quiet) std::fprintf(stderr, "plvraster: warning: %s\n", shown(text).c_str());
}

void note(const Context& context, const std::string& text)
{
    if (context.output.verbose) std::fprintf(stderr, "plvraster: %s\n", shown(text).c_str());
}

void reportFindings(const Context& context, const std::string& path, const Findings& findings, bool notesToo)
{
    for (const Finding& f : findings.items) {
        // With notesToo a note is treated like a warning, so quiet still hides it; an error
        // ignores the flags.
        const bool show = f.severity == Severity::kError ||
                          (f.severity == Severity::kWarning && !context.output.quiet) ||
                          (f.severity == Severity::kNote && (context.output.verbose || (notesToo && !context.output.quiet)));
        if (show) std::fprintf(stderr, "plvraster: %s\n", formatFinding(path, f).c_str());
    }
}

// Checks no flag itself: the caller decides when JSON is wanted, while printSummary stays silent
// under --json so the two don't mix on stdout.
void printJson(const nlohmann::json& summary) { std::fputs(jsonDocument(summary, -1).c_str(), stdout); }

void printSummary(const Context& context, const std::string& text)
{
    if (context.output.quiet || context.output.json) return;
    // Line by line, so that a name with a control byte cannot act on the
    // terminal while the line ends stay line ends.
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::fputs(shown(text.substr(start, end - start)).c_str(), stdout);
        // A line end is written only where the text had one: "a\nb" finishes without one, and
        // "a\n" gains no extra blank line.
        if (end < text.size()) std::fputc('\n', stdout);
        start = end + 1;
    }
}

}  // namespace plvtool
