// The settings snapshot the mailbox's settings command sends: 83 32-bit words.
#pragma once
#include <cstdint>

constexpr int kCfgSnapshotWords = 83;

void CfgSnapshot(int32_t* out);
