// plvraster batch INPUTS... --out DIR [--jobs N]: many cards in parallel,
// one engine per worker thread.
#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#ifdef _WIN32
#include <io.h>
// The calls have different names on the two platforms; the macros give the terminal test in the
// batch command one spelling.
#define plv_isatty _isatty
#define plv_fileno _fileno
#else
#include <unistd.h>
#define plv_isatty isatty
#define plv_fileno fileno
#endif

#include "batch_inputs.h"
#include "commands.h"
#include "errors.h"
#include "json_document.h"
#include "output_file.h"
#include "output_set.h"
#include "card_input.h"
#include "print_job.h"
#include "reporting.h"
#include "stop_signals.h"

namespace plvtool {

namespace fs = std::filesystem;

namespace {

// One output folder per card, named after the card's file (see
// cardFolderName). Names are compared without case (the folder may be on
// a system that ignores it); a taken one gets -2, -3, ... until it is free.
std::vector<std::string> outputNames(const std::vector<std::string>& inputs)
{
    // Runs parallel to inputs: names[i] is the folder of inputs[i], and both the workers and the
    // report rely on that shared index.
    std::vector<std::string> names;
    // The batch's own files share the folder.
    std::set<std::string> taken = {"batch-report.json", "batch-report.csv"};
    // The cast to unsigned char matters: std::tolower is undefined for negative values, which
    // bytes outside ASCII have where char is signed.
    auto folded = [](std::string name) {
        for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
        return name;
    };
    for (const std::string& input : inputs) {
        const std::string stem = cardFolderName(input);
        std::string name = stem;
        // Each try is built from the stem, not from the name before it. The stems card, Card, card
        // come out as card, Card-2, card-3: a name keeps its own case and only the comparison is
        // folded.
        for (int n = 2; taken.count(folded(name)); ++n) name = stem + "-" + std::to_string(n);
        // A name made with a suffix is reserved as well, so a later card whose own stem is card-2
        // becomes card-2-2 and not a second user of the same folder.
        taken.insert(folded(name));
        names.push_back(name);
    }
    return names;
}

// What became of one card, for the batch report.
struct CardOutcome {
    // The text doubles as the key of the report's totals, so a new status has to be added to the
    // list in writeBatchReport too. The initial value stays on cards that no worker took before a
    // stop.
    std::string status = "not started";  // made, skipped, failed, stopped, not started
    std::string error;
    // Stays 0 when the pages could not be counted or the card was never taken; after a failed page
    // it is lowered to the pages before that one.
    int pages = 0;  // of the input (a document gives one card, of one of its pages)
    // Summed over the pages of the card that were printed in this run; skipped pages add nothing.
    CardTimings seconds;
};

// Quotes a field only if it holds a comma, a quote or a line break, and doubles the quotes inside:
// a"b becomes "a""b", while plain text passes unchanged.
std::string csvField(const std::string& text)
{
    if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// batch-report.json and batch-report.csv in `out`: every card, where its
// files went, and what became of it.
void writeBatchReport(const std::string& out, const std::vector<std::string>& inputs,
                      const std::vector<std::string>& names, const std::vector<CardOutcome>& outcomes,
                      const RunSetup& setup, double seconds)
{
    using nlohmann::json;
    json cards = json::array();
    std::string csv = "card,output,pages,status,error,read_s,engine_s,previews_s,write_s,total_s\n";
    std::map<std::string, int> counts;
    // inputs, names and outcomes must have the same length, since one index reads all three. The
    // outcomes are read without a lock, so the workers must have been joined.
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const CardOutcome& o = outcomes[i];
        const std::string folder = (fs::path(out) / names[i]).string();
        ++counts[o.status];
        // An empty error is written as null, so a reader of the JSON can tell "no error" without
        // comparing text.
        cards.push_back({{"card", inputs[i]},
                         {"output", folder},
                         {"pages", o.pages},
                         {"status", o.status},
                         {"error", o.error.empty() ? json(nullptr) : json(o.error)},
                         {"seconds",
                          {{"read", o.seconds.read},
                           {"engine", o.seconds.engine},
                           {"previews", o.seconds.previews},
                           {"write", o.seconds.write},
                           {"total", o.seconds.total}}}});
        // Fixed room for five numbers and four commas; snprintf is given the size and cuts the
        // text short before it would run over the end.
        char times[160];
        std::snprintf(times, sizeof times, "%.4f,%.4f,%.4f,%.4f,%.4f", o.seconds.read, o.seconds.engine,
                      o.seconds.previews, o.seconds.write, o.seconds.total);
        csv += csvField(inputs[i]) + "," + csvField(folder) + "," + std::to_string(o.pages) + "," + o.status + "," +
               csvField(o.error) + "," + times + "\n";
    }
    // These are the seconds of the whole run by the clock. The cards' own seconds overlap between
    // workers, so their sum can be larger.
    json totals = {{"cards", inputs.size()}, {"seconds", seconds}};
    // A fixed list, so that each of these statuses appears even if no card has it: operator[] on
    // the map gives 0 for a missing key.
    for (const char* status : {"made", "skipped", "failed", "stopped", "not started"})
        totals[status] = counts[status];
    const json report = {{"tool", "plvraster"}, {"out", out}, {"settings", runSettings(setup)},
                         {"totals", totals}, {"cards", cards}};
    // Card names are file names, which need not be UTF-8.
    writeTextAtomic((fs::path(out) / "batch-report.json").string(), jsonDocument(report));
    writeTextAtomic((fs::path(out) / "batch-report.csv").string(), csv);
}

// Shared by all workers. They call only cardDone, which locks; finish and failures take no lock
// and are for the main thread once the workers are joined.
class Progress {
public:
    // `terminal`: draw the bar on standard error; `lines`: else one line
    // per card on standard output.
    Progress(std::size_t total, bool terminal, bool lines) : total_(total), terminal_(terminal), lines_(lines) {}

    void cardDone(const std::string& input, const std::string& outDir, const std::string& error,
                  bool skipped = false)
    {
        // One lock covers both the counters and the printing, so lines of two workers do not mix
        // and the [n/total] numbers appear in order.
        std::lock_guard<std::mutex> lock(mutex_);
        ++done_;
        // A non-empty error is what makes a card a failure here. It is printed whatever the two
        // display flags say, so a quiet run still shows it.
        if (!error.empty()) {
            ++failures_;
            // Back to the start of the line and clear it, or the message would be written over the
            // remains of the bar. The bar is drawn again below, because an error forces a redraw.
            if (terminal_) std::fputs("\r\033[K", stderr);
            std::fprintf(stderr, "plvraster: %s\n", shown(error).c_str());
        } else if (!terminal_ && lines_) {
            std::printf("[%zu/%zu] %s -> %s%s\n", done_, total_, shown(input).c_str(), shown(outDir).c_str(),
                        skipped ? " (already made)" : "");
            // Standard output to a pipe or file is usually buffered in blocks; without the flush a
            // reader would see the lines late and in bursts.
            std::fflush(stdout);
        }
        // The bar at a few frames a second: a fast batch must not spend its
        // time, or its workers' turns at the lock, on the terminal.
        if (terminal_) {
            const auto now = std::chrono::steady_clock::now();
            // An error and the last card are drawn without waiting for the frame time; otherwise
            // the failed count could lag and the finished bar could stop short of full.
            if (!error.empty() || done_ == total_ || now - lastDrawn_ >= kFrame) {
                drawBar();
                lastDrawn_ = now;
            }
        }
    }

    void finish()
    {
        // The bar is redrawn in place and never ends its line, so what is printed next would land
        // on it without this newline.
        if (terminal_) std::fputs("\n", stderr);
    }
    std::size_t failures() const { return failures_; }

private:
    void drawBar()
    {
        constexpr int kWidth = 40;
        // Multiplies before dividing, as integer division of done by total would give 0 until the
        // end: 3 of 8 cards fill 3 * 40 / 8 = 15 marks. An empty batch shows a full bar and avoids
        // dividing by zero.
        const int filled = total_ ? int(done_ * kWidth / total_) : kWidth;
        std::string bar(std::size_t(filled), '#');
        bar.append(std::size_t(kWidth - filled), '-');
        std::fprintf(stderr, "\r[%s] %zu/%zu cards, %zu failed", bar.c_str(), done_, total_, failures_);
        std::fflush(stderr);
    }

    static constexpr std::chrono::milliseconds kFrame{100};

    // Guards done_, failures_ and lastDrawn_. The total and the two flags do not change after
    // construction.
    std::mutex mutex_;
    std::chrono::steady_clock::time_point lastDrawn_{};
    std::size_t total_;
    std::size_t done_ = 0;
    std::size_t failures_ = 0;
    bool terminal_;
    bool lines_;
};

}  // namespace

void addBatchCommand(CLI::App& app, Context& context)
{
    // Filled by the option parser and read by the callback, which runs only after this function
    // has returned; hence the shared pointer, which the callback captures by value. The context is
    // captured by reference and must outlive the parse.
    struct State {
        std::vector<std::string> inputs;
        std::string out;
        // 0 means "not given". The range check on --jobs refuses a 0 from the user, so the two
        // cannot be confused.
        unsigned jobs = 0;
        bool resume = false;
        bool sha256 = false;
        PrintOptions options;
    };
    auto state = std::make_shared<State>();
    CLI::App* command = app.add_subcommand("batch", "Print many cards in parallel, one engine per worker");
    command->add_option("INPUTS", state->inputs,
                        "Card images, folders of them (their image, PDF and SVG files) and @FILE lists (one name a line)")
        ->required();
    command->add_option("--out", state->out,
                        "Output directory; each card gets DIR/<card name>/, and DIR/batch-report.json and "
                        "batch-report.csv list them")
        ->required();
    command->add_option("--jobs,-j", state->jobs,
                        "Worker threads (default: the number of processors the run may use)")
        ->check(CLI::Range(1u, 256u));
    command->add_flag("--resume", state->resume,
                      "Skip the cards whose folder already holds them, made from the same file with the same "
                      "settings (to finish a batch that was stopped)");
    command->add_flag("--sha256", state->sha256,
                      "Give each panel its SHA-256 in the manifests, as print does, in place of the XXH3-128 "
                      "(which xxh128sum checks) that takes a tenth of the time");
    addPrintOptions(*command, state->options);
    addOutputOptions(*command, context);
    setExamples(*command, "plvraster batch cards/ --out out/cards --jobs 8",
                "plvraster batch @todays-cards.txt extra.png --out out/run --no-preview --json");
    command->callback([state, command, &context] {
        // The expanded list replaces what was typed. Names, outcomes and the report are all
        // indexed by it, so it must not change after this.
        state->inputs = expandBatchInputs(state->inputs);
        // Has to be set before prepareRun takes the options, since the workers print with the
        // setup that comes out of it.
        state->options.panelDigest = state->sha256 ? PanelDigest::kSha256 : PanelDigest::kXxh3;
        // What every card shares is checked once, with one message, before
        // any worker starts.
        const RunSetup setup = prepareRun(*command, state->options, context);
        for (const std::string& warning : setup.warnings) warn(context, warning);
        { CardEngine check(setup.files); }
        // Comes after the setup and the trial engine, so an exception from either ends the run
        // before this folder is made.
        makeDirectories(state->out);
        const std::vector<std::string> names = outputNames(state->inputs);
        // Never more workers than cards: --jobs 8 with 3 cards starts 3 threads.
        const std::size_t jobs = std::min<std::size_t>(
            state->jobs ? state->jobs : std::size_t(usableProcessors()), state->inputs.size());
        note(context, std::to_string(jobs) + (jobs == 1 ? " worker" : " workers") +
                          ", each a card at a time on one engine thread");
        const Output& output = context.output;
        // The bar goes to standard error and needs a terminal there. Lines per card go to standard
        // output, so --json turns them off to leave that stream to the JSON.
        Progress progress(state->inputs.size(), !output.quiet && plv_isatty(plv_fileno(stderr)) != 0,
                          !output.quiet && !output.json);
        // Sized once, before the threads start, and not resized: each worker writes only the
        // element of the card it took, so no lock is needed.
        std::vector<CardOutcome> outcomes(state->inputs.size());
        // Done before the first worker starts, so that a stop asked for early is already seen by
        // the test in the workers' loop.
        catchStopSignals();
        // The queue of the batch: fetch_add gives each index to exactly one worker. It runs past
        // the number of cards at the end, which is simply how a worker learns that nothing is
        // left.
        std::atomic<std::size_t> next{0};
        const auto start = std::chrono::steady_clock::now();
        auto worker = [&] {
            // Made at the first page this worker really has to print and then kept for its later
            // cards. A worker whose cards are all skipped never builds one.
            std::unique_ptr<CardEngine> engine;
            // No new card after a stop was asked for.
            for (std::size_t i; !stopSignal() && (i = next.fetch_add(1)) < state->inputs.size();) {
                const std::string& input = state->inputs[i];
                const std::string outDir = (fs::path(state->out) / names[i]).string();
                CardOutcome& outcome = outcomes[i];
                // A document is a card per page, each in a folder of its own
                // below the card's (page-1, page-2, ...).
                int pages = 1;
                // Counting has a try of its own, so an unreadable input fails just this card and
                // the worker goes on with the next.
                try {
                    pages = countPages(input, setup.options.input);
                } catch (const std::exception& e) {
                    outcome.status = "failed";
                    outcome.error = e.what();
                    progress.cardDone(input, outDir, outcome.error);
                    continue;
                }
                outcome.pages = pages;

                // allSkipped turns false at the first page that is not skipped, so a three-page
                // document with two pages already there counts as made, not skipped.
                bool stopped = false, allSkipped = true;
                // The first failed page ends the document; its later pages are not tried, and
                // pages already written are left in place.
                for (int page = 1; page <= pages && !stopped && outcome.error.empty(); ++page) {
                    RunSetup pageSetup;
                    // The setup is shared with the other workers and must not be changed, so a
                    // page of a longer document gets a copy with its own page number. A one-page
                    // card uses the shared setup and writes straight into its folder.
                    const RunSetup* use = &setup;
                    std::string pageDir = outDir;
                    if (pages > 1) {
                        pageSetup = setup;
                        pageSetup.options.input.page = page;
                        use = &pageSetup;
                        pageDir = (fs::path(outDir) / ("page-" + std::to_string(page))).string();
                    }
                    if (state->resume && alreadyPrinted(input, pageDir, *use)) continue;
                    allSkipped = false;
                    try {
                        // Inside the try on purpose: if the engine cannot be built, the card is
                        // marked failed. An exception leaving a thread's function would end the
                        // whole program.
                        if (!engine) engine = std::make_unique<CardEngine>(setup.files);
                        const CardTimings t = printCard(*engine, input, pageDir, *use).seconds;
                        outcome.seconds.read += t.read;
                        outcome.seconds.engine += t.engine;
                        outcome.seconds.previews += t.previews;
                        outcome.seconds.write += t.write;
                        outcome.seconds.total += t.total;
                        // Provisional while pages remain: a later page can still turn it into
                        // failed or stopped.
                        outcome.status = "made";
                    } catch (const Stopped&) {
                        // A stop is not a failure: the error stays empty, so the card does not add
                        // to the failed count.
                        outcome.status = "stopped";
                        stopped = true;
                    } catch (const std::exception& e) {
                        outcome.status = "failed";
                        outcome.error = pages > 1 ? "page " + std::to_string(page) + ": " + e.what() : e.what();
                        // If page 3 of 5 fails this becomes 2. With --resume, pages skipped
                        // because they were already there are included.
                        outcome.pages = page - 1;  // the pages made
                    }
                }
                // A stopped card is not reported to the progress, so it counts as neither done nor
                // failed there; the loop's own test then decides whether the worker ends.
                if (stopped) continue;
                if (allSkipped) {
                    outcome.status = "skipped";
                    progress.cardDone(input, outDir, "", true);
                    continue;
                }
                progress.cardDone(input, outDir, outcome.error);
            }
        };
        std::vector<std::thread> threads;
        // Each thread gets a copy of the lambda, but its captures are references, so all threads
        // share the same counter, outcomes and progress.
        for (std::size_t t = 0; t < jobs; ++t) threads.emplace_back(worker);
        // Everything below reads the outcomes and the failure count without a lock, which is sound
        // only after all threads have ended.
        for (std::thread& t : threads) t.join();
        progress.finish();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Written after a stop too, so the cards that were never started are listed with that
        // status.
        writeBatchReport(state->out, state->inputs, names, outcomes, setup, seconds);
        const std::size_t cards = state->inputs.size();
        std::size_t made = 0, skipped = 0;
        for (const CardOutcome& o : outcomes) {
            made += o.status == "made";
            skipped += o.status == "skipped";
        }
        // Asked once more after the join, so a stop that arrives while the last cards finish also
        // ends here, possibly with nothing left unmade.
        if (stopSignal()) {
            // Holds both the cards stopped midway and those never started: of 10 cards with 4
            // made, 1 skipped and 2 failed, 3 are left.
            const std::size_t notMade = cards - made - skipped - progress.failures();
            if (output.json)
                printJson({{"stopped_by", stopSignalName()}, {"cards", cards}, {"made", made}, {"skipped", skipped},
                           {"failures", progress.failures()}, {"not_made", notMade}, {"out", state->out},
                           {"report", (fs::path(state->out) / "batch-report.json").string()}});
            else
                std::printf("stopped by %s: %zu of %zu cards made, %zu already made, %zu failed, %zu not made; "
                            "batch-report.json lists them (--resume makes the rest)\n",
                            stopSignalName(), made, cards, skipped, progress.failures(), notMade);
            // Set in place of the plain failure code: the return below means that a stopped run
            // with failed cards still reports the stop.
            context.exitCode = stoppedExitCode();
            return;
        }
        // Only cards made in this run count, so skipped ones do not inflate the speed. The test
        // avoids dividing by zero.
        const double rate = seconds > 0 ? double(made) / seconds : 0.0;
        if (output.json) {
            printJson({{"cards", cards}, {"made", made}, {"skipped", skipped}, {"failures", progress.failures()},
                       {"cards_per_second", rate}, {"workers", jobs}, {"out", state->out},
                       {"report", (fs::path(state->out) / "batch-report.json").string()}});
        } else if (!output.quiet) {
            std::printf("cards: %zu, failures: %zu, %.2f cards per second (%zu workers)\n", cards,
                        progress.failures(), rate, jobs);
            if (skipped) std::printf("already made (skipped): %zu\n", skipped);
        }
        // Failed cards do not end the batch early; they show in the exit code once everything has
        // been tried and the report is written.
        if (progress.failures()) context.exitCode = 1;
    });
}

}  // namespace plvtool
