// Module player's engine tick: ModAdvance steps the current module song (the SongWork record of
// song types 16 and 17) without sound while a seek runs, and drives the fade and the end.
#pragma once
#include <cstdint>

#include "console/mod_model.h"

// Frees the current module (the row's stop).
void ModUnload();
// Fills the module player's rows of the player table.
void ModRegister();
// One engine tick of the current module song: 1 while it plays, 0 when it has ended.
int32_t ModAdvance();
