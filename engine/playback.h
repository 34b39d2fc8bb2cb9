// Playback start and stop, and the stream pump of the main loop.
#pragma once

void PlayStop();
// One stream render step of the main loop: 1 when it did work.
int PlayStreamPump();
