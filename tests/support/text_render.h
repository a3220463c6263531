// Text rendered by a real typesetter (ImageMagick with a DejaVu font), as
// cards and test inputs get it: anti-aliased edges, real glyph shapes.
#ifndef PLVRASTER_TESTS_SUPPORT_TEXT_RENDER_H
#define PLVRASTER_TESTS_SUPPORT_TEXT_RENDER_H

#include <string>

#include "png_io.h"

namespace plvtest {

// Black text on white, `pointSize` points at 72 dots per inch. An empty
// image (width 0) when the renderer is not installed. `text` is passed to
// the renderer as one quoted word; it must not contain a single quote.
RgbImage renderText(const std::string& text, int pointSize, const std::string& font = "DejaVu-Sans");

}  // namespace plvtest

#endif  // PLVRASTER_TESTS_SUPPORT_TEXT_RENDER_H
