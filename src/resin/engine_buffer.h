// The engine's self-releasing working buffer lives with the engine.
#include "engine/engine_buffer.h"  // IWYU pragma: export
