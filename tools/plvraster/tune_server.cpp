/*
 * Serves the tuning page, its assets and a small JSON and binary interface over plain HTTP. A
 * request first passes refuse(); its route then finds the page's session by id, takes that
 * session's mutex and lets the session do the work. Handlers wrapped in guarded() report failure
 * by throwing, and the exception's type decides the status. The session list has its own lock,
 * released before a session's mutex is taken, so a long render does not hold up lookups for other
 * pages. bind() must come before serve(), because the Host check and url() use the port it stores.
 */
#include "tune_server.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <list>
#include <map>
#include <regex>

#include "errors.h"
#include "tune_assets.h"

namespace plvtool {

using nlohmann::json;

// Each byte becomes two hex digits, high half first (0x3f gives "3f"), so the result is twice as
// long as `bytes` and can stand in a URL without escaping.
std::string randomToken(std::size_t bytes)
{
    std::vector<unsigned char> raw(bytes);
    if (RAND_bytes(raw.data(), int(raw.size())) != 1) throw ToolError("the system gave no random bytes for the access token");
    static const char* const hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : raw) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

namespace {

// `field` names the input the message is about, and is left out of the answer when empty.
void sendError(httplib::Response& res, int status, const std::string& message, const std::string& field = "")
{
    json body = {{"error", message}};
    if (!field.empty()) body["field"] = field;
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void sendJson(httplib::Response& res, const json& body) { res.set_content(body.dump(), "application/json"); }

// CRYPTO_memcmp takes the same time wherever the first difference lies, so timing does not tell
// how much of a guess was right. The sizes are compared first because it reads token.size() bytes
// from both sides.
bool sameSecret(const std::string& given, const std::string& token)
{
    return given.size() == token.size() && CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

// A host name that is an address written out (IPv4 digits and dots, or a
// bracketed IPv6 address): such a Host header cannot come from a renamed
// DNS entry, which is what a rebinding page relies on.
bool isAddressLiteral(const std::string& host)
{
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        return std::all_of(host.begin() + 1, host.end() - 1,
                           [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; });
    // all_of is true for an empty range, so the empty name has to be ruled out separately; the
    // size test above does the same for "[]".
    return !host.empty() &&
           std::all_of(host.begin(), host.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; });
}

std::string lowered(std::string s)
{
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The request's JSON body as an object with exactly `keys`.
json requestObject(const httplib::Request& req, std::size_t limit, const std::vector<std::string>& keys)
{
    // The size is tested before parsing, so an oversized body costs no parse. This limit is
    // separate from the server's payload limit, which has to leave room for uploads.
    if (req.body.size() > limit) throw RequestRefused(413, "the request is larger than " + std::to_string(limit) + " bytes");
    const std::string type = lowered(req.get_header_value("Content-Type"));
    // Only the start is compared, so a charset parameter after the type is accepted. An HTML form
    // cannot send this type, and a script on another site needs a CORS preflight to do so.
    if (type.rfind("application/json", 0) != 0) throw RequestRefused(415, "the request must be application/json");
    json body;
    try {
        body = json::parse(req.body);
    } catch (const json::exception& e) {
        throw RequestRefused(400, std::string("malformed JSON: ") + e.what());
    }
    if (!body.is_object()) throw RequestRefused(400, "the request must be a JSON object");
    // Only unknown keys are refused here. A missing key passes, and each handler tests for the
    // ones it needs.
    for (auto it = body.begin(); it != body.end(); ++it)
        if (std::find(keys.begin(), keys.end(), it.key()) == keys.end())
            throw RequestRefused(400, it.key() + ": is not a known field", it.key());
    return body;
}

// An absent key gives the fallback, but a present one must be a real boolean: 0, "true" and null
// are refused rather than converted.
bool flag(const json& object, const char* key, bool fallback)
{
    if (!object.contains(key)) return fallback;
    if (!object[key].is_boolean()) throw RequestRefused(400, std::string(key) + ": must be true or false", key);
    return object[key].get<bool>();
}

}  // namespace

// What the handlers share. setup, options, port and page are filled in before serving starts and
// only read afterwards; the session list changes while requests run and is touched only under
// sessionsMutex.
struct TuneServer::State {
    std::shared_ptr<const TuneSetup> setup;
    TuneServerOptions options;
    httplib::Server server;
    int port = 0;
    std::string page;  // index.html with the token in it

    std::mutex sessionsMutex;
    // Most recently used first.
    std::list<std::pair<std::string, std::shared_ptr<TuneSession>>> sessions;

    std::shared_ptr<TuneSession> session(const std::string& id)
    {
        std::lock_guard<std::mutex> lock(sessionsMutex);
        for (auto it = sessions.begin(); it != sessions.end(); ++it)
            if (sameSecret(id, it->first)) {
                // splice moves the node to the front without copying it, which keeps the list in
                // order of use for newSession() to trim from the back.
                sessions.splice(sessions.begin(), sessions, it);
                return sessions.front().second;
            }
        throw RequestRefused(404, "this page's session has ended; reload the page");
    }

    std::pair<std::string, std::shared_ptr<TuneSession>> newSession()
    {
        // The session is built before the lock is taken, because its constructor reads files and
        // other pages' lookups should not wait for that.
        auto session = std::make_shared<TuneSession>(setup);
        const std::string id = randomToken(16);
        std::lock_guard<std::mutex> lock(sessionsMutex);
        // The new session goes in front before the list is trimmed. With a limit of 4, opening a
        // fifth page drops the one whose last lookup is the oldest, and that page's next request
        // gets the 404 of session().
        sessions.emplace_front(id, session);
        // Each page has an engine of its own; the least recently used go.
        while (sessions.size() > options.sessionLimit) sessions.pop_back();
        return {id, session};
    }

    bool hostAllowed(const std::string& hostHeader) const
    {
        // The last colon separates the port, so "[::1]:8080" splits into "[::1]" and "8080". A
        // header without a port is refused.
        const std::size_t colon = hostHeader.rfind(':');
        if (colon == std::string::npos || colon + 1 >= hostHeader.size()) return false;
        if (hostHeader.substr(colon + 1) != std::to_string(port)) return false;
        const std::string host = lowered(hostHeader.substr(0, colon));
        // Address literals pass whatever the address is, which lets the page be opened through any
        // address of the machine when the server listens on all of them. Names must be localhost
        // or the configured host; both sides are lowered because host names ignore case.
        return host == "localhost" || isAddressLiteral(host) || host == lowered(options.host);
    }

    // Token, Host and Origin; an answer for any request that fails them.
    bool refuse(const httplib::Request& req, httplib::Response& res) const
    {
        const std::string host = req.get_header_value("Host");
        if (!hostAllowed(host)) {
            sendError(res, 403, "the Host header \"" + host + "\" is not this server's address");
            return true;
        }
        // Browsers leave Origin out of ordinary navigations, so its absence is accepted. When
        // present it must match the Host header checked above, including the port; the value
        // "null" fails.
        if (req.has_header("Origin") && req.get_header_value("Origin") != "http://" + host) {
            sendError(res, 403, "requests from another site are not accepted");
            return true;
        }
        // Browsers send "none" when the user opened the address directly, for example by typing
        // it. Clients that do not send this header at all are left to the other checks.
        const std::string site = req.get_header_value("Sec-Fetch-Site");
        if (!site.empty() && site != "same-origin" && site != "none") {
            sendError(res, 403, "requests from another site are not accepted");
            return true;
        }
        // The query parameter serves requests that cannot set a header, such as opening the
        // address from url(). When the header is present it alone counts, even if it is empty.
        const std::string given =
            req.has_header("X-Tune-Token") ? req.get_header_value("X-Tune-Token") : req.get_param_value("token");
        if (!sameSecret(given, options.token)) {
            sendError(res, 403, "the access token is missing or wrong; open the URL the tool printed");
            return true;
        }
        return false;
    }

    template <class Handler>
    httplib::Server::Handler guarded(Handler handler)
    {
        // The handler is captured by value because the returned function outlives this call. The
        // order of the catches matters: the first match wins, so std::bad_alloc has to stand
        // before std::exception, which would take it too.
        return [handler](const httplib::Request& req, httplib::Response& res) {
            try {
                handler(req, res);
            } catch (const RequestRefused& e) {
                sendError(res, e.status(), e.what(), e.field());
            } catch (const ValueRefused& e) {
                sendError(res, 400, e.what(), e.field());
            } catch (const ToolError& e) {
                sendError(res, 400, e.what());
            } catch (const std::bad_alloc&) {
                sendError(res, 500, "out of memory");
            } catch (const std::exception& e) {
                sendError(res, 500, e.what());
            }
        };
    }

    void routes();
};

void TuneServer::State::routes()
{
    // The library itself answers a larger body with 413, before a handler sees it; the error
    // handler at the end of routes() supplies the text.
    server.set_payload_max_length(options.uploadLimit);
    // A page has at most one render in flight; a few workers serve the
    // pages open at once and their small requests.
    server.new_task_queue = [] { return new httplib::ThreadPool(4); };
    // This runs ahead of the routes, so the page and the assets need the token as much as the API
    // does. Handled ends the request with the answer refuse() wrote.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        return refuse(req, res) ? httplib::Server::HandlerResponse::Handled : httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
        // The token is in the page's address: it must not leave in a
        // Referer, nor the page be framed or its answers kept.
        res.set_header("Cache-Control", "no-store");
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("X-Frame-Options", "DENY");
        // Scripts and styles may come only from this server, so inline ones do not run. Images may
        // also come from blob: and data: URLs, which a page can make from bytes it has received.
        res.set_header("Content-Security-Policy",
                       "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; "
                       "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
    });
    // Catches what escapes from handlers that are not wrapped in guarded(), such as those of the
    // page and its assets.
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        sendError(res, 500, "the request failed inside the server");
    });

    server.Get("/", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(page, "text/html; charset=utf-8");
    });
    // The pattern allows no slash and only the two endings, and the name is looked up in the
    // embedded table, not on disk. index.html cannot be fetched here with its placeholder still
    // unfilled.
    server.Get("/assets/([a-z0-9-]+\\.(js|css))", [](const httplib::Request& req, httplib::Response& res) {
        const TuneAsset asset = tuneAsset(req.matches[1]);
        if (!asset.found) return sendError(res, 404, "no such file");
        res.set_content(std::string(asset.text), asset.contentType);
    });
    server.Get("/api/meta", guarded([this](const httplib::Request&, httplib::Response& res) {
                   json meta = describeValues(setup->paramsDocumentation);
                   meta["uploadLimit"] = options.uploadLimit;
                   sendJson(res, meta);
               }));
    server.Post("/api/session", guarded([this](const httplib::Request&, httplib::Response& res) {
                    auto [id, session] = newSession();
                    // describe() reads state that other requests change, so it is called under the
                    // session's mutex like every other session call in these routes.
                    std::lock_guard<std::mutex> lock(session->mutex());
                    json body = session->describe();
                    body["session"] = id;
                    sendJson(res, body);
                }));
    server.Post("/api/render", guarded([this](const httplib::Request& req, httplib::Response& res) {
                    const json body = requestObject(req, options.jsonLimit, {"session", "values", "wants"});
                    if (!body.contains("session") || !body["session"].is_string())
                        throw RequestRefused(400, "session: is missing", "session");
                    // The lookup comes before the values are examined, so a page whose session was
                    // dropped learns that first. It also marks the session as recently used.
                    auto session = this->session(body["session"].get<std::string>());
                    if (!body.contains("values")) throw RequestRefused(400, "values: is missing", "values");
                    RenderWants wants;
                    if (body.contains("wants")) {
                        const json& w = body["wants"];
                        if (!w.is_object()) throw RequestRefused(400, "wants: must be an object", "wants");
                        for (auto it = w.begin(); it != w.end(); ++it)
                            if (it.key() != "card" && it.key() != "separation")
                                throw RequestRefused(400, "wants." + it.key() + ": is not a known field", "wants");
                        // These fallbacks apply when "wants" is given but lacks a key; without
                        // "wants" the defaults of RenderWants stand.
                        wants.card = flag(w, "card", false);
                        wants.separation = flag(w, "separation", true);
                    }
                    std::lock_guard<std::mutex> lock(session->mutex());
                    // The values are read under the lock because the lookup ids they may name
                    // belong to the session, and an upload could change them before render() runs.
                    const TuneValues values = fromJson(body["values"], session->lutIds());
                    res.set_content(session->render(values, wants), "application/octet-stream");
                }));
    server.Post("/api/check", guarded([this](const httplib::Request& req, httplib::Response& res) {
                    const json body = requestObject(req, options.jsonLimit, {"session", "values"});
                    if (!body.contains("session") || !body["session"].is_string())
                        throw RequestRefused(400, "session: is missing", "session");
                    auto session = this->session(body["session"].get<std::string>());
                    if (!body.contains("values")) throw RequestRefused(400, "values: is missing", "values");
                    std::lock_guard<std::mutex> lock(session->mutex());
                    // The result is dropped on purpose: fromJson() throws on values it refuses, so
                    // reaching the next line means they are accepted. The session's current values
                    // stay as they were.
                    fromJson(body["values"], session->lutIds());
                    sendJson(res, {{"ok", true}});
                }));
    server.Post("/api/load/(card|overlay|params|colorlut|blacklut|userscales)",
                guarded([this](const httplib::Request& req, httplib::Response& res) {
                    // The body here is the raw file, not JSON, so the session id, the name and the
                    // fit travel in the query.
                    auto session = this->session(req.get_param_value("session"));
                    const std::string kind = req.matches[1];
                    const std::string name = req.has_param("name") ? req.get_param_value("name") : kind;
                    const std::string fit = req.has_param("fit") ? req.get_param_value("fit") : "cover";
                    if (req.body.empty()) throw RequestRefused(400, "the upload is empty");
                    std::lock_guard<std::mutex> lock(session->mutex());
                    json answer = json::object();
                    if (kind == "card") session->loadCard(req.body, name, fit);
                    else if (kind == "overlay") session->loadOverlay(req.body, name, fit);
                    else if (kind == "params") session->loadParams(req.body, name);
                    else if (kind == "userscales") session->loadUserScales(req.body, name);
                    else answer["lut"] = session->loadLut(req.body, name, kind == "colorlut");
                    // The description has no "lut" key of its own, so the id of a new lookup file
                    // survives the merge.
                    answer.update(session->describe());
                    sendJson(res, answer);
                }));
    server.Post("/api/save", guarded([this](const httplib::Request& req, httplib::Response& res) {
                    const json body = requestObject(req, options.jsonLimit, {"session", "overwriteDefaults"});
                    if (!body.contains("session") || !body["session"].is_string())
                        throw RequestRefused(400, "session: is missing", "session");
                    auto session = this->session(body["session"].get<std::string>());
                    // Without the flag, save() refuses with 409 when the target is the shipped
                    // parameter file, which lets the page ask the user and send the request again.
                    const bool overwrite = flag(body, "overwriteDefaults", false);
                    std::lock_guard<std::mutex> lock(session->mutex());
                    sendJson(res, session->save(overwrite));
                }));
    server.Get("/api/download/(params|user-scales)", guarded([this](const httplib::Request& req, httplib::Response& res) {
                   auto session = this->session(req.get_param_value("session"));
                   std::lock_guard<std::mutex> lock(session->mutex());
                   // The pattern allows two names only, so anything but "params" is "user-scales".
                   const bool params = req.matches[1] == "params";
                   res.set_header("Content-Disposition",
                                  params ? "attachment; filename=\"tuned.params\""
                                         : "attachment; filename=\"tuned.user-scales\"");
                   res.set_content(params ? session->paramsText() : session->userScalesText(), "text/plain; charset=utf-8");
               }));
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // The library also calls this for error answers that a handler wrote. Those have a body
        // and keep it; only bare statuses, such as an unknown path or an oversized upload, get a
        // text here.
        if (res.body.empty()) sendError(res, res.status, res.status == 413 ? "the upload is too large" : "not found");
    });
}

TuneServer::TuneServer(std::shared_ptr<const TuneSetup> setup, TuneServerOptions options)
    : state_(std::make_unique<State>())
{
    state_->setup = std::move(setup);
    state_->options = std::move(options);
    // The token must be settled before the page is filled in below, since the page carries a copy
    // of it.
    if (state_->options.token.empty()) state_->options.token = randomToken();
    const TuneAsset page = tuneAsset("index.html");
    if (!page.found) throw ToolError("the tuning page is missing from this build");
    state_->page = std::string(page.text);
    // Replaces each occurrence, searching from the start each time; 9 is the length of
    // "{{TOKEN}}".
    for (std::size_t at; (at = state_->page.find("{{TOKEN}}")) != std::string::npos;)
        state_->page.replace(at, 9, state_->options.token);
    state_->routes();
}

TuneServer::~TuneServer() { stop(); }

// Port 0 lets the system choose one. Either way the real port is stored, because hostAllowed()
// compares against it and url() prints it; neither is of use before this has run.
int TuneServer::bind()
{
    const TuneServerOptions& o = state_->options;
    if (o.port == 0) {
        state_->port = state_->server.bind_to_any_port(o.host);
        if (state_->port <= 0) throw ToolError("cannot listen on " + o.host + " (no free port?)");
    } else {
        if (!state_->server.bind_to_port(o.host, o.port))
            throw ToolError("cannot listen on " + o.host + ":" + std::to_string(o.port) + " (in use?)");
        state_->port = o.port;
    }
    return state_->port;
}

// Blocks the calling thread, so stop() has to come from another thread or from a handler.
bool TuneServer::serve() { return state_->server.listen_after_bind(); }

void TuneServer::stop()
{
    if (state_) state_->server.stop();
}

const std::string& TuneServer::token() const { return state_->options.token; }

std::string TuneServer::url() const
{
    std::string host = state_->options.host;
    // A wildcard address is one to listen on, not one to open, so the loopback address is shown
    // instead.
    if (host == "0.0.0.0" || host == "::") host = "127.0.0.1";
    // An IPv6 address needs brackets in a URL, or its colons would run into the one before the
    // port.
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(state_->port) + "/?token=" + state_->options.token;
}

}  // namespace plvtool
