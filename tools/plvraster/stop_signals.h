// Ctrl-C and `kill` while cards are made: the run stops between its steps,
// removes what it had not finished and says what was done, instead of
// dying with hidden temporary files left behind.
#ifndef PLVRASTER_TOOL_STOP_SIGNALS_H
#define PLVRASTER_TOOL_STOP_SIGNALS_H

#include "errors.h"

namespace plvtool {

// From here on SIGINT, SIGTERM and SIGHUP (where there is one) only ask
// the run to stop, unless the caller had them ignored; a second one ends
// the process at once, as usual, for a run that does not stop.
void catchStopSignals();

// The signal that asked to stop, 0 when none did.
int stopSignal();

// 128 + the signal, the shell's code for a run ended by it.
int stoppedExitCode();

// "SIGINT", "SIGTERM", "SIGHUP".
const char* stopSignalName();

// Thrown at the points where a card may stop without harm.
class Stopped : public ToolError {
public:
    Stopped();
};

// Throws Stopped when a stop was asked for.
void stopPoint();

}  // namespace plvtool

#endif  // PLVRASTER_TOOL_STOP_SIGNALS_H
