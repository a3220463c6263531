// plvraster tune [CARD] [options]: the tuning page, served until Ctrl-C.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "commands.h"
#include "data_files.h"
#include "errors.h"
#include "lut_check.h"
#include "print_job.h"
#include "reporting.h"
#include "tune_server.h"

namespace plvtool {

namespace {

int stopPipeEnds[2] = {-1, -1};

void onStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(stopPipeEnds[1], &byte, 1);
}

// SIGINT and SIGTERM for as long as it lives. A shell starts a background
// job with Ctrl-C ignored; the server is still stopped by it, as it says.
class StopPipe {
public:
    StopPipe()
    {
        if (::pipe2(stopPipeEnds, O_CLOEXEC) != 0) throw ToolError("cannot set up the stop signal");
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &oldInt_);
        sigaction(SIGTERM, &action, &oldTerm_);
    }
    ~StopPipe()
    {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
        ::close(stopPipeEnds[0]);
        ::close(stopPipeEnds[1]);
        stopPipeEnds[0] = stopPipeEnds[1] = -1;
    }
    // Until a signal came or wake() was called.
    void wait()
    {
        char byte = 0;
        while (::read(stopPipeEnds[0], &byte, 1) < 0 && errno == EINTR) {
        }
    }
    void wake() { onStopSignal(0); }

private:
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};

bool isLoopback(const std::string& host)
{
    return host == "127.0.0.1" || host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

}  // namespace

void addTuneCommand(CLI::App& app, Context& context)
{
    struct State {
        std::string card;
        std::string overlay;
        std::string params, colorLut, blackLut;
        CardInputOptions input;
        bool force = false;
        int port = 0;
        std::string host = "127.0.0.1";
    };
    auto state = std::make_shared<State>();
    CLI::App* command = app.add_subcommand(
        "tune", "Serve a local page that shows what the printer will print and tunes it live (Ctrl-C stops it)");
    setExamples(*command, "plvraster tune", "plvraster tune my-card.png --params my.params --port 8080");
    command->add_option("CARD", state->card, "Card image (default: the shipped sample card)");
    command->add_option("--overlay", state->overlay, "Overlay image (dark = overlay), 1024 x 640");
    command->add_option("--params", state->params,
                        "Process parameter file to tune and save to (default: the shipped default.params, "
                        "which is overwritten only when the page is told to)");
    command->add_option("--color-lut", state->colorLut, "Colour lookup file (default: the shipped color.lut)");
    command->add_option("--black-lut", state->blackLut, "Black lookup file (default: the shipped black.lut)");
    command->add_flag("--force", state->force,
                      "Start even with a lookup file that fails its checks (too few lines, a colour file as the black "
                      "file)");
    addInputOptions(*command, state->input, true);
    command->add_option("--port", state->port, "Port to listen on (default: a free one)")
        ->check(CLI::Range(0, 65535));
    command->add_option("--host", state->host,
                        "Address to listen on (default 127.0.0.1: this machine only)")
        ->capture_default_str();
    command->callback([state, &context] {
        PrintOptions named;
        named.params = state->params;
        named.colorLut = state->colorLut;
        named.blackLut = state->blackLut;
        const EngineFiles files = resolveFiles(named, context);
        for (const std::string& warning : vetLookupFiles(files.colorLut, files.blackLut, state->force, context))
            std::fprintf(stderr, "plvraster tune: %s\n", warning.c_str());
        const std::string shipped = dataFileOr("", "default.params", context.dataDir, context.argv0);
        const std::string card =
            state->card.empty() ? dataFileOr("", "sample-card.png", context.dataDir, context.argv0) : state->card;
        auto setup = makeTuneSetup(files, !state->params.empty(), shipped, card, state->overlay, state->input);

        // Ctrl-C and termination only wake a thread of ours, which stops
        // the server: the handler writes a byte to a pipe (all a handler may
        // safely do), whichever thread the signal lands on.
        StopPipe stopPipe;
#if defined(__GLIBC__)
        // Every card runs its pictures on short-lived threads, and each new
        // thread may take a malloc arena of its own that keeps the card's
        // pictures after they are freed (the tool keeps freed memory for
        // speed): the server's memory would creep up to one card per arena.
        // A few shared arenas hold it at the peak of a few cards.
        mallopt(M_ARENA_MAX, 2);
#endif
        TuneServerOptions options;
        options.host = state->host;
        options.port = state->port;
        TuneServer server(setup, options);
        server.bind();
        std::thread watcher([&server, &stopPipe] {
            stopPipe.wait();
            server.stop();
        });
        if (!isLoopback(state->host))
            std::fprintf(stderr, "plvraster: warning: tune: listening on %s: other machines can reach this page "
                                 "(the token is still needed)\n", shown(state->host).c_str());
        std::printf("plvraster tune: %s\n  open %s\n  Ctrl-C stops the server.\n", card.c_str(), server.url().c_str());
        std::fflush(stdout);
        const bool served = server.serve();
        stopPipe.wake();
        watcher.join();
        if (!served) throw ToolError("the server stopped with an error");
        std::printf("plvraster tune: stopped\n");
    });
}

}  // namespace plvtool
