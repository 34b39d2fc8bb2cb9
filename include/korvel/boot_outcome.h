// What a boot that handed its command line to the running engine left in the thread's last-error
// value when DLLStartUp returned 0 (Windows application codes have bit 29 set). korvel.exe reads it
// at once to give its exit status; any other value means the boot simply failed.
#pragma once
#include <cstdint>

constexpr uint32_t kBootForwardTaken = 0x20004B01;     // the running engine answered the line
constexpr uint32_t kBootForwardNotTaken = 0x20004B02;  // no answer, or the line could not be written
