// The control_info reader: the client's registry entry, the hash that recognises keys and
// type words, and the SAX read of the description file into InputDescriptors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "InputDescriptor.h"

// True only when the whole file named by the client's registry entry was read without error.
// Descriptors appended before an error stay in output; nothing is logged.
bool readControlInfo(const char* clientName, std::vector<InputDescriptor>* output);
// "Software\\Vesperkin\\" followed by subPath, at most 255 characters and a terminator. Always 0.
int32_t buildKeyPath(char keyPath[256], const char* subPath);
// The string value valueName of HKEY_CURRENT_USER\keyPath, whose byte size stands in the DWORD
// value valueName + "_cnt_vuv78azave"; out is written only on success.
bool readRegistryString(const char* keyPath, const char* valueName, std::string* out);
// h = h * 131313 + byte (signed bytes, 32-bit wrap-around), with bit 31 cleared.
int32_t hashKey(const char* word);

// A control_info file larger than this, or nested deeper, is refused: it describes a few inputs,
// and the parser would otherwise buffer without end or recurse past the stack.
constexpr uint64_t kMaxControlInfoBytes = 4u << 20;
constexpr int kMaxControlInfoDepth = 256;
