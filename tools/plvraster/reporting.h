// How the commands speak: messages on standard error, each starting with
// "plvraster:", the summary on standard output (as one JSON object with
// --json), less with --quiet and more with --verbose.
#ifndef PLVRASTER_TOOL_REPORTING_H
#define PLVRASTER_TOOL_REPORTING_H

#include <string>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "findings.h"

namespace plvtool {

struct Context;

// -q/--quiet, -v/--verbose and --json on a command that prints a summary.
void addOutputOptions(CLI::App& command, Context& context);

// The end of a command's --help: two examples, one line each.
void setExamples(CLI::App& command, const std::string& first, const std::string& second);

// "plvraster: warning: TEXT" on standard error, unless --quiet.
void warn(const Context& context, const std::string& text);
// "plvraster: TEXT" on standard error, with --verbose only.
void note(const Context& context, const std::string& text);

// Every finding of a checked file on standard error: errors always,
// warnings unless --quiet, notes with --verbose or when `notesToo`.
void reportFindings(const Context& context, const std::string& path, const Findings& findings,
                    bool notesToo = false);

// The summary as one line of JSON on standard output.
void printJson(const nlohmann::json& summary);

// Text for standard output unless --quiet or --json.
void printSummary(const Context& context, const std::string& text);

}  // namespace plvtool

#endif  // PLVRASTER_TOOL_REPORTING_H
