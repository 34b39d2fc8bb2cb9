// Argument normalisation (see host_args.h). One rule for every line:
//  1. a first word equal to the host path byte for byte: the line stands as it is;
//  2. otherwise the first word that is the host program itself (the host path ends with it, at a
//     folder boundary, letter case ignored) is the program word: it and any words before it are
//     dropped, and the host path takes its place as argument 0;
//  3. otherwise a first word ending in ".exe" or ".dll" names some other program: the host path
//     replaces it;
//  4. otherwise the line holds no program word: the host path is put in front of it.
// So every switch and the song survive, and argument 0 always names the host program.
#include "engine/host_args.h"

#include <cctype>
#include <cstring>

namespace {

bool EndsWithNoCase(const char* text, const char* tail) {
  size_t n = std::strlen(text), m = std::strlen(tail);
  if (m == 0 || m > n) return false;
  for (size_t i = 0; i < m; i++)
    if (std::toupper(static_cast<unsigned char>(text[n - m + i])) !=
        std::toupper(static_cast<unsigned char>(tail[i])))
      return false;
  return true;
}

// The host path ends with the word, and the word starts at a folder boundary of the path.
bool NamesHost(const char* hostPath, const char* word) {
  if (!EndsWithNoCase(hostPath, word)) return false;
  size_t n = std::strlen(hostPath), m = std::strlen(word);
  if (m == n) return true;
  char before = hostPath[n - m - 1];
  return before == '\\' || before == '/' || before == ':' || word[0] == '\\' || word[0] == '/';
}

}  // namespace

int HostNormaliseArgs(int32_t* count, char** words, int capacity, char* hostPath) {
  int32_t n = *count;
  if (n <= 0) return 0;
  if (std::strcmp(words[0], hostPath) == 0) return 1;
  for (int32_t i = 0; i < n; i++) {
    if (!NamesHost(hostPath, words[i])) continue;
    words[0] = hostPath;
    std::memmove(words + 1, words + i + 1, sizeof(char*) * static_cast<size_t>(n - i));
    *count = n - i;
    return 1;
  }
  if (EndsWithNoCase(words[0], ".exe") || EndsWithNoCase(words[0], ".dll")) {
    words[0] = hostPath;
    return 1;
  }
  if (n + 2 > capacity) return 0;
  std::memmove(words + 1, words, sizeof(char*) * static_cast<size_t>(n + 1));
  words[0] = hostPath;
  *count = n + 1;
  return 1;
}
