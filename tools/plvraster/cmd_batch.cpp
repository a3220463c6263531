// plvraster batch INPUTS... --out DIR [--jobs N]: many cards in parallel,
// one engine per worker thread.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <io.h>
#define plv_isatty _isatty
#define plv_fileno _fileno
#else
#include <unistd.h>
#define plv_isatty isatty
#define plv_fileno fileno
#endif

#include "commands.h"
#include "errors.h"
#include "output_file.h"
#include "print_job.h"

namespace plvtool {

namespace fs = std::filesystem;

namespace {

// One output directory per card, named after the card; names that repeat
// get -2, -3, ...
std::vector<std::string> outputNames(const std::vector<std::string>& inputs)
{
    std::vector<std::string> names;
    std::map<std::string, int> seen;
    for (const std::string& input : inputs) {
        std::string stem = fs::path(input).stem().string();
        // A path ending in a separator has no stem, and an empty name would put the card's files
        // straight into the output directory.
        if (stem.empty()) stem = "card";
        const int n = ++seen[stem];
        // The count is kept per stem: a/x.png, b/x.png and c/y.png give x, x-2 and y.
        names.push_back(n == 1 ? stem : stem + "-" + std::to_string(n));
    }
    return names;
}

// Counts finished cards for the workers and reports them in one of two ways: a bar redrawn in
// place on a terminal, or one line per successful card on stdout otherwise. Errors go to stderr in
// both.
class Progress {
public:
    Progress(std::size_t total, bool terminal) : total_(total), terminal_(terminal) {}

    void cardDone(const std::string& input, const std::string& outDir, const std::string& error)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++done_;
        if (!error.empty()) {
            ++failures_;
            // Returns to the line start and erases the bar, so the error does not print over its
            // remains; the bar is redrawn below.
            if (terminal_) std::fputs("\r\033[K", stderr);
            std::fprintf(stderr, "plvraster: %s\n", error.c_str());
        } else if (!terminal_) {
            std::printf("[%zu/%zu] %s -> %s\n", done_, total_, input.c_str(), outDir.c_str());
            std::fflush(stdout);
        }
        // The bar at a few frames a second: a fast batch must not spend its
        // time, or its workers' turns at the lock, on the terminal.
        if (terminal_) {
            const auto now = std::chrono::steady_clock::now();
            // An error forces a redraw because the bar was just erased, and the last card does so
            // that the final count is shown even within the frame time.
            if (!error.empty() || done_ == total_ || now - lastDrawn_ >= kFrame) {
                drawBar();
                lastDrawn_ = now;
            }
        }
    }

    void finish()
    {
        // The bar leaves the cursor on its own line, so later output needs a line break first.
        if (terminal_) std::fputs("\n", stderr);
    }
    // Takes no lock, so call it only once the workers have been joined.
    std::size_t failures() const { return failures_; }

private:
    void drawBar()
    {
        constexpr int kWidth = 40;
        // Integer division rounds down, so the bar is full only when all cards are done: 3 of 8
        // gives 3 * 40 / 8 = 15 marks. A total of zero draws a full bar instead of dividing by it.
        const int filled = total_ ? int(done_ * kWidth / total_) : kWidth;
        std::string bar(std::size_t(filled), '#');
        bar.append(std::size_t(kWidth - filled), '-');
        std::fprintf(stderr, "\r[%s] %zu/%zu cards, %zu failed", bar.c_str(), done_, total_, failures_);
        std::fflush(stderr);
    }

    static constexpr std::chrono::milliseconds kFrame{100};

    // Guards the counters and lastDrawn_, and keeps the output of two workers from mixing.
    std::mutex mutex_;
    std::chrono::steady_clock::time_point lastDrawn_{};
    std::size_t total_;
    std::size_t done_ = 0;
    std::size_t failures_ = 0;
    bool terminal_;
};

}  // namespace

void addBatchCommand(CLI::App& app, Context& context)
{
    struct State {
        std::vector<std::string> inputs;
        std::string out;
        unsigned jobs = 0;
        PrintOptions options;
    };
    // The parser writes into these fields and the callback reads them after this function has
    // returned, so the callback shares ownership of the state.
    auto state = std::make_shared<State>();
    CLI::App* command = app.add_subcommand("batch", "Print many cards in parallel, one engine per worker");
    command->add_option("INPUTS", state->inputs, "Card images")->required();
    command->add_option("--out", state->out, "Output directory; each card gets DIR/<card name>/")->required();
    command->add_option("--jobs,-j", state->jobs, "Worker threads (default: the number of processors)")
        ->check(CLI::Range(1u, 256u));
    addPrintOptions(*command, state->options);
    command->callback([state, &context] {
        const EngineFiles files = resolveFiles(state->options, context);
        // Check the shared files once, with a clear message, before any worker starts.
        { CardEngine check(files); }
        makeDirectories(state->out);
        const std::vector<std::string> names = outputNames(state->inputs);
        // hardware_concurrency may return 0 when the number is unknown.
        const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
        // There is no use for more workers than cards: 3 cards on 8 processors start 3 workers.
        const std::size_t jobs =
            std::min<std::size_t>(state->jobs ? state->jobs : hardware, state->inputs.size());
        // Tests stderr, not stdout, because that is where the bar is drawn.
        Progress progress(state->inputs.size(), plv_isatty(plv_fileno(stderr)) != 0);
        std::atomic<std::size_t> next{0};
        const auto start = std::chrono::steady_clock::now();
        // Workers share one counter: fetch_add hands each index to a single worker, and one that
        // draws an index past the end stops. A slow card therefore holds up only its own worker.
        // The locals captured by reference stay alive because the threads are joined below.
        auto worker = [&] {
            std::unique_ptr<CardEngine> engine;
            for (std::size_t i; (i = next.fetch_add(1)) < state->inputs.size();) {
                const std::string& input = state->inputs[i];
                const std::string outDir = (fs::path(state->out) / names[i]).string();
                std::string error;
                try {
                    // Made inside the try, on the worker's first card. If setup throws, that card
                    // is reported as failed and the next one tries again; an exception leaving the
                    // thread function would end the whole process.
                    if (!engine) engine = std::make_unique<CardEngine>(files);
                    printCard(*engine, input, outDir, state->options, files);
                } catch (const std::exception& e) {
                    error = e.what();
                }
                progress.cardDone(input, outDir, error);
            }
        };
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < jobs; ++t) threads.emplace_back(worker);
        for (std::thread& t : threads) t.join();
        progress.finish();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::size_t cards = state->inputs.size();
        // The rate counts successful cards only: 10 cards with 2 failures in 4 seconds print 2.00.
        std::printf("cards: %zu, failures: %zu, %.2f cards per second (%zu workers)\n", cards, progress.failures(),
                    seconds > 0 ? double(cards - progress.failures()) / seconds : 0.0, jobs);
        // One failed card is enough to set this, though the remaining cards were still processed.
        if (progress.failures()) context.exitCode = 1;
    });
}

}  // namespace plvtool
