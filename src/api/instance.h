// The one engine instance behind the exports.
#ifndef PLVRASTER_API_INSTANCE_H
#define PLVRASTER_API_INSTANCE_H

class CNewRaster;

namespace plv {

// Null before the library is attached to a process, and when creating the
// engine failed.
extern CNewRaster* g_raster;

void processAttach();
void processDetach();

}  // namespace plv

#endif  // PLVRASTER_API_INSTANCE_H
