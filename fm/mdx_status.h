// The MDX row's song-status slots (track records and the OPM image of a display snapshot).
#pragma once
#include <cstdint>

constexpr int kMdxStatusWords = 38;  // words of a track record

void MdxStatusRegister();
