// Helpers of the Windows tests: temp files, child processes of korvel.exe, a tiny MDX song.
#pragma once
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace wt {

inline std::string TempDir() {
  char t[MAX_PATH];
  GetTempPathA(sizeof t, t);
  return t;
}

inline std::string ExeDir() {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, sizeof self);
  std::string s = self;
  return s.substr(0, s.find_last_of('\\') + 1);
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

inline std::string ReadFile(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

// An MDX song with one FM track: a voice, a note and the end.
inline std::vector<uint8_t> TinyMdx(const char* title = "test song") {
  std::vector<uint8_t> b(title, title + std::strlen(title));
  b.insert(b.end(), {'\r', '\n', 0x1A, 0});  // title end, empty PDX name
  std::vector<uint8_t> data;
  // voice table offset, then 16 track offsets (from the start of this block)
  const int tracks = 16;
  size_t head = 2 + 2 * tracks;
  // voice 0, volume 15, pan both, note 0x30 (o4 a) for 96 clocks, end
  std::vector<uint8_t> track = {0xFD, 0x00, 0xFB, 0x0F, 0xFC, 0x03, 0x80 + 0x30, 0x60, 0xF1, 0x00};
  std::vector<uint8_t> idle = {0xF1, 0x00};
  size_t voice = head + track.size() + idle.size() * (tracks - 1);
  data.push_back(static_cast<uint8_t>(voice >> 8));
  data.push_back(static_cast<uint8_t>(voice));
  size_t at = head;
  for (int t = 0; t < tracks; t++) {
    data.push_back(static_cast<uint8_t>(at >> 8));
    data.push_back(static_cast<uint8_t>(at));
    at += t == 0 ? track.size() : idle.size();
  }
  data.insert(data.end(), track.begin(), track.end());
  for (int t = 1; t < tracks; t++) data.insert(data.end(), idle.begin(), idle.end());
  // voice 0: number, FB/CON, slot mask, then 24 operator bytes
  std::vector<uint8_t> v = {0x00, 0x07, 0x0F};  // CON 7: every operator sounds
  for (int i = 0; i < 4; i++) v.push_back(0x01);        // DT1/MUL
  for (int i = 0; i < 4; i++) v.push_back(i == 3 ? 0x00 : 0x7F);  // TL
  for (int i = 0; i < 4; i++) v.push_back(0x1F);        // KS/AR
  for (int i = 0; i < 4; i++) v.push_back(0x00);        // AMS/D1R
  for (int i = 0; i < 4; i++) v.push_back(0x00);        // DT2/D2R
  for (int i = 0; i < 4; i++) v.push_back(0x0F);        // D1L/RR
  data.insert(data.end(), v.begin(), v.end());
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// Power of one frequency (Goertzel) relative to the whole signal's power: 1 for a pure tone.
inline double TonePurity(const std::vector<int16_t>& x, double freq, double rate) {
  const double w = 2 * 3.14159265358979323846 * freq / rate, c = 2 * std::cos(w);
  double s1 = 0, s2 = 0, e = 0;
  for (int16_t v : x) {
    double s = v + c * s1 - s2;
    s2 = s1;
    s1 = s;
    e += double(v) * v;
  }
  double p = s1 * s1 + s2 * s2 - c * s1 * s2;
  return e > 0 ? p / (e * x.size() / 2) : 0;
}

struct Child {
  PROCESS_INFORMATION pi{};
  bool ok = false;
  // errPath: a file that receives the child's standard error (none when empty); exeDir: the
  // folder of the program (the tests' own when empty); cwd: the child's current folder.
  explicit Child(const std::string& args, const char* exe = "korvel.exe", const std::string& errPath = "",
                 const std::string& exeDir = "", const std::string& cwd = "") {
    std::string line = "\"" + (exeDir.empty() ? ExeDir() : exeDir) + exe + "\" " + args;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    HANDLE err = INVALID_HANDLE_VALUE;
    if (!errPath.empty()) {
      SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
      err = CreateFileA(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
      si.dwFlags = STARTF_USESTDHANDLES;
      si.hStdInput = INVALID_HANDLE_VALUE;
      si.hStdOutput = INVALID_HANDLE_VALUE;
      si.hStdError = err;
    }
    ok = CreateProcessA(nullptr, line.data(), nullptr, nullptr, err != INVALID_HANDLE_VALUE, 0, nullptr,
                        cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
    if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
  }
  ~Child() {
    if (!ok) return;
    if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 9);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  bool Wait(DWORD ms = 30000) const { return WaitForSingleObject(pi.hProcess, ms) == WAIT_OBJECT_0; }
  bool Done() const { return WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0; }
  DWORD Code() const {
    DWORD c = 0;
    GetExitCodeProcess(pi.hProcess, &c);
    return c;
  }
};

}  // namespace wt
