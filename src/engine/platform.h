// The few things the engine needs from the operating system.
#ifndef PLVRASTER_ENGINE_PLATFORM_H
#define PLVRASTER_ENGINE_PLATFORM_H

namespace plv {

// The system's last error code, passed with every catch-all message.
long lastErrorCode();

// Sends a message to the platform's debugger output channel. On Windows
// that is OutputDebugStringA; elsewhere there is no such channel and the
// engine's message sink is the only place the message goes.
void platformDebugOutput(const char* message);

}  // namespace plv

#endif  // PLVRASTER_ENGINE_PLATFORM_H
