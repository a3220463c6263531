// The tuning page's HTTP server. It answers only requests that carry its
// access token and come for one of its own host names (so that a web page
// elsewhere cannot reach it by renaming its address, nor post to it from
// another site); everything a page may load arrives as bytes in the
// request, and everything it may name is an id the server handed out.
#ifndef PLVRASTER_TOOL_TUNE_SERVER_H
#define PLVRASTER_TOOL_TUNE_SERVER_H

#include <cstddef>
#include <memory>
#include <string>

#include "tune_session.h"

namespace plvtool {

struct TuneServerOptions {
    std::string host = "127.0.0.1";
    int port = 0;                                   // 0: any free port
    std::string token;                              // empty: a new random one
    std::size_t uploadLimit = 40u << 20;            // bytes of one upload
    std::size_t jsonLimit = 1u << 20;               // bytes of one JSON request
    std::size_t sessionLimit = 4;                   // open pages with an engine each
};

// 32 random bytes from the system's CSPRNG, as hex.
std::string randomToken(std::size_t bytes = 32);

class TuneServer {
public:
    TuneServer(std::shared_ptr<const TuneSetup> setup, TuneServerOptions options);
    ~TuneServer();
    TuneServer(const TuneServer&) = delete;
    TuneServer& operator=(const TuneServer&) = delete;

    // Binds the socket; returns the port. Throws ToolError.
    int bind();
    // Serves until stop(); returns false when serving failed.
    bool serve();
    // May be called from any thread.
    void stop();

    const std::string& token() const;
    std::string url() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace plvtool

#endif  // PLVRASTER_TOOL_TUNE_SERVER_H
