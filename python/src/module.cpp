// The engine for Python: each _Engine owns one CNewRaster. Arguments are
// checked here once more (the Python layer checks them first), so that no
// call from Python can hand the engine a buffer it would read past.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "card_engine.h"
#include "engine/CNewRaster.h"
#include "handed_out.h"
#include "errors.h"
#include "panel_reading.h"
#include "param_check.h"
#include "pipeline/panel_format.h"
#include "preview.h"

namespace py = pybind11;

namespace {

constexpr int kWidth = plv::kPanelColumns;
constexpr int kHeight = plv::kPanelImageRows;
constexpr int kRowValues = 10;  // Scale Bias Sharp Noise Erosion HGF HLF SGF SLF Spread
constexpr int kSettings = 7;

// A failure the library reported; plvraster.Error in Python.
struct LibraryError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An argument the engine must not be given.
[[noreturn]] void refuse(const std::string& what) { throw py::value_error(what); }

// A C-contiguous uint8 array of the given shape (-1: any extent > 0).
py::array checkedBytes(const py::array& array, const char* name, std::initializer_list<py::ssize_t> shape)
{
    if (!array.dtype().is(py::dtype::of<uint8_t>()))
        throw py::type_error(std::string(name) + " must be a uint8 array, not " + std::string(py::str(array.dtype())));
    bool fits = array.ndim() == py::ssize_t(shape.size());
    std::size_t i = 0;
    for (py::ssize_t extent : shape) {
        if (!fits) break;
        fits = extent < 0 ? array.shape(i) > 0 : array.shape(i) == extent;
        ++i;
    }
    if (!fits) {
        std::string want, got;
        for (py::ssize_t extent : shape) want += (want.empty() ? "" : " x ") + (extent < 0 ? std::string("N") : std::to_string(extent));
        for (py::ssize_t d = 0; d < array.ndim(); ++d) got += (got.empty() ? "" : " x ") + std::to_string(array.shape(d));
        refuse(std::string(name) + " must be " + want + ", not " + (got.empty() ? "a scalar" : got));
    }
    if (!(array.flags() & py::array::c_style)) refuse(std::string(name) + " must be C-contiguous");
    return array;
}

// A card-sized image: H x W x 3 (colour) or H x W (one grey byte a pixel),
// checked and kept referenced while the engine reads it.
struct CardImage {
    py::array array;
    bool grey = false;
    const uint8_t* bytes() const { return static_cast<const uint8_t*>(array.data()); }
};

CardImage cardImage(const py::array& image, const char* name)
{
    if (image.ndim() == 2) return {checkedBytes(image, name, {kHeight, kWidth}), true};
    return {checkedBytes(image, name, {kHeight, kWidth, 3}), false};
}

uint32_t channelNumber(int channel, int highest)
{
    if (channel < 0 || channel > highest) refuse("channel " + std::to_string(channel) + " is not 0.." + std::to_string(highest));
    return uint32_t(channel);
}

// The seven settings, in the order of the parameter file.
constexpr double CNewRaster::*kSettingFields[kSettings] = {
    &CNewRaster::ParasiticResistance, &CNewRaster::WrinkleDarkThreshold, &CNewRaster::WrinkleSizeThreshold,
    &CNewRaster::WrinkleAppliedScale, &CNewRaster::WrinkleXfactor,       &CNewRaster::pixelBlendUnsharpRadius,
    &CNewRaster::pixelBlendUnsharpAmount};

std::array<double*, kRowValues> rowFields(ChannelParams& c)
{
    return {&c.Scale, &c.Bias, &c.Sharp, &c.Noise, &c.Erosion, &c.HGF, &c.HLF, &c.SGF, &c.SLF, &c.Spread};
}

// The settings, and for each channel its ten values and 13 taps (the user
// adjustments are no part of the file).
py::tuple paramsOf(CNewRaster& engine)
{
    std::vector<double> settings;
    for (double CNewRaster::*f : kSettingFields) settings.push_back(engine.*f);
    std::vector<std::vector<double>> rows;
    for (ChannelParams& c : engine.channelParams) {
        std::vector<double> row;
        for (double* f : rowFields(c)) row.push_back(*f);
        row.insert(row.end(), c.Kernel, c.Kernel + plv::kKernelTaps);
        rows.push_back(std::move(row));
    }
    return py::make_tuple(settings, rows);
}

void checkParams(const std::vector<double>& settings, const std::vector<std::vector<double>>& rows)
{
    if (settings.size() != kSettings || rows.size() != std::size_t(plv::kChannelCount))
        refuse("7 settings and 17 channel rows are needed");
    for (const auto& row : rows)
        if (row.size() != std::size_t(kRowValues + plv::kKernelTaps)) refuse("a channel row holds 23 values");
}

// As reading a file with these values would: the user adjustments go.
void setParamsOf(CNewRaster& engine, const std::vector<double>& settings, const std::vector<std::vector<double>>& rows)
{
    for (int i = 0; i < kSettings; ++i) engine.*kSettingFields[i] = settings[i];
    for (int ch = 0; ch < plv::kChannelCount; ++ch) {
        ChannelParams& c = engine.channelParams[ch];
        const std::array<double*, kRowValues> fields = rowFields(c);
        for (int i = 0; i < kRowValues; ++i) *fields[i] = rows[ch][i];
        std::copy(rows[ch].begin() + kRowValues, rows[ch].end(), c.Kernel);
    }
    engine.ResetAllUserScalesBiases();
}

// A panel the engine handed out, given to NumPy as it is: the array owns
// it and releases it through its engine when Python lets it go. Copying
// it out instead costs the allocator a panel's worth of fresh pages a card.
class HandedPanel {
public:
    // Takes the panel out of `buffer` (called without the interpreter lock).
    void take(const std::shared_ptr<CNewRaster>& engine, plvtool::HandedOut& buffer)
    {
        owner_ = std::make_unique<Owner>();
        owner_->engine = engine;
        owner_->data = buffer.get();
        *buffer.out() = nullptr;
    }
    // The array of kPanelBytes bytes (called with the lock).
    py::array_t<uint8_t> array()
    {
        uint8_t* data = owner_->data;
        py::capsule keeper(owner_.get(), [](void* p) { delete static_cast<Owner*>(p); });
        owner_.release();
        return py::array_t<uint8_t>({py::ssize_t(plv::kPanelBytes)}, {py::ssize_t(1)}, data, keeper);
    }

private:
    struct Owner {
        std::shared_ptr<CNewRaster> engine;
        uint8_t* data = nullptr;
        ~Owner() { engine->FreeMemory(reinterpret_cast<void**>(&data)); }
    };
    std::unique_ptr<Owner> owner_;
};

class Engine {
public:
    Engine(const std::string& params, const std::string& colorLut, const std::string& blackLut)
    {
        load([&] {
            plvtool::loadParams(*engine_, params);
            plvtool::loadLookupFiles(*engine_, colorLut, blackLut);
        });
    }

    // Panels still held by Python keep the engine; its messages must not
    // come to this object any more.
    ~Engine() { engine_->setMessageSink(nullptr); }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    py::tuple printCard(const py::array& card, const std::optional<py::array>& overlay, bool dyeBlack, bool whiten,
                        float offset, int spanLimit)
    {
        if (spanLimit < 0) refuse("span_limit must not be negative");
        py::array rgb = checkedBytes(card, "card", {kHeight, kWidth, 3});
        std::optional<py::array> overlayArray;
        if (overlay) overlayArray = checkedBytes(*overlay, "overlay", {kHeight, kWidth});
        std::array<HandedPanel, plvtool::kPanelCount> handed;
        uint32_t spanFirst = 0, spanLast = 0;
        uint8_t noSeparation = 0;
        bool wrinkle = false;
        float yOffset = offset;
        run([&] {
            // The engine only reads the card and the overlay, unless it is
            // to whiten separated pixels: then it works on a copy. The
            // arrays stay referenced by this call while it runs. Buffers
            // kept between calls spare the allocator a card's worth of
            // fresh pages each time.
            uint8_t* image = const_cast<uint8_t*>(static_cast<const uint8_t*>(rgb.data()));
            if (whiten) {
                whitened_.assign(image, image + rgb.nbytes());
                image = whitened_.data();
            }
            if (!overlayArray && wholeOverlay_.empty()) wholeOverlay_.assign(std::size_t(kWidth) * kHeight, 0);
            const uint8_t* overlayBytes = overlayArray ? static_cast<const uint8_t*>(overlayArray->data())
                                                       : wholeOverlay_.data();  // overlay on the whole card
            uint32_t size = 0;
            plvtool::HandedOut yellow(*engine_), black(*engine_), magenta(*engine_), cyan(*engine_), varnish(*engine_);
            // The same three calls, in the same order, as the tool's print.
            int ok = engine_->Rasterize1(image, &yOffset, yellow.out(), black.out(), &size, dyeBlack ? 1 : 0,
                                        &noSeparation, whiten ? 1 : 0, 0, 0, 0, spanLimit, &spanFirst, &spanLast);
            check(ok, yellow, size, "the yellow panel failed");
            wrinkle = engine_->wrinkleActive;
            if (dyeBlack) {
                ok = engine_->RasterizeKd(image, &yOffset, black.out(), &size, 0);
                check(ok, black, size, "the black dye panel failed");
            }
            ok = engine_->rasterize2(image, overlayBytes, &yOffset, magenta.out(), cyan.out(),
                                    varnish.out(), &size, plv::kChO);
            check(ok, magenta, size, "the magenta, cyan and overlay panels failed");
            plvtool::HandedOut* made[] = {&yellow, &magenta, &cyan, &black, &varnish};
            for (int i = 0; i < plvtool::kPanelCount; ++i) {
                if (!made[i]->get()) throw LibraryError(std::string("the engine handed out no ") + plvtool::kPanelNames[i] + " panel");
                handed[i].take(engine_, *made[i]);
            }
        });
        return py::make_tuple(handed[0].array(), handed[1].array(), handed[2].array(), handed[3].array(),
                              handed[4].array(), spanFirst, spanLast, wrinkle, yOffset,
                              dyeBlack ? false : noSeparation != 0);
    }

    py::tuple rasterizeKd(const py::array& image, float offset)
    {
        CardImage card = cardImage(image, "image");
        return single(offset, [&](float* y, uint8_t** panel, uint32_t* size) {
            return engine_->RasterizeKd(card.bytes(), y, panel, size, card.grey);
        });
    }

    py::tuple rasterizeKr(const py::array& image, int channel, float offset, bool whiten, bool solidBlackOnly,
                          bool keepRest)
    {
        const uint32_t ch = channelNumber(channel, int(plv::kResinMode18));
        CardImage card = cardImage(image, "image");
        // Whitening paints into the image: then the engine works on a copy,
        // which is handed back; otherwise it only reads the caller's.
        py::array_t<uint8_t> painted;
        uint8_t* pixels = const_cast<uint8_t*>(card.bytes());
        if (whiten) {
            painted = py::array_t<uint8_t>(std::vector<py::ssize_t>(card.array.shape(), card.array.shape() + card.array.ndim()));
            std::memcpy(painted.mutable_data(), card.bytes(), std::size_t(card.array.nbytes()));
            pixels = painted.mutable_data();
        }
        uint8_t noSeparation = 0;
        py::tuple made = single(offset, [&](float* y, uint8_t** panel, uint32_t* size) {
            return engine_->RasterizeKr(pixels, y, panel, size, &noSeparation, card.grey, ch, whiten ? 1 : 0, 0, 0,
                                        0, solidBlackOnly ? 1 : 0, keepRest ? 1 : 0);
        });
        return py::make_tuple(made[0], made[1], noSeparation != 0, whiten ? py::object(painted) : py::none());
    }

    py::tuple rasterizeO(const py::array& image, int channel, float offset)
    {
        const uint32_t ch = channelNumber(channel, plv::kChannelCount - 1);
        CardImage card = cardImage(image, "image");
        return single(offset, [&](float* y, uint8_t** panel, uint32_t* size) {
            return engine_->RasterizeO(card.bytes(), y, panel, size, card.grey, ch);
        });
    }

    void loadLuts(const std::string& colorLut, const std::string& blackLut)
    {
        load([&] { plvtool::loadLookupFiles(*engine_, colorLut, blackLut); });
    }

    void readParams(const std::string& path)
    {
        load([&] { plvtool::loadParams(*engine_, path); });
    }

    void writeParams(const std::string& path)
    {
        run([&] {
            if (!engine_->WriteProcessParams(path.c_str())) throw LibraryError(path + ": " + message());
        });
    }

    py::tuple params()
    {
        auto hold = lockEngine();
        return paramsOf(*engine_);
    }

    void setParams(const std::vector<double>& settings, const std::vector<std::vector<double>>& rows)
    {
        checkParams(settings, rows);
        auto hold = lockEngine();
        setParamsOf(*engine_, settings, rows);
    }

    void setUserScaleBias(int channel, double scale, double bias)
    {
        const uint32_t ch = channelNumber(channel, plv::kChannelCount - 1);
        auto hold = lockEngine();
        engine_->SetUserScaleBiases(int(ch), scale, bias);
    }

    py::tuple userScaleBias(int channel)
    {
        const uint32_t ch = channelNumber(channel, plv::kChannelCount - 1);
        auto hold = lockEngine();
        return py::make_tuple(engine_->channelParams[ch].UserScale, engine_->channelParams[ch].UserBias);
    }

    // The engine's threads for one card (1 by default: no thread started);
    // set between calls, which the engine's lock makes sure of.
    int threads()
    {
        auto hold = lockEngine();
        return engine_->threads();
    }

    int setThreads(int count)
    {
        if (count < 1) refuse("threads must be at least 1");
        auto hold = lockEngine();
        return engine_->setThreads(count);
    }

    void resetUserScalesBiases()
    {
        auto hold = lockEngine();
        engine_->ResetAllUserScalesBiases();
    }

    py::array_t<uint8_t> gray(const py::array& image, int brightness, int contrast)
    {
        if (brightness < -100 || brightness > 100) refuse("brightness must be -100..100");
        if (contrast < -100 || contrast > 100) refuse("contrast must be -100..100");
        py::array a = checkedBytes(image, "image", {-1, -1, 3});
        checkMonoSize(a);
        const auto* p = static_cast<const uint8_t*>(a.data());
        std::vector<uint8_t> pixels(p, p + a.nbytes());
        const int width = int(a.shape(1)), height = int(a.shape(0));
        py::array_t<uint8_t> out({a.shape(0), a.shape(1)});
        uint8_t* o = out.mutable_data();
        run([&] {
            if (!engine_->ImageGrayScale(pixels.data(), 0, 0, width, height, int16_t(brightness), int16_t(contrast), 0))
                throw LibraryError("the black-and-white conversion refused the image");
            for (std::size_t i = 0; i < pixels.size() / 3; ++i) o[i] = pixels[i * 3];
        });
        return out;
    }

    py::array_t<uint8_t> halftone(const py::array& image)
    {
        py::array a = checkedBytes(image, "image", {-1, -1, 3});
        checkMonoSize(a);
        const std::size_t width = std::size_t(a.shape(1)), height = std::size_t(a.shape(0));
        // The engine takes bitmap rows: B, G, R, padded to four bytes.
        const std::size_t inStride = (width * 3 + 3) & ~std::size_t(3);
        const std::size_t stride = ((width + 31) / 8) & ~std::size_t(3);
        std::vector<uint8_t> bitmap(inStride * height, 0);
        const auto* p = static_cast<const uint8_t*>(a.data());
        for (std::size_t y = 0; y < height; ++y)
            for (std::size_t x = 0; x < width; ++x)
                for (int k = 0; k < 3; ++k) bitmap[y * inStride + x * 3 + k] = p[(y * width + x) * 3 + 2 - k];
        py::array_t<uint8_t> out({py::ssize_t(height), py::ssize_t(stride)});
        uint8_t* o = out.mutable_data();
        run([&] {
            plvtool::HandedOut bits(*engine_);
            uint32_t size = 0;
            bits.reset(engine_->HalfToneMono(bitmap.data(), int32_t(height), int32_t(width), &size));
            if (!bits.get() || size != stride * height) throw LibraryError("the halftone produced no image");
            std::memcpy(o, bits.get(), size);
        });
        return out;
    }

    py::array_t<uint8_t> expand(const py::array& bits, bool invert)
    {
        if (!bits.dtype().is(py::dtype::of<uint8_t>())) throw py::type_error("bits must be a uint8 array");
        if (bits.ndim() != 1 && bits.ndim() != 2) refuse("bits must be one or two dimensional");
        py::array a = bits.ndim() == 1 ? checkedBytes(bits, "bits", {-1}) : checkedBytes(bits, "bits", {-1, -1});
        // Eight output bytes a byte must fit the engine's 32-bit size.
        if (std::size_t(a.nbytes()) >= (std::size_t(1) << 29)) refuse("bits must be fewer than 2**29 bytes");
        std::vector<py::ssize_t> shape(a.shape(), a.shape() + a.ndim());
        shape.back() *= 8;
        py::array_t<uint8_t> out(shape);
        uint8_t* o = out.mutable_data();
        const auto* in = static_cast<const uint8_t*>(a.data());
        const uint32_t count = uint32_t(a.nbytes());
        run([&] {
            plvtool::HandedOut bytes(*engine_);
            uint32_t size = 0;
            if (!engine_->Convert1BPPTo1Byte(in, count, bytes.out(), &size, invert ? 0 : 1) || !bytes.get() ||
                size != count * 8u)
                throw LibraryError("the 1-bpp expansion failed: " + message());
            std::memcpy(o, bytes.get(), size);
        });
        return out;
    }

private:
    static void checkMonoSize(const py::array& a)
    {
        // Sizes the engine's 32-bit arithmetic can take.
        if (std::size_t(a.nbytes()) > 0x7fffffffu) refuse("the image is too large for the monochrome tools");
    }

    // The engine to itself, waited for without the interpreter lock, which
    // a card running in another thread does not need.
    std::unique_lock<std::mutex> lockEngine()
    {
        std::unique_lock<std::mutex> hold(lock_, std::defer_lock);
        py::gil_scoped_release free;
        hold.lock();
        return hold;
    }

    // Runs `work` on the engine without the interpreter lock, one call at a
    // time per engine, with the engine's messages collected.
    template <typename Work>
    void run(Work&& work)
    {
        py::gil_scoped_release free;
        std::lock_guard<std::mutex> hold(lock_);
        messages_.clear();
        engine_->setMessageSink([this](const char* m) {
            std::lock_guard<std::mutex> keep(messageLock_);
            messages_.emplace_back(m ? m : "");
        });
        work();
    }

    // The tool's file loaders: they report through ToolError and take the
    // message sink for their call.
    template <typename Work>
    void load(Work&& work)
    {
        run([&] {
            try {
                work();
            } catch (const plvtool::ToolError& e) {
                throw LibraryError(e.what());
            }
        });
    }

    std::string message()
    {
        std::lock_guard<std::mutex> keep(messageLock_);
        return plvtool::chooseLibraryMessage(messages_);
    }

    // Call the step first: `size` is what it left.
    void check(int ok, const plvtool::HandedOut& panel, uint32_t size, const char* step)
    {
        if (!ok) throw LibraryError(std::string(step) + ": " + message());
        if (panel.get() && size != uint32_t(plv::kPanelBytes)) throw LibraryError(std::string(step) + ": wrong panel size");
    }

    template <typename Call>
    py::tuple single(float offset, Call&& call)
    {
        HandedPanel handed;
        float yOffset = offset;
        run([&] {
            plvtool::HandedOut made(*engine_);
            uint32_t size = 0;
            const int ok = call(&yOffset, made.out(), &size);
            check(ok, made, size, "the panel failed");
            if (!made.get()) throw LibraryError("the engine handed out no panel");
            handed.take(engine_, made);
        });
        return py::make_tuple(handed.array(), yOffset);
    }

    // Shared with the panels handed out, which it releases.
    std::shared_ptr<CNewRaster> engine_ = std::make_shared<CNewRaster>();
    std::vector<uint8_t> whitened_;      // the card copy whitening writes into
    std::vector<uint8_t> wholeOverlay_;  // zeros: overlay everywhere
    std::mutex lock_;
    std::mutex messageLock_;
    std::vector<std::string> messages_;
};

py::tuple readParamsFile(const std::string& path)
{
    CNewRaster scratch;
    {
        py::gil_scoped_release free;
        try {
            plvtool::loadParams(scratch, path);
        } catch (const plvtool::ToolError& e) {
            throw LibraryError(e.what());
        }
    }
    return paramsOf(scratch);
}

void writeParamsFile(const std::string& path, const std::vector<double>& settings,
                     const std::vector<std::vector<double>>& rows)
{
    checkParams(settings, rows);
    CNewRaster scratch;
    setParamsOf(scratch, settings, rows);
    std::vector<std::string> messages;
    scratch.setMessageSink([&messages](const char* m) { messages.emplace_back(m ? m : ""); });
    bool ok;
    {
        py::gil_scoped_release free;
        ok = scratch.WriteProcessParams(path.c_str()) != 0;
    }
    if (!ok) throw LibraryError(path + ": " + plvtool::chooseLibraryMessage(messages));
}

py::tuple decode(const py::array& panel, int shift)
{
    if (shift < 0 || shift > plv::kMaxYOffset) refuse("shift must be 0..32");
    if (!panel.dtype().is(py::dtype::of<uint8_t>())) throw py::type_error("panel must be a uint8 array");
    py::array a = checkedBytes(panel, "panel", {plv::kPanelBytes});
    plvtool::PanelReading reading;
    {
        py::gil_scoped_release free;
        reading = plvtool::readPanel(static_cast<const uint8_t*>(a.data()), std::size_t(a.nbytes()), shift);
    }
    if (!reading.problem.empty()) throw LibraryError(reading.problem);
    const plv::DecodedPanel& d = reading.panel;
    py::array_t<uint8_t> level({kHeight, kWidth}), picture({kHeight, kWidth});
    std::memcpy(level.mutable_data(), d.level.data(), d.level.size());
    uint8_t* p = picture.mutable_data();
    for (std::size_t i = 0; i < d.level.size(); ++i) p[i] = plvtool::levelToGrey(d.level[i] & 127);
    py::array_t<uint16_t> dots({py::ssize_t(d.dotCount.size()), py::ssize_t(plv::kSubPlanes)});
    py::array_t<uint16_t> loads({py::ssize_t(d.loadValue.size()), py::ssize_t(plv::kSubPlanes)});
    std::memcpy(dots.mutable_data(), d.dotCount.data(), d.dotCount.size() * sizeof(d.dotCount[0]));
    std::memcpy(loads.mutable_data(), d.loadValue.data(), d.loadValue.size() * sizeof(d.loadValue[0]));
    return py::make_tuple(level, picture, dots, loads, d.consistent, reading.inkedPixels, reading.meanLevel);
}

}  // namespace

PYBIND11_MODULE(_plvraster, m)
{
    m.doc() = "The card printer's engine; use the plvraster package, which wraps it.";
    m.attr("__version__") = PLVRASTER_VERSION;
    py::list names;
    for (const char* name : plv::kChannelNames) names.append(name);
    m.attr("CHANNEL_NAMES") = py::tuple(names);
    m.attr("PANEL_BYTES") = plv::kPanelBytes;
    py::register_exception<LibraryError>(m, "Error", PyExc_RuntimeError);
    py::class_<Engine>(m, "_Engine")
        .def(py::init<const std::string&, const std::string&, const std::string&>(), py::arg("params"),
             py::arg("color_lut"), py::arg("black_lut"))
        .def("print_card", &Engine::printCard, py::arg("card"), py::arg("overlay"), py::arg("dye_black"),
             py::arg("whiten"), py::arg("offset"), py::arg("span_limit"))
        .def("rasterize_kd", &Engine::rasterizeKd, py::arg("image"), py::arg("offset"))
        .def("rasterize_kr", &Engine::rasterizeKr, py::arg("image"), py::arg("channel"), py::arg("offset"),
             py::arg("whiten"), py::arg("solid_black_only"), py::arg("keep_rest"))
        .def("rasterize_o", &Engine::rasterizeO, py::arg("image"), py::arg("channel"), py::arg("offset"))
        .def("load_luts", &Engine::loadLuts, py::arg("color"), py::arg("black"))
        .def("read_params", &Engine::readParams, py::arg("path"))
        .def("write_params", &Engine::writeParams, py::arg("path"))
        .def("params", &Engine::params)
        .def("set_params", &Engine::setParams, py::arg("settings"), py::arg("rows"))
        .def("set_user_scale_bias", &Engine::setUserScaleBias, py::arg("channel"), py::arg("scale"), py::arg("bias"))
        .def("user_scale_bias", &Engine::userScaleBias, py::arg("channel"))
        .def("reset_user_scales_biases", &Engine::resetUserScalesBiases)
        .def("threads", &Engine::threads)
        .def("set_threads", &Engine::setThreads, py::arg("count"))
        .def("gray", &Engine::gray, py::arg("image"), py::arg("brightness"), py::arg("contrast"))
        .def("halftone", &Engine::halftone, py::arg("image"))
        .def("expand", &Engine::expand, py::arg("bits"), py::arg("invert"));
    m.def("read_params", &readParamsFile, py::arg("path"));
    m.def("write_params", &writeParamsFile, py::arg("path"), py::arg("settings"), py::arg("rows"));
    m.def("decode", &decode, py::arg("panel"), py::arg("shift"));
}
