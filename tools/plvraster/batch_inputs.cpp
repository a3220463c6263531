/*
 * Turns the arguments of a batch into one flat list of card names. Each argument goes one of three
 * ways: a list file is read line by line, a folder is searched for card images, and anything else
 * passes through unchecked. The results are joined in argument order, and duplicates stay.
 */
#include "batch_inputs.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "errors.h"
#include "output_file.h"

namespace plvtool {

namespace fs = std::filesystem;

namespace {

// Goes by the extension alone, in lower case, so "CARD.JPG" counts; the content is not looked at.
bool isCardImage(const fs::path& path)
{
    std::string ext = path.extension().string();
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    // The names the input stage's formats go by (print-dialog raster has
    // no usual one: name such a file, or list it).
    static const char* const kExtensions[] = {".png", ".jpg",  ".jpeg", ".jpe", ".tif", ".tiff", ".webp",
                                              ".gif", ".heic", ".heif", ".avif", ".pnm", ".pbm",  ".pgm",
                                              ".ppm", ".bmp",  ".pdf",  ".svg"};
    return std::find(std::begin(kExtensions), std::end(kExtensions), ext) != std::end(kExtensions);
}

std::vector<std::string> listed(const std::string& listPath)
{
    const std::string text = readWholeFile(listPath);
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t first = line.find_first_not_of(" \t");
        // Blanks in front matter only for this test; the name itself is kept with them. A last
        // line without a line break is read too.
        if (first == std::string::npos || line[first] == '#') continue;
        names.push_back(line);
    }
    if (names.empty()) throw fileError(listPath, "the list names no card");
    return names;
}

std::vector<std::string> folderCards(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        // An entry whose type cannot be read is passed over, and its error stays apart from the
        // one that fails the folder.
        std::error_code typeError;
        if (entry.is_regular_file(typeError) && isCardImage(entry.path())) names.push_back(entry.path().string());
    }
    if (error) throw fileError(folder, "cannot read the folder: " + error.message());
    if (names.empty()) throw fileError(folder, "the folder holds no card image (PNG, JPEG, TIFF, WebP, GIF, HEIF, PNM, BMP, PDF or SVG)");
    // Directory order is unspecified; sorting makes the batch order repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::vector<std::string> expandBatchInputs(const std::vector<std::string>& arguments)
{
    std::vector<std::string> inputs;
    for (const std::string& argument : arguments) {
        std::error_code error;
        std::vector<std::string> more;
        // A lone "@" is taken as an ordinary name.
        if (argument.size() > 1 && argument[0] == '@')
            more = listed(argument.substr(1));
        else if (fs::is_directory(argument, error))
            more = folderCards(argument);
        else
            more = {argument};
        inputs.insert(inputs.end(), more.begin(), more.end());
    }
    return inputs;
}

}  // namespace plvtool
