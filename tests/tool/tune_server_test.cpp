// The tuning page's server over real HTTP on the loopback: access token,
// Host and Origin checks, uploads, refusals of bad requests, save and the
// panels it renders against those print makes.
#include <gtest/gtest.h>

#include <httplib.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "support/fixtures.h"
#include "tool_runner.h"
#include "tune_server.h"
#include "tune_values.h"
#include "user_scales.h"

namespace fs = std::filesystem;
using namespace plvtool;
using nlohmann::json;

namespace {

// A server on a free loopback port, with its own copy of the parameter
// file and of the "shipped" defaults, so that saving touches nothing else.
class TuneServerTest : public ::testing::Test {
protected:
    // Tests call this themselves, after writing any file the server should find at startup. With
    // paramsNamed the server edits tuned.params and shipped.params only stands for the defaults;
    // without it shipped.params is both. The upload limit is in bytes: 40u << 20 is 40 MiB.
    void start(bool paramsNamed, std::size_t uploadLimit = 40u << 20)
    {
        plvtest::writeFile(dir.file("shipped.params"), plvtest::readFile(plvtest::dataFile("default.params")));
        plvtest::writeFile(dir.file("tuned.params"), plvtest::readFile(plvtest::dataFile("default.params")));
        EngineFiles files{paramsNamed ? dir.file("tuned.params") : dir.file("shipped.params"),
                          plvtest::dataFile("color.lut"), plvtest::dataFile("black.lut")};
        auto setup = makeTuneSetup(files, paramsNamed, dir.file("shipped.params"), plvtest::sampleCard(), "",
                                   CardInputOptions{});
        TuneServerOptions options;
        options.uploadLimit = uploadLimit;
        server = std::make_unique<TuneServer>(setup, options);
        // bind() comes first because it yields the port the client needs; serve() then gets its
        // own thread, as the test goes on while it runs.
        port = server->bind();
        thread = std::thread([this] { server->serve(); });
        client = std::make_unique<httplib::Client>("127.0.0.1", port);
        client->set_default_headers({{"X-Tune-Token", server->token()}});
        // The server is listening once bind() returned; the first request
        // may still race its accept loop, so wait for an answer.
        for (int i = 0; i < 100 && !client->Get("/api/meta"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // stop() has to come before join(), which waits for serve() to return; a std::thread still
    // joinable when destroyed would end the whole test program. The checks cover a test that
    // stopped before start() had made the server or the thread.
    void TearDown() override
    {
        if (server) server->stop();
        if (thread.joinable()) thread.join();
    }

    json openSession()
    {
        auto r = client->Post("/api/session", "{}", "application/json");
        EXPECT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        return json::parse(r->body);
    }
    httplib::Result postJson(const std::string& path, const json& body)
    {
        return client->Post(path.c_str(), body.dump(), "application/json");
    }
    // The JSON header of a render answer.
    static json renderHeader(const std::string& body)
    {
        // The answer is laid out as 4 bytes of magic, the header's length in 4 bytes, the JSON
        // header, then the pictures.
        EXPECT_EQ(body.substr(0, 4), "PLVT");
        uint32_t n = 0;
        // Lowest byte first: 2C 01 00 00 gives 44 + (1 << 8) = 300. Without the uint8_t step, a
        // byte of 0x80 or more would be sign-extended where char is signed and set the higher bits
        // too.
        for (int i = 0; i < 4; ++i) n |= uint32_t(uint8_t(body[4 + i])) << (8 * i);
        return json::parse(body.substr(8, n));
    }

    // Declared first and so destroyed last: the files outlast the server that uses them.
    plvtest::TempDir dir;
    std::unique_ptr<TuneServer> server;
    std::unique_ptr<httplib::Client> client;
    std::thread thread;
    int port = 0;
};

}  // namespace

TEST_F(TuneServerTest, EveryRequestNeedsTheToken)
{
    start(true);
    // No default headers here, so the token is present only where a row supplies it.
    httplib::Client bare("127.0.0.1", port);
    const std::string token = server->token();
    EXPECT_EQ(token.size(), 64u);
    struct Case {
        const char* what;
        std::string path;
        httplib::Headers headers;
        int status;
    };
    // The same characters in reverse, so the length is right and only a comparison of the content
    // can refuse it.
    const std::string wrong = std::string(token.rbegin(), token.rend());
    // The page and its assets take the token from the query, the API rows from the header. The
    // last two rows carry the right token, so their 404 is about the path alone.
    const Case cases[] = {
        {"page without token", "/", {}, 403},
        {"page with the token in the address", "/?token=" + token, {}, 200},
        {"asset without token", "/assets/tune.js", {}, 403},
        {"asset with token", "/assets/tune.js?token=" + token, {}, 200},
        {"api without token", "/api/meta", {}, 403},
        {"api with a wrong token", "/api/meta", {{"X-Tune-Token", wrong}}, 403},
        {"api with a cut token", "/api/meta", {{"X-Tune-Token", token.substr(0, 63)}}, 403},
        {"api with the token", "/api/meta", {{"X-Tune-Token", token}}, 200},
        {"unknown path with the token", "/etc/passwd?token=" + token, {}, 404},
        {"asset path that climbs out", "/assets/../index.html?token=" + token, {}, 404},
    };
    for (const Case& c : cases) {
        auto r = bare.Get(c.path.c_str(), c.headers);
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
    }
    // The page carries its token into its own requests, and nothing else.
    auto page = bare.Get(("/?token=" + token).c_str());
    EXPECT_NE(page->body.find("tune.js?token=" + token), std::string::npos);
    // The page's address contains the token, and without this policy a browser could pass that
    // address on in the Referer header.
    EXPECT_EQ(page->get_header_value("Referrer-Policy"), "no-referrer");
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos);
}

TEST_F(TuneServerTest, HostAndOriginMustBeThisServer)
{
    start(true);
    const std::string self = "127.0.0.1:" + std::to_string(port);
    struct Case {
        const char* what;
        httplib::Headers headers;
        int status;
    };
    const Case cases[] = {
        {"a renamed address (DNS rebinding)", {{"Host", "attacker.example:" + std::to_string(port)}}, 403},
        {"the right name on another port", {{"Host", "localhost:1"}}, 403},
        {"no port", {{"Host", "127.0.0.1"}}, 403},
        {"localhost", {{"Host", "localhost:" + std::to_string(port)}}, 200},
        {"a post from another site", {{"Origin", "http://attacker.example"}}, 403},
        {"a post from an opaque origin", {{"Origin", "null"}}, 403},
        {"a post from this page", {{"Origin", "http://" + self}}, 200},
        {"a cross-site fetch", {{"Sec-Fetch-Site", "cross-site"}}, 403},
        {"a same-origin fetch", {{"Sec-Fetch-Site", "same-origin"}, {"Origin", "http://" + self}}, 200},
    };
    for (const Case& c : cases) {
        httplib::Headers headers = c.headers;
        // With the right token in each row, a 403 has to come from the headers under test.
        headers.emplace("X-Tune-Token", server->token());
        httplib::Client each("127.0.0.1", port);
        auto r = each.Post("/api/session", headers, "{}", "application/json");
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
    }
}

TEST_F(TuneServerTest, BadRequestsGetAMessageAndTheServerGoesOn)
{
    start(true);
    const json session = openSession();
    const std::string id = session["session"];
    const std::string good = json({{"session", id}, {"values", session["values"]}}).dump();
    struct Case {
        const char* what;
        std::string body;
        int status;
        const char* message;
    };
    json outOfRange = session["values"];
    outOfRange["channels"]["Y"]["UserScale"] = 99;
    json unknown = session["values"];
    unknown["channels"]["Y"]["Brightness"] = 1;
    // The JSON library does not write NaN as a number, so the text itself is patched. The piece
    // replaced is 15 characters long, quotes included, and the first match is taken. If no channel
    // had a scale of 1.0, find() would give npos and replace() would throw.
    std::string nan = good;
    nan.replace(nan.find("\"UserScale\":1.0"), 15, "\"UserScale\":NaN");
    // 1e999 is valid JSON grammar but beyond the largest double, about 1.8e308, so the answer must
    // speak of overflow and not of malformed JSON.
    std::string huge = good;
    huge.replace(huge.find("\"UserScale\":1.0"), 15, "\"UserScale\":1e999");
    // 400 means the body itself is refused, 404 that it names a session that does not exist.
    // Messages are matched as substrings, so the wording around them may change.
    const Case cases[] = {
        {"not JSON", "{\"session\":", 400, "malformed JSON"},
        {"not an object", "[1,2]", 400, "must be a JSON object"},
        {"unknown request field", json({{"session", id}, {"values", session["values"]}, {"x", 1}}).dump(), 400,
         "x: is not a known field"},
        {"unknown value field", json({{"session", id}, {"values", unknown}}).dump(), 400,
         "channels.Y.Brightness: is not a known field"},
        {"NaN", nan, 400, "malformed JSON"},
        {"a number beyond a double", huge, 400, "number overflow"},
        {"out of range", json({{"session", id}, {"values", outOfRange}}).dump(), 400,
         "channels.Y.UserScale: 99 is out of range"},
        {"no such session", json({{"session", "feed"}, {"values", session["values"]}}).dump(), 404, "session"},
    };
    for (const Case& c : cases) {
        auto r = client->Post("/api/render", c.body, "application/json");
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
        // With exceptions off, a body that is not JSON yields a discarded value, so the next check
        // fails and prints the body where a throw would hide it.
        const json answer = json::parse(r->body, nullptr, false);
        ASSERT_TRUE(answer.is_object()) << c.what << ": " << r->body;
        EXPECT_NE(answer["error"].get<std::string>().find(c.message), std::string::npos) << c.what << ": " << r->body;
    }
    // The body is the valid one, so the content type alone earns the 415. An HTML form on another
    // site can send text/plain.
    auto form = client->Post("/api/render", good, "text/plain");
    EXPECT_EQ(form->status, 415);
    // The same body and session after nine refusals: none of them may have spoilt the session or
    // stopped the server.
    auto r = client->Post("/api/render", good, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_FALSE(renderHeader(r->body)["digests"]["yellow"].get<std::string>().empty());
}

TEST_F(TuneServerTest, UploadsAreLimitedKeptInMemoryAndNamedByThePageOnly)
{
    // The limit is 4,194,304 bytes here. The first upload below is 5,242,880 and goes over it,
    // while the real card must stay under.
    start(true, 4u << 20);
    const std::string id = openSession()["session"];
    const std::string card = plvtest::readFile(plvtest::sampleCard());
    const std::string query = "?session=" + id + "&name=";
    // Paths under dir are compared, not contents: a file created or removed by an upload changes
    // the list.
    auto listing = [this] {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(dir.path())) names.push_back(e.path().string());
        return names;
    };
    const std::vector<std::string> filesBefore = listing();

    auto tooLarge = client->Post(("/api/load/card" + query + "big.png").c_str(), std::string(5u << 20, 'x'),
                                 "application/octet-stream");
    ASSERT_TRUE(tooLarge);
    EXPECT_EQ(tooLarge->status, 413);
    // A thousand bytes are well within the limit, so this refusal comes from reading them as a
    // picture.
    auto garbage = client->Post(("/api/load/card" + query + "noise.png").c_str(), std::string(1000, 'x'),
                                "application/octet-stream");
    EXPECT_EQ(garbage->status, 400);
    EXPECT_NE(garbage->body.find("noise.png"), std::string::npos) << garbage->body;
    // %2F decodes to a slash, so the name stands for ../../etc/card.png, and only its last part
    // may remain as the label.
    auto ok = client->Post(("/api/load/card" + query + "..%2F..%2Fetc%2Fcard.png").c_str(), card,
                           "application/octet-stream");
    ASSERT_EQ(ok->status, 200) << ok->body;
    // Only the name is kept, for showing; nothing was written anywhere.
    EXPECT_EQ(json::parse(ok->body)["card"]["label"], "card.png");
    EXPECT_EQ(listing(), filesBefore);

    // A lookup upload is offered by id; a request cannot name a file.
    const json lut = json::parse(client->Post(("/api/load/colorlut" + query + "mine.lut").c_str(),
                                              plvtest::readFile(plvtest::dataFile("color.lut")), "text/plain")
                                     ->body);
    EXPECT_EQ(lut["lut"], "upload-1");
    auto badLut = client->Post(("/api/load/blacklut" + query + "words.lut").c_str(), "dark\n", "text/plain");
    EXPECT_EQ(badLut->status, 400);
    EXPECT_NE(badLut->body.find("words.lut"), std::string::npos) << badLut->body;
    // What the engine would load without a word is refused with the reason.
    std::string shortLut;
    for (int i = 0; i < 10; ++i) shortLut += "0 0 0\n";
    // The first table has just ten rows; the second is a whole colour table offered as the black
    // one. Each is made of readable numbers, so parsing them is not enough to refuse it.
    for (const auto& [kind, text, name] :
         {std::tuple<const char*, std::string, const char*>{"colorlut", shortLut, "short.lut"},
          {"blacklut", plvtest::readFile(plvtest::dataFile("color.lut")), "colour-as-black.lut"}}) {
        auto r = client->Post(("/api/load/" + std::string(kind) + query + name).c_str(), text, "text/plain");
        EXPECT_EQ(r->status, 400) << name;
        EXPECT_NE(r->body.find(name), std::string::npos) << r->body;
    }
    json values = lut["values"];
    // The path leads to a genuine lookup file and is still refused. The same values with upload-1
    // then render, so the path was the sole reason.
    values["print"]["colorLut"] = plvtest::dataFile("color.lut");
    auto named = postJson("/api/render", {{"session", id}, {"values", values}});
    EXPECT_EQ(named->status, 400);
    values["print"]["colorLut"] = "upload-1";
    EXPECT_EQ(postJson("/api/render", {{"session", id}, {"values", values}})->status, 200);

    // A parameter file that does not read says where it stops.
    std::string params = plvtest::readFile(plvtest::dataFile("default.params"));
    // The text replaced is 17 characters long and must be present: if the shipped file had another
    // Noise for Y, find() would give npos and replace() would throw.
    params.replace(params.find("Y Noise 60.000000"), 17, "Y Noise sixty");
    auto badParams = client->Post(("/api/load/params" + query + "broken.params").c_str(), params, "text/plain");
    EXPECT_EQ(badParams->status, 400);
    EXPECT_NE(badParams->body.find("broken.params"), std::string::npos) << badParams->body;
    EXPECT_NE(badParams->body.find("line 4"), std::string::npos) << badParams->body;
}

TEST_F(TuneServerTest, RendersThePanelsPrintMakesWithTheSameSettings)
{
    start(true);
    const json session = openSession();
    json values = session["values"];
    // 0.015625 is 1/64, which binary stores exactly; 1.2 is not exact and has to come out the same
    // from the JSON here and from the text file given to the tool below.
    values["channels"]["Y"]["UserScale"] = 1.2;
    values["channels"]["M"]["UserBias"] = 0.015625;
    values["print"]["whiten"] = true;
    auto r = postJson("/api/render", {{"session", session["session"]}, {"values", values}, {"wants", {{"card", true}}}});
    ASSERT_EQ(r->status, 200) << r->body;
    const json header = renderHeader(r->body);
    EXPECT_EQ(header["changes"]["userScales"].size(), 2u);

    // The same settings in the tool's form: channel, scale, bias. What was not changed above is
    // written as its default, 0 for the bias of Y and 1 for the scale of M.
    plvtest::writeFile(dir.file("same.user-scales"), "Y 1.2 0\nM 1 0.015625\n");
    const plvtest::ToolRun run =
        plvtest::runTool({"print", plvtest::sampleCard(), "--out", dir.file("out"), "--no-preview", "--whiten",
                          "--params", dir.file("tuned.params"), "--user-scales", dir.file("same.user-scales")},
                         dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json manifest = json::parse(plvtest::readFile(dir.file("out/manifest.json")));
    // Digests stand in for comparing the panels themselves: a single differing byte would give
    // another SHA-256.
    for (const char* panel : {"yellow", "magenta", "cyan", "black", "overlay"})
        EXPECT_EQ(header["digests"][panel], manifest["panels"][panel]["sha256"]) << panel;
    EXPECT_EQ(header["codePixels"], manifest["resin"]["code_area_pixels"]);

    // The pictures follow the header, as long as it lists them.
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= uint32_t(uint8_t(r->body[4 + i])) << (8 * i);
    // Magic and length take 8 bytes, so with n = 300 the first picture starts at byte 308. The sum
    // must match the body exactly, which rules out bytes that the header does not list.
    std::size_t total = 8 + n;
    for (const json& blob : header["blobs"]) total += blob["length"].get<std::size_t>();
    EXPECT_EQ(r->body.size(), total);
    EXPECT_EQ(header["blobs"].size(), 8u);  // simulation, five panels, separation, card
}

TEST_F(TuneServerTest, SavesThroughTheEngineWriterBesideTheUserScales)
{
    start(true);
    const json session = openSession();
    const std::string id = session["session"];
    json values = session["values"];
    values["channels"]["Y"]["Sharp"] = 0.3;
    values["channels"]["Ktm"]["UserScale"] = 0.75;
    // The save request below carries only the session id, so it is this render that gives the
    // session the values to be saved.
    ASSERT_EQ(postJson("/api/render", {{"session", id}, {"values", values}})->status, 200);
    auto saved = postJson("/api/save", {{"session", id}});
    ASSERT_EQ(saved->status, 200) << saved->body;
    const json answer = json::parse(saved->body);
    EXPECT_EQ(answer["changes"]["params"][0]["field"], "Y Sharp");

    // What the engine's own writer makes of the same values.
    CNewRaster engine;
    // Only Sharp is set here, although the session also changed a scale: the files match only if
    // the 0.75 stays out of tuned.params. They are compared as whole texts, so number format and
    // field order count too.
    ASSERT_TRUE(engine.ReadProcessParams(plvtest::dataFile("default.params").c_str()));
    engine.channelParams[plv::kChY].Sharp = 0.3;
    ASSERT_TRUE(engine.WriteProcessParams(dir.file("expected.params").c_str()));
    EXPECT_EQ(plvtest::readFile(dir.file("tuned.params")), plvtest::readFile(dir.file("expected.params")));
    // The scales go to a second file named after the first: tuned.params gives tuned.user-scales.
    // Y, whose scale was not touched, has to read back as 1.0.
    const UserScales scales = readUserScales(dir.file("tuned.user-scales"));
    EXPECT_EQ(scales[plv::kChKtm].scale, 0.75);
    EXPECT_EQ(scales[plv::kChY].scale, 1.0);
    // The shipped copy is untouched, and the download is the same text.
    EXPECT_EQ(plvtest::readFile(dir.file("shipped.params")), plvtest::readFile(plvtest::dataFile("default.params")));
    auto download = client->Get(("/api/download/params?session=" + id).c_str());
    EXPECT_EQ(download->body, plvtest::readFile(dir.file("tuned.params")));
    EXPECT_NE(download->get_header_value("Content-Disposition").find("attachment"), std::string::npos);
}

TEST_F(TuneServerTest, ReadsBackTheUserScalesSavedBesideTheParameters)
{
    // Written before start() so that it is there whenever the server looks. Its name is not passed
    // on; the server has to find it from that of tuned.params.
    plvtest::writeFile(dir.file("tuned.user-scales"), "# from an earlier session\nC 0.9 0.01\n");
    start(true);
    const json session = openSession();
    EXPECT_EQ(session["values"]["channels"]["C"]["UserScale"], 0.9);
    EXPECT_EQ(session["values"]["channels"]["C"]["UserBias"], 0.01);
    EXPECT_EQ(session["userScales"], "tuned.user-scales");
    // They are what the page started from, not a change.
    EXPECT_TRUE(session["changes"]["userScales"].empty());

    // The upload mentions only M. It replaces the whole set and is not merged into it, so C goes
    // from 0.9 back to 1.0.
    auto upload = client->Post(("/api/load/userscales?session=" + session["session"].get<std::string>() + "&name=u")
                                   .c_str(),
                               "M 1.5 0\n", "text/plain");
    ASSERT_EQ(upload->status, 200) << upload->body;
    const json after = json::parse(upload->body);
    EXPECT_EQ(after["values"]["channels"]["M"]["UserScale"], 1.5);
    EXPECT_EQ(after["values"]["channels"]["C"]["UserScale"], 1.0);  // a file sets all 17
}

TEST_F(TuneServerTest, NeverSavesOverTheShippedDefaultsUnlessAsked)
{
    // The file being edited is now shipped.params itself, the fixture's copy, so a plain save
    // would overwrite the defaults.
    start(false);
    const json session = openSession();
    EXPECT_TRUE(session["saveNeedsConfirm"].get<bool>());
    json values = session["values"];
    values["channels"]["C"]["Noise"] = 30;
    ASSERT_EQ(postJson("/api/render", {{"session", session["session"]}, {"values", values}})->status, 200);
    // The session and its values are in order, and the second save differs from this one only in
    // overwriteDefaults. Comparing the file with the source tree's copy shows that the refused
    // save wrote nothing.
    auto refused = postJson("/api/save", {{"session", session["session"]}});
    EXPECT_EQ(refused->status, 409);
    EXPECT_EQ(plvtest::readFile(dir.file("shipped.params")), plvtest::readFile(plvtest::dataFile("default.params")));
    auto asked = postJson("/api/save", {{"session", session["session"]}, {"overwriteDefaults", true}});
    EXPECT_EQ(asked->status, 200) << asked->body;
    // The 30 sent as a JSON integer is written with six decimals, the form that 60.000000 has in
    // the shipped file.
    EXPECT_NE(plvtest::readFile(dir.file("shipped.params")).find("C Noise 30.000000"), std::string::npos);
}
