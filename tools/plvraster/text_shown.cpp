/*
 * Makes bytes from outside showable and tests whether they are UTF-8. Both public functions walk
 * the string from the front and share one helper that measures a multi-byte character. Where the
 * helper finds none, shown() escapes a single byte and goes on, while isUtf8() gives up.
 */
#include "text_shown.h"

#include <cstdio>

namespace plvtool {

namespace {

// Length of the well-formed UTF-8 character at text[i] (2..4), or 0 when
// the bytes there are not one (overlong forms, surrogates and code points
// above U+10FFFF included).
std::size_t utf8Length(const std::string& text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        // E0 followed by 80..9f would be an overlong form, and ED followed by a0..bf a surrogate;
        // so ED A0 80 fails at its second byte.
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    // A character cut off by the end of the text is rejected before the bytes after the lead are
    // read.
    if (i + length > text.size()) return 0;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xbf) return 0;
    return length;
}

}  // namespace

std::string shown(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7f) {
            out += char(c);
            ++i;
            continue;
        }
        if (c >= 0x80) {
            if (const std::size_t n = utf8Length(text, i)) {
                out.append(text, i, n);
                i += n;
                continue;
            }
        }
        char escaped[5];
        // Four characters and the terminator fill the buffer exactly: byte 1b becomes \x1b.
        std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
        out += escaped;
        // Only the one bad byte is consumed, so a valid character right after it is still
        // recognised.
        ++i;
    }
    return out;
}

bool isUtf8(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t n = utf8Length(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

}  // namespace plvtool
