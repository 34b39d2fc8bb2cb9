// Stand-in of the OPM.cpp kit's chip class, written from what the driver (fm/opm_drv.h) asks of
// it: chip objects that render through the engine's YM2151 core (one core instance each) and keep
// timers A and B of their own, counted in microseconds of chip time, which only Count advances.
#pragma once
#include "fm/opm_drv.h"

extern const OpmKitOps OpmKitStandin;
