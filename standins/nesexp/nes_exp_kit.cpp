// The stand-in kit's table and its entry (see nes_exp_kit.h).
#include "standins/nesexp/nes_exp_kit.h"

int32_t NesExpLevel[kNesExpLevels];
int32_t NesExpTableBuilds;

void NesExpBuildTables() {
  // The chips' DACs are linear: level g is g / 32 of full scale (the FDS's gain stops at 32).
  for (int g = 0; g < kNesExpLevels; g++) NesExpLevel[g] = (g > 32 ? 32 : g) * 4096 / 32;
  NesExpTableBuilds++;
}

const NesExpKit NesExpStandin = {
    {FdsReset, FdsWrite, FdsRead, FdsRender},
    {Mmc5Reset, Mmc5Write, Mmc5Read, Mmc5Render},
    {N106Reset, N106Write, N106Read, N106Render},
    NesExpBuildTables,
    FdsPeek,
};
