// The small file, handle and text services that the drivers and the poster
// share. Nothing here keeps state.
//
// Interface of msgbase: the programs include it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file.h"
#include "quiller/msgbase/msgbase.h"

namespace msgbase {

bool sharing_present();
// Bytes moved (fewer at end of file), or -1 on a host failure.
std::int32_t raw_read(platform::File& file, void* buffer, std::uint16_t count);
std::int32_t raw_write(platform::File& file, const void* buffer, std::uint16_t count);
void commit_handle(platform::File& file);  // failures are ignored

bool file_exists(const char* name);  // wildcards allowed; normal files only
bool dir_exists(const char* path);
void sort_numbers(std::uint16_t* numbers, std::size_t count);
// First match, letter case ignored, never starting inside a two-byte character.
const char* find_text_nocase(const char* text, const char* word);

// Text utilities on NUL-terminated 8-bit strings, in place.
char* copy_overlapping(char* dest, const char* src);
void strip_trailing_char(char* text, char c);
void add_trailing_char(char* text, char c);  // buffer must hold one more byte
bool is_blank(const char* text);
const char* find_text(const char* text, const char* word);
void strip_leading_blanks(char* text);
void strip_trailing_blanks(char* text);
// A new[] string of `count` bytes from `offset`, NUL-terminated; null when
// memory is short.
char* copy_substring(const char* text, std::size_t offset, std::size_t count);

}  // namespace msgbase
