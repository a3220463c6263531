// Reading an input's bytes without trusting it: what it is, how large it
// is and whether it ends are all checked before it can cost memory or
// block the tool.
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "errors.h"
#include "input_stage.h"

namespace plvtool {
namespace input {

namespace {

// Tells what an input is from its first bytes, reads it within the limits and holds the size and
// page checks that the format readers share. readInput opens the path or takes standard input,
// sniffs the first piece and stops early if the format is unknown. Whatever was collected then
// goes through checkBytes, so files and bytes already in memory are refused with the same
// messages. Failed checks are thrown as errors that carry the input's name.
bool startsWith(const uint8_t* data, std::size_t size, const char* signature, std::size_t length)
{
    return size >= length && std::memcmp(data, signature, length) == 0;
}

// An SVG file may start with a byte-order mark, white space, an XML
// declaration and comments before its <svg element.
bool looksLikeSvg(const uint8_t* data, std::size_t size)
{
    std::size_t i = 0;
    if (startsWith(data, size, "\xef\xbb\xbf", 3)) i = 3;
    while (i < size && (data[i] == ' ' || data[i] == '\t' || data[i] == '\r' || data[i] == '\n')) ++i;
    if (i >= size || data[i] != '<') return false;
    // The search for the element is kept to kSniffBytes from the first "<", so a large XML file is
    // not scanned to its end.
    const std::string head(reinterpret_cast<const char*>(data + i), std::min<std::size_t>(size - i, kSniffBytes));
    // An XML declaration, comment or doctype alone proves nothing, since other XML files start so
    // too; "<svg" must also appear within the window. A prologue longer than the window leaves the
    // file unknown.
    return head.compare(0, 4, "<svg") == 0 ||
           ((head.compare(0, 5, "<?xml") == 0 || head.compare(0, 4, "<!--") == 0 ||
             head.compare(0, 9, "<!DOCTYPE") == 0) &&
            head.find("<svg") != std::string::npos);
}

std::string describeError(int error)
{
    return std::strerror(error);
}

}  // namespace

const char* formatName(Format format)
{
    switch (format) {
    case Format::kPng: return "png";
    case Format::kJpeg: return "jpeg";
    case Format::kTiff: return "tiff";
    case Format::kWebp: return "webp";
    case Format::kGif: return "gif";
    case Format::kHeif: return "heif";
    case Format::kPnm: return "pnm";
    case Format::kBmp: return "bmp";
    case Format::kPdf: return "pdf";
    case Format::kSvg: return "svg";
    case Format::kRaster: return "raster";
    case Format::kUnknown: break;
    }
    return "unknown";
}

// Each test checks the size first, so short input is fine: mayHavePages passes 16 bytes at most.
// SVG comes last, being the one test that searches instead of comparing fixed places.
Format sniff(const uint8_t* data, std::size_t size)
{
    if (startsWith(data, size, "\x89PNG\r\n\x1a\n", 8)) return Format::kPng;
    if (startsWith(data, size, "\xff\xd8\xff", 3)) return Format::kJpeg;
    // The length is passed along because these signatures hold a zero byte, where a string
    // function would stop. II marks little-endian files and MM big-endian ones.
    if (startsWith(data, size, "II*\0", 4) || startsWith(data, size, "MM\0*", 4)) return Format::kTiff;
    // RIFF is a container that sound files use too, so the type at byte 8 decides; the four bytes
    // between are a length.
    if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0)
        return Format::kWebp;
    if (startsWith(data, size, "GIF87a", 6) || startsWith(data, size, "GIF89a", 6)) return Format::kGif;
    // MP4 video has the same layout, a box length and then "ftyp", so only the brand at byte 8
    // tells an image. AVIF counts as HEIF here.
    if (size >= 12 && std::memcmp(data + 4, "ftyp", 4) == 0) {
        const std::string brand(reinterpret_cast<const char*>(data + 8), 4);
        if (brand == "heic" || brand == "heix" || brand == "mif1" || brand == "msf1" || brand == "avif" ||
            brand == "heim" || brand == "heis")
            return Format::kHeif;
    }
    // Binary and plain grey and colour maps (P5, P6, P2, P3) and bitmaps (P4, P1).
    if (size >= 3 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6' &&
        (data[2] == ' ' || data[2] == '\n' || data[2] == '\r' || data[2] == '\t'))
        return Format::kPnm;
    // Two letters are a weak signature, so a minimum length is asked for as well.
    if (size >= 26 && data[0] == 'B' && data[1] == 'M') return Format::kBmp;
    if (startsWith(data, size, "%PDF-", 5)) return Format::kPdf;
    // Each sync word is listed with its reverse, as the writer's byte order may differ; the raster
    // reader swaps the fields later.
    if (startsWith(data, size, "RaS2", 4) || startsWith(data, size, "2SaR", 4) ||
        startsWith(data, size, "RaS3", 4) || startsWith(data, size, "3SaR", 4) ||
        startsWith(data, size, "RaSt", 4) || startsWith(data, size, "tSaR", 4))
        return Format::kRaster;
    if (looksLikeSvg(data, size)) return Format::kSvg;
    return Format::kUnknown;
}

Format checkBytes(const std::string& name, const uint8_t* data, std::size_t size, const InputLimits& limits)
{
    if (size == 0) throw fileError(name, "the file is empty");
    if (size > limits.maxFileBytes)
        throw fileError(name, "the file is " + std::to_string(size) + " bytes, more than the limit of " +
                                  std::to_string(limits.maxFileBytes) + " (--max-file-size)");
    const Format format = sniff(data, size);
    if (format == Format::kUnknown)
        throw fileError(name, "not an image this tool reads (PNG, JPEG, TIFF, WebP, GIF, HEIF, PNM, BMP, PDF, SVG "
                              "or print-dialog raster)");
    return format;
}

void checkClaimedSize(const std::string& name, uint64_t width, uint64_t height, uint64_t decoderBytes,
                      const InputLimits& limits)
{
    if (width == 0 || height == 0) throw fileError(name, "the image has no pixels");
    // Each side is below 2^32, so the product cannot wrap.
    if (width > 0xffffffffu || height > 0xffffffffu || width * height > limits.maxPixels)
        throw fileError(name, "the image claims " + std::to_string(width) + " x " + std::to_string(height) +
                                  " pixels, more than the limit of " + std::to_string(limits.maxPixels) +
                                  " (--max-pixels)");
    // The shift gives whole megabytes, rounded down: 1610612736 bytes are shown as 1536 MB. A
    // decoderBytes of 0 passes.
    if (decoderBytes > limits.maxDecoderBytes)
        throw fileError(name, "decoding the image would take " + std::to_string(decoderBytes >> 20) +
                                  " MB, more than the limit of " + std::to_string(limits.maxDecoderBytes >> 20) +
                                  " MB (--max-memory)");
}

void checkPages(const std::string& name, int pages, int page, const InputLimits& limits)
{
    // The limit comes first, so a document that is too long is refused even when the page asked
    // for exists. Pages count from 1.
    if (pages > limits.maxPages)
        throw fileError(name, "the document has " + std::to_string(pages) + " pages, more than the limit of " +
                                  std::to_string(limits.maxPages) + " (--max-pages)");
    if (page < 1 || page > pages)
        throw fileError(name, "there is no page " + std::to_string(page) + "; the document has " +
                                  std::to_string(pages) + (pages == 1 ? " page" : " pages"));
}

// Answers true for whatever it cannot open or read, and for an empty file, leaving the error to
// the full read.
bool mayHavePages(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return true;
    struct stat info;
    uint8_t head[16];
    ssize_t got = -1;
    // Anything but a regular file leaves got at -1, so no bytes are taken from a pipe that a later
    // read would miss.
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) got = ::read(fd, head, sizeof head);
    ::close(fd);
    if (got <= 0) return true;
    const Format format = sniff(head, std::size_t(got));
    return format == Format::kPdf || format == Format::kTiff || format == Format::kRaster;
}

InputBytes readInput(const std::string& path, const InputLimits& limits)
{
    InputBytes input;
    int fd = 0;
    const bool standardInput = path == "-";
    if (!standardInput) {
        // Non-blocking, so that a FIFO without a writer is refused below
        // instead of holding the tool for ever; a symbolic link loop is an
        // error of its own here, not "no such file".
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            // Saved at once, because building the message, or closing the file as below, may
            // change errno.
            const int error = errno;
            if (error == ENOENT) throw fileError(path, "no such file");
            throw fileError(path, "cannot open the file: " + describeError(error));
        }
        struct stat info;
        if (fstat(fd, &info) != 0) {
            const int error = errno;
            ::close(fd);
            throw fileError(path, "cannot read the file: " + describeError(error));
        }
        if (!S_ISREG(info.st_mode)) {
            ::close(fd);
            if (S_ISDIR(info.st_mode)) throw fileError(path, "is a directory, not a file");
            throw fileError(path, "not a regular file (a device, a FIFO or a socket); give a file, or - for "
                                  "standard input");
        }
        // Refuses a large file before reading any of it. The loop below keeps the limit too, as a
        // file can grow and standard input has no size to ask for.
        if (uint64_t(info.st_size) > limits.maxFileBytes) {
            ::close(fd);
            throw fileError(path, "the file is " + std::to_string(uint64_t(info.st_size)) +
                                      " bytes, more than the limit of " + std::to_string(limits.maxFileBytes) +
                                      " (--max-file-size)");
        }
        // A regular file never blocks; reads below can be plain.
        const int flags = fcntl(fd, F_GETFL);
        if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        input.bytes.reserve(std::size_t(info.st_size));
    }
    // From here on the file is closed on leaving, by return or by exception; the errors above
    // close it by hand. Standard input is left open.
    struct Closer {
        int fd;
        bool own;
        ~Closer()
        {
            if (own) ::close(fd);
        }
    } closer{fd, !standardInput};

    // First the signature, then the rest, never past the limit (plus one
    // byte, to know that it was passed).
    const std::string name = standardInput ? "standard input" : path;
    std::size_t wanted = kSniffBytes;
    bool checked = false;
    for (;;) {
        const std::size_t have = input.bytes.size();
        // With a limit of 1000, the first read asks for 512 bytes and the next for 489. At 1001
        // bytes room is 0 and the loop ends, and checkBytes sees that the limit was passed.
        const std::size_t room = std::min<uint64_t>(wanted, limits.maxFileBytes + 1 - have);
        if (room == 0) break;
        input.bytes.resize(have + room);
        ssize_t got;
        do {
            got = ::read(fd, input.bytes.data() + have, room);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            const int error = errno;
            throw fileError(name, "cannot read the file: " + describeError(error));
        }
        // A read may bring less than was asked for, as pipes often do, so the buffer is cut back
        // to what arrived.
        input.bytes.resize(have + std::size_t(got));
        if (got == 0) break;
        // A pipe can deliver a few bytes at a time, so the format is judged only when kSniffBytes
        // are there. A shorter input ends the loop first and is judged by checkBytes.
        if (!checked && input.bytes.size() >= kSniffBytes) {
            checked = true;
            // Leaves the loop instead of throwing, so that checkBytes words the refusal.
            if (sniff(input.bytes.data(), input.bytes.size()) == Format::kUnknown) break;
        }
        // Grow the reads as the file does, so that a large one costs few calls.
        if (checked) wanted = std::max<std::size_t>(wanted, std::min<std::size_t>(input.bytes.size(), 16u << 20));
    }
    input.format = checkBytes(name, input.bytes.data(), input.bytes.size(), limits);
    return input;
}

}  // namespace input
}  // namespace plvtool
