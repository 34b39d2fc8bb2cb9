// Writes the demo song of the play command: make_demo PATH
#include <cstdio>

#include "tools/demo/demo_song.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_demo PATH\n");
    return 2;
  }
  demo::Bytes song = demo::DemoSong();
  FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(song.data(), 1, song.size(), f) != song.size()) return 1;
  return std::fclose(f) == 0 ? 0 : 1;
}
