// The loop finder of register logs (GYM, S98, CYM, MYM): the longest stretch of the log before a
// middle marker whose bytes repeat, byte for byte, just before an end marker. With the
// significance mask, writes that do not shape the sound (timer and DAC registers, end and
// data-block codes) are left out of the comparison on the region's side.
#pragma once
#include <cstddef>
#include <cstdint>

// 0 for the OPN family's timer registers (0x24-0x27) and DAC registers (0x2A, 0x2B), else 1.
int LoopIsSignificantReg(int32_t reg);

// Searches the region [start, middle) of the image against the bytes before end; result gets
// {region offset, anchor offset}, both relative to start, or {0, 0} when nothing matches (also
// for positions outside the image or start after middle). songType picks the mask's command
// layout; masked 1 uses the mask.
void LoopFindInLog(const uint8_t* image, size_t size, uint32_t start, uint32_t middle, uint32_t end,
                   int32_t result[2], int32_t songType, int masked);
