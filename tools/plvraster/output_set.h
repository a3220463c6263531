// The files of one printed card as one set: a folder that holds a manifest
// holds exactly that run's panels and previews, never some of an earlier
// card's beside them, and a run that fails leaves the earlier set as it was.
#ifndef PLVRASTER_TOOL_OUTPUT_SET_H
#define PLVRASTER_TOOL_OUTPUT_SET_H

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "output_file.h"

namespace plvtool {

// The names a card's run writes into its folder, and the hidden
// temporaries it may have left: what a folder of an earlier run holds.
bool isCardOutputName(const std::string& name);

// The folder name for a card's outputs, from its file name without the
// extension: only letters, digits, '-', '_' and '.' (anything else, a byte
// at a time, becomes '_'), never starting with '.', at most 100 bytes, and
// "card" when nothing is left, so that it is never hidden, '.' or '..'
// and never leaves the folder it is put in.
std::string cardFolderName(const std::string& cardPath);

class OutputSet {
public:
    // Nothing is touched yet. When `folder` does not exist, or holds only
    // the files of an earlier run, the set is made in a fresh hidden folder
    // beside it and swapped in whole; when it holds anything else of the
    // user's (or is a link, or its parent takes no new folder), the files
    // go into it under temporary names and are renamed in together.
    explicit OutputSet(std::string folder);
    // Without commit(), every file written for the set goes again.
    ~OutputSet();
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;

    // One file of the set (safe from several threads); it is not visible
    // under `folder` before commit(). Throws ToolError.
    void add(const std::string& name, const void* data, std::size_t size);
    // The manifest last, then the set in place of whatever was there.
    void commit(const std::string& manifestName, const std::string& manifest);

    const std::string& folder() const { return folder_; }

private:
    void stageInPlace();
    void swapIn();
    void renameInPlace();

    std::string folder_;   // as given, for messages
    std::filesystem::path target_;  // the folder itself ("out/" is "out")
    std::string staging_;  // the fresh folder, empty when writing in place
    bool committed_ = false;
    std::mutex mutex_;
    std::vector<std::string> names_;
    std::vector<std::unique_ptr<OutputFile>> pending_;  // in place only
};

}  // namespace plvtool

#endif  // PLVRASTER_TOOL_OUTPUT_SET_H
