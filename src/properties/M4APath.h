#pragma once
// Dotted paths: "moov.trak[1].mdia", "*[0]", compared case-insensitively, where a
// component matches a name when either is a prefix of the other.

#include <cstdint>

bool MatchName(const char* name, const char* path);
// Whole texts equal but for the case of ASCII letters.
bool SameNameIgnoringCase(const char* left, const char* right);
bool ParseIndex(const char* path, uint32_t* index);
const char* NextComponent(const char* path);
char* CopyComponent(const char* path);  // caller frees with M4AFree
