// PDF and SVG templates, drawn straight onto the card at its own pixel
// size: the design's own edges land on card pixels, with no resampling of
// a nominal-resolution rendering afterwards.
#include <cairo.h>
#include <librsvg/rsvg.h>
#include <poppler.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "errors.h"
#include "input_stage.h"

namespace plvtool {
namespace input {

namespace {

// Opens PDFs with poppler and SVGs with librsvg, and either measures a page or draws it with cairo
// onto a white card. probeVector checks the page number and the page's area; drawVector opens the
// document afresh, measures it the same way and relies on those checks having been made. The small
// owner types release the libraries' objects when an error is thrown midway. Library errors pass
// through takeMessage, which frees them and keeps their first line.
std::string takeMessage(GError* error)
{
    std::string message = error && error->message ? error->message : "unreadable data";
    if (error) g_error_free(error);
    const std::size_t end = message.find('\n');
    if (end != std::string::npos) message.erase(end);
    return message;
}

// The document is released before the bytes it reads from. openPdf fills an object its caller
// already owns, so the bytes are released even when opening fails.
struct Pdf {
    PopplerDocument* document = nullptr;
    GBytes* bytes = nullptr;
    ~Pdf()
    {
        if (document) g_object_unref(document);
        if (bytes) g_bytes_unref(bytes);
    }
};

void openPdf(const std::string& name, const uint8_t* data, std::size_t size, Pdf& pdf)
{
    // The document reads the caller's bytes in place; they outlive it.
    pdf.bytes = g_bytes_new_static(data, size);
    GError* error = nullptr;
    pdf.document = poppler_document_new_from_bytes(pdf.bytes, nullptr, &error);
    if (!pdf.document) throw fileError(name, "corrupt or unreadable PDF (" + takeMessage(error) + ")");
}

// A user style sheet that turns anti-aliasing off for shapes and text
// alike; it outranks the document's own settings.
const char kHardEdges[] =
    "* { shape-rendering: crispEdges !important; text-rendering: optimizeSpeed !important; }";

// The caller owns the returned handle and puts it into an Svg. The read is synchronous, so the
// stream can be released as soon as the call returns.
RsvgHandle* openSvg(const std::string& name, const uint8_t* data, std::size_t size)
{
    GError* error = nullptr;
    // No base file: the template cannot pull in other files of the machine.
    GInputStream* stream = g_memory_input_stream_new_from_data(data, gssize(size), nullptr);
    RsvgHandle* handle = rsvg_handle_new_from_stream_sync(stream, nullptr, RSVG_HANDLE_FLAGS_NONE, nullptr, &error);
    g_object_unref(stream);
    if (!handle) throw fileError(name, "corrupt or unreadable SVG (" + takeMessage(error) + ")");
    return handle;
}

struct Svg {
    RsvgHandle* handle = nullptr;
    ~Svg()
    {
        if (handle) g_object_unref(handle);
    }
};

// The SVG's size in user units: its width and height, else its view box.
bool svgSize(RsvgHandle* handle, double& width, double& height)
{
    // Must come before the size is asked for, since it sets what physical units mean: a width of
    // 1in becomes 96 pixels. Both probing and drawing pass through here, so they agree.
    rsvg_handle_set_dpi(handle, 96.0);
    // Fails when the width or height is missing or a percentage, as there is nothing to take a
    // percentage of. An SVG with just a view box of "0 0 300 200" then measures 300 by 200.
    if (rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height) && width > 0 && height > 0) return true;
    gboolean hasWidth, hasHeight, hasViewBox;
    RsvgLength w, h;
    RsvgRectangle viewBox;
    rsvg_handle_get_intrinsic_dimensions(handle, &hasWidth, &w, &hasHeight, &h, &hasViewBox, &viewBox);
    if (hasViewBox && viewBox.width > 0 && viewBox.height > 0) {
        width = viewBox.width;
        height = viewBox.height;
        return true;
    }
    return false;
}

}  // namespace

VectorDocument probeVector(const std::string& name, Format format, const uint8_t* data, std::size_t size, int page,
                           const InputLimits& limits)
{
    VectorDocument document;
    if (format == Format::kPdf) {
        Pdf pdf;
        openPdf(name, data, size, pdf);
        document.pages = poppler_document_get_n_pages(pdf.document);
        if (document.pages < 1) throw fileError(name, "the PDF has no pages");
        // Comes before the page is fetched, because poppler counts pages from 0 and takes page -
        // 1.
        checkPages(name, document.pages, page, limits);
        PopplerPage* p = poppler_document_get_page(pdf.document, page - 1);
        if (!p) throw fileError(name, "the PDF's page " + std::to_string(page) + " cannot be read");
        poppler_page_get_size(p, &document.width, &document.height);
        g_object_unref(p);
    } else {
        Svg svg;
        svg.handle = openSvg(name, data, size);
        // An SVG is a single page, so any page number but 1 is refused.
        checkPages(name, 1, page, limits);
        if (!svgSize(svg.handle, document.width, document.height))
            throw fileError(name, "the SVG states no size (neither width and height nor a view box)");
    }
    // Written as a negated "greater than" so that NaN is caught too, since any comparison with it
    // is false; infinity needs the separate test.
    if (!(document.width > 0 && document.height > 0) || !std::isfinite(document.width) ||
        !std::isfinite(document.height))
        throw fileError(name, "the page has no area");
    return document;
}

RgbImage drawVector(const std::string& name, Format format, const uint8_t* data, std::size_t size, int page,
                    const VectorPlacement& placement, int width, int height, bool antialias)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    // On failure cairo returns a surface in an error state, not null, and that object has to be
    // destroyed as well.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        throw fileError(name, "out of memory drawing the page");
    }
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surfaceOwner(surface, cairo_surface_destroy);
    cairo_t* cr = cairo_create(surface);
    // Declared after the surface's owner, so the context goes before the surface it draws on.
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> crOwner(cr, cairo_destroy);
    // A new image surface is all zeros, which is black; the card has to start white wherever the
    // design does not paint.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    if (!antialias) {
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
        cairo_font_options_t* fonts = cairo_font_options_create();
        cairo_font_options_set_antialias(fonts, CAIRO_ANTIALIAS_NONE);
        cairo_font_options_set_hint_style(fonts, CAIRO_HINT_STYLE_NONE);
        cairo_set_font_options(cr, fonts);
        cairo_font_options_destroy(fonts);
    }

    VectorDocument document;
    Pdf pdf;
    Svg svg;
    PopplerPage* pdfPage = nullptr;
    if (format == Format::kPdf) {
        openPdf(name, data, size, pdf);
        pdfPage = poppler_document_get_page(pdf.document, page - 1);
        if (!pdfPage) throw fileError(name, "the PDF's page " + std::to_string(page) + " cannot be read");
        poppler_page_get_size(pdfPage, &document.width, &document.height);
    } else {
        svg.handle = openSvg(name, data, size);
        if (!svgSize(svg.handle, document.width, document.height))
            throw fileError(name, "the SVG states no size (neither width and height nor a view box)");
        // For an SVG the cairo settings above are joined by the style sheet, which must be in
        // place before the drawing starts.
        if (!antialias) {
            GError* error = nullptr;
            if (!rsvg_handle_set_stylesheet(svg.handle, reinterpret_cast<const guint8*>(kHardEdges),
                                            std::strlen(kHardEdges), &error))
                throw fileError(name, "cannot turn anti-aliasing off (" + takeMessage(error) + ")");
        }
    }
    // Declared after pdf, so the page is released before its document.
    std::unique_ptr<PopplerPage, void (*)(PopplerPage*)> pageOwner(
        pdfPage, [](PopplerPage* p) { if (p) g_object_unref(p); });

    // Card pixel = offset + scale * (turned design point).
    cairo_translate(cr, placement.offsetX, placement.offsetY);
    // Cairo applies the transform set last to a point first: the design is turned, then scaled,
    // then moved by the offset.
    cairo_scale(cr, placement.scaleX, placement.scaleY);
    const double w = document.width, h = document.height;
    // The mask keeps the turn within 0 to 3: 5 acts as 1, and -1 as 3.
    switch (placement.quarterTurns & 3) {
    // Turning about the origin moves the page to negative x, and the shift by h brings it back:
    // (x, y) lands on (h - y, x). On a 300 by 200 page the top left corner goes to (200, 0), the
    // top right of the turned page.
    case 1:
        cairo_translate(cr, h, 0);
        cairo_rotate(cr, M_PI / 2);
        break;
    // (x, y) lands on (w - x, h - y).
    case 2:
        cairo_translate(cr, w, h);
        cairo_rotate(cr, M_PI);
        break;
    // (x, y) lands on (y, w - x), so the top left corner of a 300 by 200 page goes to (0, 300),
    // the bottom left.
    case 3:
        cairo_translate(cr, 0, w);
        cairo_rotate(cr, -M_PI / 2);
        break;
    default: break;
    }
    // Set after the transform, so it is the page's own box that is clipped; content outside it
    // cannot mark the rest of the card.
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_clip(cr);
    if (pdfPage) {
        // As it would be printed: annotations' print forms, no screen-only parts.
        poppler_page_render_for_printing(pdfPage, cr);
    } else {
        GError* error = nullptr;
        // The viewport is the document's own size, so all scaling comes from the cairo transform
        // and none is applied twice.
        const RsvgRectangle viewport{0, 0, w, h};
        if (!rsvg_handle_render_document(svg.handle, cr, &viewport, &error))
            throw fileError(name, "cannot draw the SVG (" + takeMessage(error) + ")");
    }
    // A cairo context keeps its first error and ignores later calls, so one check here covers all
    // the drawing above.
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
        throw fileError(name, std::string("cannot draw the page (") + cairo_status_to_string(cairo_status(cr)) + ")");
    // Pending drawing has to reach memory before the pixels are read directly.
    cairo_surface_flush(surface);

    RgbImage out(width, height);
    const unsigned char* pixels = cairo_image_surface_get_data(surface);
    // Rows may be padded beyond four bytes a pixel, so each row is found by the stride and not by
    // the width.
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(pixels + std::size_t(y) * stride);
        uint8_t* d = out.pixel(0, y);
        for (int x = 0; x < width; ++x, d += 3) {
            // Each pixel is a 32-bit number with red in bits 16 to 23 and the top byte unused, so
            // shifting works in either byte order: 0x00ff8040 gives 255, 128, 64.
            d[0] = uint8_t(row[x] >> 16);
            d[1] = uint8_t(row[x] >> 8);
            d[2] = uint8_t(row[x]);
        }
    }
    return out;
}

}  // namespace input
}  // namespace plvtool
