#pragma once
// The few operating system services the engine needs, behind names of its own.

#include <cstddef>
#include <cstdint>

#include "FileServices.h"

// Current time in MPEG-4 form: seconds since 1904-01-01 00:00 UTC.
uint64_t GetMp4Time();

// Compares two texts ignoring ASCII case: <0, 0 or >0 like strcmp.
int CompareIgnoringCase(const char* left, const char* right);

// Creates an empty file with a name not used before in the current directory,
// "mp4" followed by hex digits and ".tmp", and writes the name into buffer.
// The file is created exclusively, so no other process or link can claim the
// name between the choice and its use. False when no name could be made.
bool CreateTempFileName(char* buffer, size_t bufferSize);

