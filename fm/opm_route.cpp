// OPM write router (see opm_route.h). The engine writers are added with the engines.
#include "fm/opm_route.h"

#include "engine/play.h"

void OpmRouteWrite(int32_t, int32_t) {
  if (RegWritesSuspended) return;
}

OpmWriteFnT OpmWriteFn = OpmRouteWrite;
OpmWriteFnT OpmEngineWriteFn = OpmRouteWrite;
