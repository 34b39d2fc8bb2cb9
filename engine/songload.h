// Song loading: finds the song named last on the line, reads it and starts its player.
#pragma once

// 1 when the song plays, 0 when it failed to load. window: the main window (a HWND).
int SongLoad(int argc, char** argv, void* window);
