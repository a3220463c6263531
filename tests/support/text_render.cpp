#include "text_render.h"

#include <stdexcept>

#include "fixtures.h"

namespace plvtest {

RgbImage renderText(const std::string& text, int pointSize, const std::string& font) {
    if (text.find('\'') != std::string::npos || font.find('\'') != std::string::npos)
        throw std::invalid_argument("renderText: no single quotes");
    TempDir dir;
    const std::string out = dir.file("text.png");
    // The stand-in found on some machines only converts existing PNG files;
    // the version query tells the real renderer apart.
    if (!runCommand("convert -version 2>/dev/null | grep -q ImageMagick")) return RgbImage{};
    const std::string command = "convert -background white -fill black -font '" + font + "' -pointsize " +
                                std::to_string(pointSize) + " 'label:" + text + "' 'png:" + out + "'";
    if (!runCommand(command)) return RgbImage{};
    return readPng(out);
}

}  // namespace plvtest
