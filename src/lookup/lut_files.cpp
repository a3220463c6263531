// Loading the colour and black lookup files into the four tables.
//
// Each file is read line by line into a buffer of 80 characters. Only the
// first 79 characters of a line count; the rest of a longer line is
// skipped like any trailing text, so a long comment never shifts the
// entries of later lines. The end of a file is not an error by itself:
// once no further line can be read the buffer keeps the last line, which
// supplies every remaining entry of a short file.
#include <cstdio>
#include <memory>

#include "engine/CNewRaster.h"
#include "engine/platform.h"

namespace {

constexpr int kLineBuffer = 80;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Reads the next line of `f` into `line` (at most kLineBuffer - 1
// characters, the newline kept when it fits, terminated), skipping what
// lies beyond. Returns false, with `line` unchanged, when the file has no
// further character.
bool readLine(std::FILE* f, char (&line)[kLineBuffer]) {
    int c = std::fgetc(f);
    if (c == EOF) return false;
    int n = 0;
    while (c != EOF) {
        if (n < kLineBuffer - 1) line[n++] = static_cast<char>(c);
        if (c == '\n') break;
        c = std::fgetc(f);
    }
    line[n] = '\0';
    return true;
}

// Reads the entries of one file: `count` numbers per line for each of the
// 256 input levels, into tables[0..count-1]. Entries converted before a
// format failure stay where they were stored.
enum class LoadResult { Loaded, Unopenable, BadFormat };

LoadResult loadTableFile(const std::string& path, double (*tables)[plv::kLutEntries], int count) {
    File file(std::fopen(path.c_str(), "r"));
    if (!file) return LoadResult::Unopenable;
    char line[kLineBuffer];
    bool haveLine = false;
    for (int i = 0; i < plv::kLutEntries; ++i) {
        if (readLine(file.get(), line)) haveLine = true;
        // An empty file leaves no line to take the entries from.
        if (!haveLine) return LoadResult::BadFormat;
        const int converted = count == 3
                                  ? std::sscanf(line, "%lf%lf%lf", &tables[0][i], &tables[1][i], &tables[2][i])
                                  : std::sscanf(line, "%lf", &tables[0][i]);
        if (converted < count) return LoadResult::BadFormat;
    }
    return LoadResult::Loaded;
}

}  // namespace

int CNewRaster::readLUTS() {
    try {
        if (lutsLoaded) return 1;
        struct Source {
            const std::string& path;
            int firstTable;
            int count;
        };
        const Source sources[] = {{colorLutPath, 0, 3}, {blackLutPath, 3, 1}};
        for (const Source& s : sources) {
            switch (loadTableFile(s.path, &colorLut[s.firstTable], s.count)) {
                case LoadResult::Loaded:
                    break;
                case LoadResult::Unopenable:
                    trace("CNewRaster::readLUTS - Unable to open file:%s\n", s.path.c_str());
                    return 0;
                case LoadResult::BadFormat:
                    trace("CNewRaster::readLUTS - Invalid Color Lookup file format:%s\n", s.path.c_str());
                    return 0;
            }
        }
        lutsLoaded = true;
        return 1;
    } catch (...) {
        trace("CNewRaster::readLUTS - Exception: %ld\n", plv::lastErrorCode());
        return 0;
    }
}
