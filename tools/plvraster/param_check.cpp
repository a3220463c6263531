#include "param_check.h"

#include <vector>

#include "card_engine.h"
#include "errors.h"
#include "output_file.h"
#include "param_position.h"

namespace plvtool {

void loadParams(CNewRaster& engine, const std::string& path)
{
    // A missing or unreadable file gets a plain message; the text is also
    // what the position of a failure is found in.
    const std::string text = readWholeFile(path);
    std::vector<std::string> messages;
    engine.setMessageSink([&messages](const char* m) { messages.emplace_back(m ? m : ""); });
    const bool ok = engine.ReadProcessParams(path.c_str());
    engine.setMessageSink(nullptr);
    if (ok) return;
    std::string problem = chooseLibraryMessage(messages);
    if (auto stop = findParamStop(text)) problem += "; reading stopped at " + describe(*stop);
    throw fileError(path, problem);
}

void loadLookupFiles(CNewRaster& engine, const std::string& colorLut, const std::string& blackLut)
{
    // Read the files ourselves first: a missing file gets a plain message
    // instead of the library's.
    readWholeFile(colorLut);
    readWholeFile(blackLut);
    std::vector<std::string> messages;
    engine.setMessageSink([&messages](const char* m) { messages.emplace_back(m ? m : ""); });
    engine.SetLUTSFilePaths(colorLut.c_str(), blackLut.c_str());
    const bool ok = engine.readLUTS() != 0;
    engine.setMessageSink(nullptr);
    if (ok) return;
    const std::string problem = chooseLibraryMessage(messages);
    const bool black = problem.find(blackLut) != std::string::npos && problem.find(colorLut) == std::string::npos;
    throw fileError(black ? blackLut : colorLut, problem);
}

}  // namespace plvtool
