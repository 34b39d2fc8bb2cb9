// Text and path utilities: byte strings in the Windows ANSI code page (Shift-JIS). Word splitting
// and joining, the number tests and scanners of the switch and script parsers, path building,
// extension lookup and the companion-file search. Nothing here allocates; every routine that
// writes a result takes the size of its destination and fails rather than cut a path.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "korvel/types.h"

// 1 when the byte starts a double-byte pair: 0x80-0x9F and 0xE0-0xFC (the code page's lead bytes).
int TxtIsSjisLead(const char* t);

// Splits the text in place into words (quotes, pairs, empty words dropped). capacity is the number
// of entries of list.words; a line of more than capacity - 1 words is refused: count 0, result 0.
int TxtSplitWords(char* text, WordList list, int capacity);

// Joins words into one line, quoting words that hold blanks, control or stray high bytes.
// 0 (out empty) when the line does not fit outSize bytes.
int TxtJoinWords(int count, char* const* words, char* out, size_t outSize);

int TxtIsDecNumber(const char* t);
int TxtIsSignedDecNumber(const char* t);
int TxtIsHexNumber(const char* t);
int32_t TxtScanDec(const char* t);
int32_t TxtScanHex(const char* t, const char** next);
const char* TxtSkipDec(const char* t);
const char* TxtSkipSignedDec(const char* t);
const char* TxtSkipHex(const char* t);
const char* TxtSkipDecCountLines(const char* t, int* lines);
const char* TxtSkipWord(const char* t);
const char* TxtSkipWordCountLines(const char* t, int* lines);
// First byte above 0x20 (signed) at or after t, crossing NULs; never past end (returns end).
const char* TxtSkipBlanks(const char* t, const char* end);
const char* TxtSkipBlanksToNul(const char* t);
int TxtDiffersNoCase(const char* a, const char* b);
const char* TxtFileNamePart(const char* path);

// Path builders: 1 on success, 0 (dest empty) when the result does not fit destSize.
int TxtJoinDir(char* dest, size_t destSize, const char* name, const char* path);
int TxtAddExt(char* dest, size_t destSize, const char* name, const char* ext);
int TxtDirWithSep(char* dest, size_t destSize, const char* folder);

// Index of the path's extension in a list ended by an empty text, or of a "name-prefix." match; -1.
int TxtFindFormatByExt(const char* const* list, const char* path);

// Opens a companion file for reading: DataFolder, current directory, the name's own folder, the
// host program's folder. nullptr when none opens.
FILE* TxtOpenOnSearchPath(const char* name, const char* defaultExt);

uint32_t ByteSwap32(uint32_t v);
