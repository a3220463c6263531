// Placeholder until the decoder is built.
#include "pipeline/panel_format.h"

namespace plv {

DecodedPanel decodePanel(const uint8_t*, int) { return DecodedPanel{}; }
DotPosition dotPosition(int, int, int) { return DotPosition{0, 0}; }

}  // namespace plv
