// The cards a batch is given: file names, folders (their card images) and
// @FILE lists (one name a line), as the neighbouring image tools take them.
#ifndef PLVRASTER_TOOL_BATCH_INPUTS_H
#define PLVRASTER_TOOL_BATCH_INPUTS_H

#include <string>
#include <vector>

namespace plvtool {

// Expands `arguments` in order: "@FILE" is replaced by the names in FILE
// (one a line, as written; blank lines and lines starting with # are
// skipped; a CR before the line end is dropped), a folder by the PNG and
// JPEG files directly in it, by name; anything else is kept as it is (a
// missing file is the card's own error). Throws ToolError for a list that
// cannot be read, and for a folder or list that holds no card.
std::vector<std::string> expandBatchInputs(const std::vector<std::string>& arguments);

}  // namespace plvtool

#endif  // PLVRASTER_TOOL_BATCH_INPUTS_H
