// JSON text for the batch's lines: strings written so that nothing is lost.
#pragma once

#include <string>

namespace rcdrop::batch {

// What the bytes of a text are taken for.
enum class text_form : unsigned char {
  // UTF-8 where it is valid (POSIX paths are bytes): every byte outside a
  // valid sequence becomes \udcXX (U+DC80 plus the byte), as Python's
  // surrogateescape reads it, so that the bytes can be had back.
  bytes,
  // UTF-8 whose three-byte forms of lone surrogates (how the Windows build
  // carries a UTF-16 name that has one) stand for those: each becomes its
  // \uXXXX escape. Other invalid bytes as with `bytes`.
  wide_names,
};

// The form of the platform's paths: bytes on POSIX systems, wide_names on
// Windows.
text_form native_text_form();

// Appends text as a JSON string, quotes included. Valid characters other
// than the quote, the backslash and the controls go as they are.
void append_json_string(std::string& out, const std::string& text, text_form form);

// The same for UTF-16 (element names): a lone surrogate as its \uXXXX escape.
void append_json_string(std::string& out, const std::u16string& text);

}  // namespace rcdrop::batch
