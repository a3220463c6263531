/*
 * Holds the state behind one open tuning page and turns its values into pictures and files. A
 * setup read once at startup is shared read-only, and each session starts from copies of it.
 * loaded_ holds the values as they came from files and current_ those last rendered or uploaded;
 * changes() is the difference between them. Uploads are checked completely before they replace
 * anything, and render() takes over new values only after the engine has printed with them. The
 * methods take no lock, so callers hold the session's mutex.
 */
#include "tune_session.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>

#include "digest.h"
#include "errors.h"
#include "lut_check.h"
#include "param_lint.h"
#include "output_file.h"
#include "param_check.h"
#include "preview.h"
#include "print_sim.h"
#include "tune_assets.h"

namespace plvtool {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A message of the input stage names the memory file an upload is held
// in; the page knows it by its own name.
std::string relabel(std::string message, const std::string& path, const std::string& label)
{
    // Each pass removes one occurrence. The loop ends because the labels passed in come from
    // displayName() and hold no slash, so they cannot contain the path again.
    for (std::size_t at; (at = message.find(path)) != std::string::npos;) message.replace(at, path.size(), label);
    return message;
}

// Only a file's own name is shown back, never a path the browser sent.
std::string displayName(const std::string& label)
{
    // "cards/a.png" gives "a.png". Bytes that are not printable in the current locale are dropped,
    // the rest is cut to 80, and a name with nothing left becomes "upload".
    std::string name = fs::path(label).filename().string();
    std::string out;
    for (char c : name)
        if (std::isprint(static_cast<unsigned char>(c))) out += c;
    if (out.size() > 80) out.resize(80);
    return out.empty() ? std::string("upload") : out;
}

bool sameFile(const std::string& a, const std::string& b)
{
    // Compares the files themselves, not the spelling of their paths, so a link to the same file
    // counts as the same. With the error argument a failed comparison gives false instead of an
    // exception.
    std::error_code error;
    return fs::equivalent(a, b, error);
}

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The values a parameter file gives, with the user scales of `base`.
TuneValues valuesOf(const CNewRaster& engine, const TuneValues& base)
{
    // Starting from a copy of `base` keeps whatever readParams() does not set.
    TuneValues v = base;
    readParams(engine, v);
    return v;
}

}  // namespace

// Reads everything the pages have in common once, so that a bad card, overlay, scales or parameter
// file stops the tool at startup. The result is handed out as const, because sessions on several
// threads read it without a lock.
std::shared_ptr<const TuneSetup> makeTuneSetup(const EngineFiles& files, bool paramsNamed,
                                               const std::string& shippedParams, const std::string& cardPath,
                                               const std::string& overlayPath,
                                               const CardInputOptions& input)
{
    auto setup = std::make_shared<TuneSetup>();
    setup->files = files;
    setup->paramsNamed = paramsNamed;
    setup->shippedParams = shippedParams;
    setup->input = input;
    setup->cardLabel = cardPath;
    setup->card = loadCard(cardPath, input).image;
    if (!overlayPath.empty()) {
        setup->overlayLabel = overlayPath;
        setup->overlay = toGrey(loadCard(overlayPath, input).image);
    }
    const std::string beside = userScalesPathFor(files.params);
    // User scales are optional. With the error code a missing file just gives false, while one
    // that is there but does not parse still throws.
    std::error_code error;
    if (fs::is_regular_file(beside, error)) {
        setup->userScales = readUserScales(beside);
        setup->userScalesLabel = beside;
    }
    setup->paramsDocumentation = tuneAsset("default.params.md").text;
    // The parameter file must read now, not on the first page.
    CNewRaster check;
    // The engine object is thrown away; only whether the file loads matters here. Each session
    // reads the file again for itself.
    loadParams(check, files.params);
    return setup;
}

TuneSession::TuneSession(std::shared_ptr<const TuneSetup> setup) : setup_(std::move(setup))
{
    card_ = setup_->card;
    cardLabel_ = displayName(setup_->cardLabel);
    overlay_ = setup_->overlay;
    overlayLabel_ = setup_->overlayLabel.empty() ? "" : displayName(setup_->overlayLabel);
    const EngineFiles& f = setup_->files;
    // A null memory pointer marks the two files given at startup. loadLut() counts and drops only
    // entries that have one, so these two stay for the whole session.
    luts_.push_back({"colour", displayName(f.colorLut), true, f.colorLut, nullptr});
    luts_.push_back({"black", displayName(f.blackLut), false, f.blackLut, nullptr});
    CNewRaster reader;
    // The namespace is needed: inside the class, the member loadParams() hides the free function
    // of the same name.
    plvtool::loadParams(reader, f.params);
    readParams(reader, loaded_);
    if (setup_->userScales)
        for (int c = 0; c < plv::kChannelCount; ++c) {
            loaded_.channels[c].userScale = (*setup_->userScales)[c].scale;
            loaded_.channels[c].userBias = (*setup_->userScales)[c].bias;
        }
    // These are the ids of the two entries added above, not paths; engineFor() turns ids into
    // paths.
    loaded_.colorLut = "colour";
    loaded_.blackLut = "black";
    loaded_.useOverlay = !overlay_.grey.empty();
    paramsLabel_ = displayName(f.params);
    // Both start equal, so a fresh page shows no changes.
    current_ = loaded_;
}

std::vector<std::string> TuneSession::lutIds() const
{
    std::vector<std::string> ids;
    for (const Lut& l : luts_) ids.push_back(l.id);
    return ids;
}

// The reference points into luts_ and must not be used after an entry is added or erased.
const TuneSession::Lut& TuneSession::lut(const std::string& id) const
{
    for (const Lut& l : luts_)
        if (l.id == id) return l;
    throw RequestRefused(400, "no lookup file " + id);
}

json TuneSession::describe() const
{
    json luts = json::array();
    for (const Lut& l : luts_) luts.push_back({{"id", l.id}, {"label", l.label}, {"kind", l.colour ? "colour" : "black"}});
    // The same test as in save(), so the page knows beforehand whether saving will be refused
    // without a confirmation. When no parameter file was named, the target counts as the shipped
    // one.
    const bool toDefaults = !setup_->paramsNamed || sameFile(setup_->files.params, setup_->shippedParams);
    return {{"values", toJson(current_)},
            {"loaded", toJson(loaded_)},
            {"luts", luts},
            {"card", {{"label", cardLabel_}, {"version", cardVersion_}}},
            {"overlay", overlayLabel_},
            {"params", paramsLabel_},
            {"userScales", setup_->userScalesLabel.empty() ? "" : displayName(setup_->userScalesLabel)},
            {"saveTo", displayName(setup_->files.params)},
            {"saveNeedsConfirm", toDefaults},
            {"changes", changes()},
            {"warnings", warnings_}};
}

json TuneSession::changes() const
{
    return {{"params", paramChanges(loaded_, current_)}, {"userScales", userScaleChanges(loaded_, current_)}};
}

// Keeps one engine and rebuilds it only when a lookup id changes. Comparing ids is enough because
// loadLut() never gives an id out twice, so the same id means the same file.
CardEngine& TuneSession::engineFor(const TuneValues& values)
{
    if (!engine_ || engineColour_ != values.colorLut || engineBlack_ != values.blackLut) {
        // Both entries are found and checked before the old engine is released, so a refused
        // choice leaves it usable.
        const Lut& colour = lut(values.colorLut);
        const Lut& black = lut(values.blackLut);
        if (!colour.colour) throw RequestRefused(400, values.colorLut + " is a black lookup file", "print.colorLut");
        if (black.colour) throw RequestRefused(400, values.blackLut + " is a colour lookup file", "print.blackLut");
        // The old engine goes before the new one is built, so the two never exist together. If
        // building throws, engine_ stays empty and the next call tries again; the ids are recorded
        // only on success.
        engine_.reset();
        engine_ = std::make_unique<CardEngine>(EngineFiles{setup_->files.params, colour.path, black.path});
        engineColour_ = values.colorLut;
        engineBlack_ = values.blackLut;
    }
    return *engine_;
}

namespace {

// One picture of a render answer. `data` only points at the pixels, so the picture itself must
// live until they have been copied out.
struct Blob {
    std::string name;
    int width;
    int height;
    int channels;
    const uint8_t* data;
};

}  // namespace

// Prints the card with `values` and packs the outcome into one string: "PLVT", the header's
// length, a JSON header and then the raw pixels of each picture. The engine runs first; previews
// and digests are then made in parallel from its panels.
std::string TuneSession::render(const TuneValues& values, const RenderWants& wants)
{
    const auto start = std::chrono::steady_clock::now();
    CardEngine& engine = engineFor(values);
    // The engine is kept between calls and its cache key covers only the lookup files, so the
    // parameters have to be set anew each time.
    applyParams(values, engine.engine());
    PrintSettings settings;
    settings.dyeBlack = values.dyeBlack;
    settings.whiten = values.whiten;
    settings.offset = float(values.offset);
    settings.spanLimit = values.spanLimit;
    // A null overlay means printing without one, either because the values switch it off or
    // because none was loaded.
    const GreyImage* overlay = values.useOverlay && !overlay_.grey.empty() ? &overlay_ : nullptr;
    CardResult result;
    try {
        result = engine.print(card_, overlay, settings, cardLabel_, Threads::kSeveral);
    } catch (const ToolError& e) {
        throw RequestRefused(400, e.what());
    }
    // Reached only when printing succeeded, so values the engine refused never become the ones
    // that are saved or downloaded.
    current_ = values;
    const double engineMs = millisecondsSince(start);

    // The pictures and digests are independent of each other.
    const auto pictures = std::chrono::steady_clock::now();
    // A negative final offset counts as no shift: -3 gives 0, and 5 stays 5.
    const int shift = std::max(0, int(result.finalOffset));
    // The tasks read `result` by reference. It is declared before the futures, and a future from
    // std::async waits for its task when destroyed, so the panels outlive the tasks even if an
    // exception leaves this function early.
    std::array<std::future<GreyImage>, kPanelCount> decoding;
    std::array<std::future<std::string>, kPanelCount> digests;
    for (int p = 0; p < kPanelCount; ++p) {
        decoding[p] = std::async(std::launch::async, [&result, p, shift] { return panelPreview(result.panels[p].data(), result.panels[p].size(), shift); });
        digests[p] = std::async(std::launch::async,
                                [&result, p] { return sha256Hex(result.panels[p].data(), result.panels[p].size()); });
    }
    std::future<RgbImage> separating;
    if (wants.separation)
        separating = std::async(std::launch::async,
                                [&] { return separationPreview(card_, result.codeMask, result.shapeMask); });
    std::array<GreyImage, kPanelCount> panels;
    // get() waits for a preview and rethrows what its task threw. The simulation below needs all
    // the panels, so it cannot start sooner.
    for (int p = 0; p < kPanelCount; ++p) panels[p] = decoding[p].get();
    const RgbImage simulation = simulatePrint(panels, result.resinBlack, values.gloss);
    RgbImage separation;
    if (wants.separation) separation = separating.get();

    std::vector<Blob> blobs;
    // The order here is the order of the pixels in the answer; the offsets computed below depend
    // on it.
    blobs.push_back({"simulation", simulation.width, simulation.height, 3, simulation.rgb.data()});
    for (int p = 0; p < kPanelCount; ++p)
        blobs.push_back({kPanelNames[p], panels[p].width, panels[p].height, 1, panels[p].grey.data()});
    if (wants.separation) blobs.push_back({"separation", separation.width, separation.height, 3, separation.rgb.data()});
    if (wants.card) blobs.push_back({"card", card_.width, card_.height, 3, card_.rgb.data()});

    json header;
    json digestsJson = json::object();
    for (int p = 0; p < kPanelCount; ++p) digestsJson[kPanelNames[p]] = digests[p].get();
    header["digests"] = digestsJson;
    header["span"] = {result.spanFirst, result.spanLast};
    header["wrinkle"] = result.wrinkleActive;
    header["resinBlack"] = result.resinBlack;
    header["codePixels"] = result.codePixels;
    header["shapePixels"] = result.shapePixels;
    header["noSeparation"] = result.noSeparation;
    header["finalOffset"] = result.finalOffset;
    header["cardVersion"] = cardVersion_;
    header["changes"] = changes();
    // Offsets count from the first pixel byte after the header, not from the start of the answer,
    // so they do not depend on the header's own length. A first picture of 100 x 50 with 3
    // channels takes 15000 bytes, and the next one starts at 15000.
    std::size_t offset = 0;
    json list = json::array();
    for (const Blob& b : blobs) {
        const std::size_t length = std::size_t(b.width) * b.height * b.channels;
        list.push_back({{"name", b.name}, {"width", b.width}, {"height", b.height}, {"channels", b.channels},
                        {"offset", offset}, {"length", length}});
        offset += length;
    }
    header["blobs"] = list;
    header["timing"] = {{"engineMs", engineMs}, {"picturesMs", millisecondsSince(pictures)},
                        {"totalMs", millisecondsSince(start)}};
    const std::string head = header.dump();
    std::string out;
    // The 8 covers the four letters and the four bytes of the length; `offset` has by now reached
    // the total of all pixels.
    out.reserve(8 + head.size() + offset);
    out += "PLVT";
    const uint32_t n = uint32_t(head.size());
    // Lowest byte first, whatever the machine's own order: a header of 300 bytes (0x12c) is
    // written as 2c 01 00 00.
    for (int i = 0; i < 4; ++i) out += char((n >> (8 * i)) & 0xff);
    out += head;
    for (const Blob& b : blobs)
        out.append(reinterpret_cast<const char*>(b.data), std::size_t(b.width) * b.height * b.channels);
    return out;
}

namespace {

RgbImage uploadedImage(const TuneSetup& setup, const std::string& bytes, const std::string& label,
                       const std::string& fit)
{
    // Uploads follow the input options of the command line; only the fit is the page's own choice.
    CardInputOptions options = setup.input;
    options.fit = parseFitMode(fit);
    return plvtool::loadCardFromMemory(bytes.data(), bytes.size(), label, options).image;
}

}  // namespace

void TuneSession::loadCard(const std::string& bytes, const std::string& label, const std::string& fit)
{
    warnings_.clear();
    try {
        // An exception leaves the old card in place, because the assignment happens only after the
        // image has been read; the label and the version follow only then.
        card_ = uploadedImage(*setup_, bytes, displayName(label), fit);
    } catch (const ToolError& e) {
        throw RequestRefused(400, e.what());
    }
    cardLabel_ = displayName(label);
    // The number goes out with describe() and with each render, which lets the page tell which
    // card an answer belongs to.
    ++cardVersion_;
}

void TuneSession::loadOverlay(const std::string& bytes, const std::string& label, const std::string& fit)
{
    warnings_.clear();
    try {
        // Replaces only the picture. Whether it is printed is decided by useOverlay in the values
        // of the next render.
        overlay_ = toGrey(uploadedImage(*setup_, bytes, displayName(label), fit));
    } catch (const ToolError& e) {
        throw RequestRefused(400, e.what());
    }
    overlayLabel_ = displayName(label);
}

namespace {

// The first error of a check, as a refusal; the warnings, for the page.
std::vector<std::string> vetted(const Findings& findings, const std::string& label)
{
    std::vector<std::string> warnings;
    for (const Finding& f : findings.items) {
        // Findings are taken in order, so warnings collected before an error are lost with the
        // refusal; findings of other severities are passed over.
        if (f.severity == Severity::kError) throw RequestRefused(400, formatFinding(label, f, false));
        if (f.severity == Severity::kWarning) warnings.push_back(formatFinding(label, f, false));
    }
    return warnings;
}

}  // namespace

TuneValues TuneSession::loadParams(const std::string& bytes, const std::string& label)
{
    // The checks find what the engine's reader would take silently (a
    // dropped line shifts every later value); the reader then says where a
    // file that does not read stops.
    warnings_ = vetted(lintParams(bytes), displayName(label));
    // The engine's reader takes a path, so the bytes need a file, which must stay open until the
    // reader is done. Messages that name its path are relabelled below.
    const MemoryFile file(bytes);
    CNewRaster reader;
    try {
        plvtool::loadParams(reader, file.path());
    } catch (const ToolError& e) {
        throw RequestRefused(400, relabel(e.what(), file.path(), displayName(label)));
    }
    // User scales are not part of a parameter file, so those set in the page are kept: with a
    // scale edited from 1.0 to 1.1, current_ keeps 1.1 and loaded_ keeps 1.0, and it still shows
    // as a change.
    TuneValues values = valuesOf(reader, current_);
    try {
        checkRanges(values);
    } catch (const ValueRefused& e) {
        throw RequestRefused(400, displayName(label) + ": " + e.what(), e.field());
    }
    TuneValues base = valuesOf(reader, loaded_);
    // Nothing was assigned to the values until here, so a file that fails a check leaves both sets
    // as they were.
    loaded_ = base;
    current_ = values;
    paramsLabel_ = displayName(label);
    return values;
}

std::string TuneSession::loadLut(const std::string& bytes, const std::string& label, bool colour)
{
    warnings_ = vetted(checkLutText(bytes, colour ? LutKind::kColour : LutKind::kBlack).findings, displayName(label));
    auto memory = std::make_shared<MemoryFile>(bytes);
    // The lookup reader is the engine's: try the file in an engine of its
    // own before it is offered.
    const Lut& other = lut(colour ? current_.blackLut : current_.colorLut);
    try {
        // An engine needs both lookup files, so the upload is paired with the file of the other
        // kind that is now in use.
        EngineFiles files{setup_->files.params, colour ? memory->path() : other.path, colour ? other.path : memory->path()};
        CardEngine trial(files);
    } catch (const ToolError& e) {
        throw RequestRefused(400, relabel(e.what(), memory->path(), displayName(label)));
    }
    // Uploads are few; the oldest go when there are many.
    constexpr std::size_t kMostUploads = 8;
    std::size_t uploaded = 0;
    // Only uploads hold a memory file, so the two startup entries are not counted.
    for (const Lut& l : luts_) uploaded += l.memory ? 1 : 0;
    if (uploaded >= kMostUploads)
        for (auto it = luts_.begin(); it != luts_.end(); ++it)
            if (it->memory && it->id != current_.colorLut && it->id != current_.blackLut) {
                // Entries are added at the end, so the first match is the oldest upload that is
                // not in use. At most two of the eight can be in use, so one can go. The erase
                // invalidates the iterator, hence the break.
                luts_.erase(it);
                break;
            }
    // The counter only goes up, so an id is not reused after its file was dropped; engineFor()
    // relies on that.
    const std::string id = "upload-" + std::to_string(++uploads_);
    // The entry shares ownership of the memory file, because its path opens only while that object
    // lives.
    luts_.push_back({id, displayName(label), colour, memory->path(), memory});
    return id;
}

TuneValues TuneSession::loadUserScales(const std::string& bytes, const std::string& label)
{
    UserScales scales;
    warnings_.clear();
    try {
        // Parsed into a local first, so a bad file leaves the current scales alone.
        scales = parseUserScales(bytes, displayName(label));
    } catch (const ToolError& e) {
        throw RequestRefused(400, e.what());
    }
    for (int c = 0; c < plv::kChannelCount; ++c) {
        // Only current_ is changed, so uploaded scales show up as changes against loaded_.
        current_.channels[c].userScale = scales[c].scale;
        current_.channels[c].userBias = scales[c].bias;
    }
    return current_;
}

std::string TuneSession::paramsText()
{
    CNewRaster writer;
    applyParams(current_, writer);
    // The engine writes to a path only, so an empty memory file serves as the target and is read
    // back while still open. A fresh raster object is used, which leaves the session's engine
    // untouched.
    const MemoryFile file("");
    if (!writer.WriteProcessParams(file.path().c_str()))
        throw RequestRefused(500, "the engine could not write the parameter file");
    return readWholeFile(file.path());
}

// Formats the scales in current_, the companion of paramsText(); save() writes the two side by
// side.
std::string TuneSession::userScalesText() const
{
    UserScales scales;
    for (int c = 0; c < plv::kChannelCount; ++c)
        scales[c] = {current_.channels[c].userScale, current_.channels[c].userBias};
    return formatUserScales(scales);
}

json TuneSession::save(bool overwriteDefaults)
{
    const std::string& target = setup_->files.params;
    const bool toDefaults = !setup_->paramsNamed || sameFile(target, setup_->shippedParams);
    if (toDefaults && !overwriteDefaults)
        throw RequestRefused(409,
                             "this would overwrite the shipped default parameter file; start the page with "
                             "--params FILE to save elsewhere, or confirm overwriting the defaults");
    // The parameter text is produced before any file is touched, so a failure in the engine's
    // writer leaves the target as it was.
    const std::string params = paramsText();
    const std::string beside = userScalesPathFor(target);
    try {
        writeTextAtomic(target, params);
        writeTextAtomic(beside, userScalesText());
    } catch (const ToolError& e) {
        throw RequestRefused(500, e.what());
    }
    // loaded_ is not moved by a save, so the changes reported here are still those against the
    // values that were loaded.
    return {{"params", target}, {"userScales", beside}, {"changes", changes()}};
}

}  // namespace plvtool
