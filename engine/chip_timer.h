// Chip-timer mode: the song's ticks come from the timer interrupt of the chip engine that plays
// it instead of a sequencer timer. For the OPM family the tick callback goes to the outside
// X68Sound library, the engine's YM2151 core or the OPM.cpp driver, by DLLLtype; for the YM2612
// and YM2608 (GYM, S98) to the timer handler of the engine's own OPN core (DLLLtype 2).
#pragma once
#include <cstdint>

#include "output/outside_opm.h"

// Whether the current song and configuration take chip-timer mode (/Y36 0 and an engine that
// can call back).
bool ChipTimerWanted();
// Hands the tick callback to the chosen engine and refreshes the song's timer registers.
void ChipTimerAttach();
// Takes the callback back from the engine that has it (nothing when none has).
void ChipTimerDetach();

// The callback the engines get; it runs PlayEngineTick on the engine's thread.
void KORVEL_CDECL PlayEngineTickCallback();
// One tick at the stream clock's time; the clock then moves on by the song's tick period.
void PlayEngineTick();
