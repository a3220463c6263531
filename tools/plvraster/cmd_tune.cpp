// plvraster tune [CARD] [options]: the tuning page, served until Ctrl-C.
#include <csignal>
#include <cstdio>
#include <thread>

#include <pthread.h>

#include "commands.h"
#include "data_files.h"
#include "errors.h"
#include "print_job.h"
#include "reporting.h"
#include "tune_server.h"

namespace plvtool {

namespace {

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
        bool fit = false;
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
    command->add_flag("--fit", state->fit, "Scale a card of another size to 1024 x 640, as print --fit does");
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
        const std::string shipped = dataFileOr("", "default.params", context.dataDir, context.argv0);
        const std::string card =
            state->card.empty() ? dataFileOr("", "sample-card.png", context.dataDir, context.argv0) : state->card;
        auto setup = makeTuneSetup(files, !state->params.empty(), shipped, card, state->overlay, state->fit);

        // Ctrl-C and termination are taken by one thread of ours, which
        // stops the server; every other thread (the server's pool is made
        // after this) leaves them to it.
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        sigaddset(&signals, SIGUSR1);  // our own wake-up when serving ends otherwise
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
        // A shell starts a background job with Ctrl-C ignored, and an
        // ignored signal never reaches sigwait: the server could then not
        // be stopped the documented way.
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);

        TuneServerOptions options;
        options.host = state->host;
        options.port = state->port;
        TuneServer server(setup, options);
        server.bind();
        std::thread watcher([&server, signals] {
            int received = 0;
            sigwait(&signals, &received);
            server.stop();
        });
        if (!isLoopback(state->host))
            std::fprintf(stderr, "plvraster tune: listening on %s: other machines can reach this page (the token "
                                 "is still needed)\n", state->host.c_str());
        std::printf("plvraster tune: %s\n  open %s\n  Ctrl-C stops the server.\n", card.c_str(), server.url().c_str());
        std::fflush(stdout);
        const bool served = server.serve();
        pthread_kill(watcher.native_handle(), SIGUSR1);
        watcher.join();
        pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
        if (!served) throw ToolError("the server stopped with an error");
        std::printf("plvraster tune: stopped\n");
    });
}

}  // namespace plvtool
