// UTF-8 text rules shared by every subsystem: counting and cutting by code point, white space.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace amb {

// Decodes the code point at `i` and moves past it. Malformed bytes decode as U+FFFD.
char32_t next_code_point(std::string_view text, std::size_t& i);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// True when the UTF-8 text holds nothing but Unicode white space (or nothing at all). Malformed
// bytes are not white space, so malformed text is never blank.
bool is_blank(std::string_view text);

// The first `max_chars` characters of UTF-8 text; nothing is appended. A character is one
// Unicode code point, so a combining mark counts as a character of its own: a cut can part an
// accent from its letter, but never splits the bytes of one code point. Telling user-perceived
// characters apart would take a Unicode segmentation table for rules that only keep a text
// short. In malformed text a byte that is not a continuation byte counts as a character.
std::string cut_to_chars(std::string_view text, std::size_t max_chars);

// Well-formed UTF-8 as Unicode defines it: no overlong forms, surrogates or code points above
// U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8, each maximal ill-formed part replaced by one U+FFFD (the replacement that
// Unicode recommends and most decoders make).
std::string to_valid_utf8(std::string_view bytes);

}  // namespace amb
