// What the input stage costs a card: a 1024 x 640 PNG loaded (as it is,
// and converted from an assigned profile) against the whole of
// `print --no-preview` for the same card, and a PDF card template drawn
// at the card's size.
//
// Targets: loading and converting adds at most 25 % to print --no-preview
// (BM_LoadPng* against BM_PrintNoPreview minus BM_LoadPng), a PDF
// template draws in under 100 ms (BM_DrawPdfTemplate), and the engine is
// at least three quarters of a batch worker's card (BM_CardEngine against
// BM_PrintNoPreview/1).
#include <benchmark/benchmark.h>

#include <cairo-pdf.h>
#include <cairo.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "card_engine.h"
#include "card_input.h"
#include "commands.h"
#include "input_stage.h"
#include "print_job.h"

namespace {

namespace fs = std::filesystem;
using namespace plvtool;

// Freed memory kept for the next card, as in the tool.
const bool kKeepsFreedMemory = (keepFreedMemory(), true);

std::string dataFile(const char* name) { return std::string(PLV_SOURCE_DIR) + "/data/" + name; }

std::vector<uint8_t> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

// A card template as a designer exports it: a CR80 page with a coloured
// band, a photo box, text and a barcode's bars, all vector.
std::vector<uint8_t> cardTemplatePdf()
{
    std::vector<uint8_t> bytes;
    const double w = 85.6 / 25.4 * 72, h = 53.98 / 25.4 * 72;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(appendBytes, &bytes, w, h);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.16, 0.44, 0.69);
    cairo_rectangle(cr, 0, 0, w, h * 0.2);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.8, 0.7, 0.6);
    cairo_rectangle(cr, 12, h * 0.3, w * 0.28, h * 0.6);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 14);
    cairo_move_to(cr, w * 0.36, h * 0.4);
    cairo_show_text(cr, "JANE EXAMPLE");
    cairo_set_font_size(cr, 9);
    cairo_move_to(cr, w * 0.36, h * 0.5);
    cairo_show_text(cr, "Member 0042 - valid 2027");
    for (int i = 0; i < 60; ++i) {
        cairo_rectangle(cr, w * 0.36 + i * 2.0, h * 0.62, (i % 3) + 0.5, h * 0.25);
    }
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    return bytes;
}

void BM_LoadPng(benchmark::State& state)
{
    const std::vector<uint8_t> png = readBytes(dataFile("sample-card.png"));
    for (auto _ : state) benchmark::DoNotOptimize(loadCardFromMemory(png.data(), png.size(), "card.png", {}));
}
BENCHMARK(BM_LoadPng)->Unit(benchmark::kMillisecond)->UseRealTime();

// The PNG decode alone, its image data inflated ahead (libdeflate, the
// tool's way) against libpng alone, in the same run.
void BM_ReadPng(benchmark::State& state)
{
    const std::vector<uint8_t> png = readBytes(dataFile("sample-card.png"));
    const auto inflate = state.range(0) ? input::PngInflate::kLibpng : input::PngInflate::kFast;
    state.SetLabel(state.range(0) ? "libpng alone" : "inflated ahead");
    for (auto _ : state) benchmark::DoNotOptimize(input::readPng("card.png", png.data(), png.size(), {}, inflate));
}
BENCHMARK(BM_ReadPng)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same card taken as Adobe RGB and converted to the card space.
void BM_LoadPngConverted(benchmark::State& state)
{
    const std::vector<uint8_t> png = readBytes(dataFile("sample-card.png"));
    CardInputOptions options;
    options.inputProfile = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
    for (auto _ : state) benchmark::DoNotOptimize(loadCardFromMemory(png.data(), png.size(), "card.png", options));
}
BENCHMARK(BM_LoadPngConverted)->Unit(benchmark::kMillisecond)->UseRealTime();

// One card of print --no-preview (load, engine, digests, panel files and
// manifest): /0 on one thread with SHA-256 digests, /1 as a batch worker
// makes it (one thread, XXH3-128), /2 as print makes it (the processors
// the run may use, SHA-256).
void BM_PrintNoPreview(benchmark::State& state)
{
    const fs::path out = fs::temp_directory_path() / ("plv-input-bench-" + std::to_string(::getpid()));
    RunSetup setup;
    setup.options.noPreview = true;
    setup.options.panelDigest = state.range(0) == 1 ? PanelDigest::kXxh3 : PanelDigest::kSha256;
    setup.files = {dataFile("default.params"), dataFile("color.lut"), dataFile("black.lut")};
    const Threads threads = state.range(0) == 2 ? Threads::kSeveral : Threads::kOne;
    static const char* const labels[] = {"one thread, SHA-256", "a batch worker's", "print's, every processor"};
    state.SetLabel(labels[state.range(0)]);
    CardEngine engine(setup.files);
    const std::string card = dataFile("sample-card.png");
    for (auto _ : state) benchmark::DoNotOptimize(printCard(engine, card, out.string(), setup, threads));
    std::error_code ignored;
    fs::remove_all(out, ignored);
}
BENCHMARK(BM_PrintNoPreview)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The engine's part of that card alone (Rasterize1 and rasterize2; the
// panels stay in the engine's buffers): BM_CardEngine / BM_PrintNoPreview/1 is the
// engine's share of a batch card.
void BM_CardEngine(benchmark::State& state)
{
    const EngineFiles files{dataFile("default.params"), dataFile("color.lut"), dataFile("black.lut")};
    CardEngine engine(files);
    const LoadedCard card = loadCard(dataFile("sample-card.png"), {});
    for (auto _ : state) benchmark::DoNotOptimize(engine.print(card.image, nullptr, PrintSettings(), "card.png"));
}
BENCHMARK(BM_CardEngine)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DrawPdfTemplate(benchmark::State& state)
{
    const std::vector<uint8_t> pdf = cardTemplatePdf();
    for (auto _ : state) benchmark::DoNotOptimize(loadCardFromMemory(pdf.data(), pdf.size(), "card.pdf", {}));
}
BENCHMARK(BM_DrawPdfTemplate)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
