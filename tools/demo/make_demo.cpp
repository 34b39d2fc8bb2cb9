// Writes the demo song of the play command, or a one-note tone song for the tests:
//   make_demo PATH               the demo song
//   make_demo --tone NOTE LEN PATH   one note (the song's note number) held for LEN clocks
//   make_demo --loop NOTE LEN PATH   an intro note, then a looped note
//   make_demo --busy SECONDS PATH    all eight FM channels busy for at least SECONDS
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/demo/demo_song.h"

int main(int argc, char** argv) {
  demo::Bytes song;
  const char* path;
  if (argc == 2) {
    song = demo::DemoSong();
    path = argv[1];
  } else if (argc == 5 && std::strcmp(argv[1], "--tone") == 0) {
    song = demo::ToneSong(std::atoi(argv[2]), std::atoi(argv[3]));
    path = argv[4];
  } else if (argc == 5 && std::strcmp(argv[1], "--loop") == 0) {
    song = demo::LoopToneSong(std::atoi(argv[2]), std::atoi(argv[3]));
    path = argv[4];
  } else if (argc == 4 && std::strcmp(argv[1], "--busy") == 0) {
    song = demo::BusySong(std::atoi(argv[2]));
    path = argv[3];
  } else {
    std::fprintf(stderr,
                 "usage: make_demo PATH | make_demo --tone|--loop NOTE LEN PATH"
                 " | make_demo --busy SECONDS PATH\n");
    return 2;
  }
  FILE* f = std::fopen(path, "wb");
  if (!f || std::fwrite(song.data(), 1, song.size(), f) != song.size()) return 1;
  return std::fclose(f) == 0 ? 0 : 1;
}
