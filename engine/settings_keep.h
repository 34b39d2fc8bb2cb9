// Settings kept across a reload. A reload first runs a check parse of the new line, which must
// leave the running engine as it is, then stops playback and runs the full parse; comparing the
// settings of that parse with those in force before tells whether the output device, timers and
// buffers may be kept or the engine must be rebuilt. One save area holds one generation.
#pragma once
#include <cstdint>

// Copies the live values of the kept groups into the save area.
void SettingsSave();
// Copies the save area back over the live values (the whole live render settings record too).
// A work record that the parse allocated since the save is freed, not dropped.
void SettingsApply();
// 0 when the settings of the parse just made match the save area in every compared group, else
// the number of the first group that differs. Sets the work-record size and the seek minutes in
// force to those of the new song type (groups 41 and 42).
int SettingsCompare();
