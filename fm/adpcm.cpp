// X68000 ADPCM codec: decode-table builder, table decoder and encoder (see adpcm.h).
#include "fm/adpcm.h"

namespace {

// Multiply-form delta ((2m + 1) x step) / 8, rounded toward minus infinity on the negative side.
int32_t AdpcmMulDelta(int32_t step, uint32_t code) {
  // A magnitude of 7 at step 16 gives 15 x 16 / 8 = 30. Negating before the shift makes the two
  // signs differ when the product is not a multiple of 8: at step 17, code 0 gives 2 but code 8
  // gives -3.
  int32_t p = static_cast<int32_t>(2 * (code & 7) + 1) * step;
  return (code & 8) ? ((-p) >> 3) : (p >> 3);
}

// The row comes in signed so that a step below row 0 is seen as negative and held at 0 instead of
// wrapping to a huge table index.
uint32_t AdpcmClampRow(int32_t row) {
  if (row < 0) return 0;
  if (row >= kAdpcmExtSteps - 1) return kAdpcmExtSteps - 1;
  return static_cast<uint32_t>(row);
}

// Decodes one byte of a stream: high nibble, then low nibble.
inline void AdpcmDecByte(const AdpcmDecEntry* table, uint8_t b, uint32_t* row, int16_t* value,
                         int16_t* first, int16_t* second) {
  // The running value is kept outside the table, so a row and a byte alone select the entry. The
  // sums wrap at 16 bits; nothing saturates here.
  const AdpcmDecEntry& e = table[*row * kAdpcmByteValues + b];
  *first = static_cast<int16_t>(*value + e.First);
  *second = static_cast<int16_t>(*first + e.Second);
  *value = *second;
  *row = e.NextRow;
}

}  // namespace

void AdpcmDecInit(AdpcmDecEntry* tableMemory, AdpcmDecoder* dec) {
  dec->Table = tableMemory;
  // Leaves the decoder in mono, so a stereo stream needs another AdpcmDecReset after this call.
  AdpcmDecReset(0, dec);
  for (int k = 0; k < kAdpcmExtSteps; ++k) {
    for (int b = 0; b < kAdpcmByteValues; ++b) {
      uint32_t hi = static_cast<uint32_t>(b) >> 4;
      uint32_t lo = static_cast<uint32_t>(b) & 15;
      AdpcmDecEntry& e = tableMemory[k * kAdpcmByteValues + b];
      e.First = static_cast<int16_t>(AdpcmMulDelta(kAdpcmStep69[k], hi));
      // The low nibble is decoded at the row the high nibble leads to. Row 0, byte 0x70: First is
      // 30, k2 is 8 (step 34), Second is 34 / 8 = 4, and NextRow is 7.
      uint32_t k2 = AdpcmClampRow(k + kAdpcmIndexAdjust[hi & 7]);
      e.Second = static_cast<int16_t>(AdpcmMulDelta(kAdpcmStep69[k2], lo));
      e.NextRow = AdpcmClampRow(static_cast<int32_t>(k2) + kAdpcmIndexAdjust[lo & 7]);
    }
  }
}

void AdpcmDecReset(int32_t mode, AdpcmDecoder* dec) {
  dec->Mode = static_cast<int16_t>(mode != 0);
  dec->MonoRow = dec->LeftRow = dec->RightRow = 0;
  dec->MonoValue = dec->LeftValue = dec->RightValue = 0;
}

int32_t AdpcmDecode(int32_t byteCount, const uint8_t* src, int16_t* dst, AdpcmDecoder* dec) {
  if (byteCount <= 0) return 0;
  dec->Input = src;
  dec->Output = dst;
  const AdpcmDecEntry* table = dec->Table;
  int32_t written = 0;
  if (dec->Mode == 0) {
    for (int32_t i = 0; i < byteCount; ++i) {
      AdpcmDecByte(table, src[i], &dec->MonoRow, &dec->MonoValue, &dst[written], &dst[written + 1]);
      written += 2;
    }
  } else {
    // Each channel keeps its own row and value, and its two samples go two places apart to
    // interleave as L R L R.
    for (int32_t i = 0; i + 1 < byteCount; i += 2) {
      AdpcmDecByte(table, src[i], &dec->LeftRow, &dec->LeftValue, &dst[written], &dst[written + 2]);
      AdpcmDecByte(table, src[i + 1], &dec->RightRow, &dec->RightValue, &dst[written + 1],
                   &dst[written + 3]);
      written += 4;
    }
  }
  dec->Input = src + byteCount;
  dec->Output = dst + written;
  return written;
}

// Must run before a new stream: it also drops a held first code, which would otherwise become half
// of the new stream's first byte.
void AdpcmEncReset(AdpcmEncoder* enc) {
  enc->StepIndex = enc->RecStepIndex = 0;
  enc->NibblePhase = 0;
  enc->PendingNibble = 0;
  enc->Predicted = 0;
  enc->SampleCount = 0;
}

int32_t AdpcmEncode(uint8_t* out, const int16_t* in, int32_t count, AdpcmEncoder* enc) {
  int32_t written = 0;
  enc->Output = out;
  enc->Input = in;
  for (enc->SampleCount = count; enc->SampleCount > 0; --enc->SampleCount) {
    int16_t d = static_cast<int16_t>(*enc->Input++ - enc->Predicted);
    uint8_t code = 0;
    if (d < 0) {
      d = static_cast<int16_t>(-d);
      code = 8;
    }
    // Successive approximation against the step and its halves (signed 16-bit compares).
    int16_t s = kAdpcmStep49[enc->StepIndex];
    // The compare is strict, so a difference equal to the step leaves the bit clear. From index 0,
    // a difference of 30 exceeds 16, then 14 exceeds 8, then 6 exceeds 4: code 7, which
    // reconstructs as 2 + 16 + 8 + 4 = 30.
    if (d > s) {
      d = static_cast<int16_t>(d - s);
      code |= 4;
    }
    s = static_cast<int16_t>(s >> 1);
    if (d > s) {
      d = static_cast<int16_t>(d - s);
      code |= 2;
    }
    s = static_cast<int16_t>(s >> 1);
    if (d > s) code |= 1;
    enc->Code = code;
    enc->Step = static_cast<uint16_t>(s);
    enc->Difference = d;

    int32_t next = enc->StepIndex + kAdpcmIndexAdjust[code & 7];
    if (next < 0) next = 0;
    if (next >= kAdpcmSteps - 1) next = kAdpcmSteps - 1;
    // Reconstruct exactly as a shift-form decoder does, with the step before the index moves.
    enc->Predicted = static_cast<int16_t>(enc->Predicted +
                                          AdpcmShiftDelta(kAdpcmStep49[enc->RecStepIndex], code));
    enc->StepIndex = enc->RecStepIndex = next;

    // The phase outlives the call, so a byte may pair samples from two calls. Codes 7 then 2 give
    // 0x27.
    if (enc->NibblePhase == 0) {
      enc->PendingNibble = code;
      enc->NibblePhase = 1;
    } else {
      *enc->Output++ = static_cast<uint8_t>((code << 4) | enc->PendingNibble);
      enc->NibblePhase = 0;
      ++written;
    }
  }
  return written;
}
