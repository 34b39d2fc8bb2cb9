// Entry tables of the outside OPM libraries (filled by the run-time loader on Windows).
#include "output/outside_opm.h"

X68SoundApi X68Sound;
X68OpmEmuApi X68OpmEmu;
