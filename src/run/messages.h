// Every line the tool prints but the report's tables: the messages of the
// command line and the opening, the copy's (the filter returns an outcome,
// and this turns it into text), and the elements left out.
#pragma once

#include <string>
#include <vector>

#include "filter/filter_outcome.h"
#include "run/text_sink.h"

namespace rcdrop::run {

// The messages that end a run before the copy, each printed alone.
enum class run_message {
  none,                 // nothing ended the run early
  usage,                // "rcdrop input_file"
  invalid_path,         // the argument is longer than 260 bytes
  list_file_not_found,  // no regular list file that can be read
  not_found,            // the input cannot be examined
  open_error,           // the input is no compound document this reader opens
  open_stream_error,    // it has no usable "Workbook" stream
  create_output_error,  // the output cannot be made
  create_stream_error,  // the output's "Workbook" cannot be made
};

// The message's line, without its line end (none has none). argument: the
// first command-line argument as typed, for the messages that name it
// (printable_argument).
std::string message_line(run_message message, const char* argument = "");

// Prints the message's line; none prints nothing.
void print_message(text_sink& out, run_message message, const char* argument = "");

// Appends what the copy has to say, in the order it happened: that the
// workbook is encrypted, then why the copy stopped where that needs words.
// A copy that never started says nothing.
void append_copy_messages(std::vector<std::string>& lines, const filter::filter_outcome& outcome);

// "transfer error: NAME" for an element that could not be handed over whole:
// the name in UTF-8, a lone surrogate as U+FFFD, made printable_text.
std::string transfer_error_line(const std::u16string& name);

// Text (a path's bytes, a name) as it may reach a terminal, where a control
// character in a name could set the window's title, clear the screen or
// forge a line: valid UTF-8 stays as it is but for the control characters
// (C0 U+0000 to U+001F, DEL U+007F, C1 U+0080 to U+009F), each written \xNN
// of its code point; each byte outside valid UTF-8 is written \xNN of
// itself, since a terminal may take a lone 0x9B for a control sequence.
// Every message that names a path or an element names it so.
std::string printable_text(const std::string& text);

// The same for narrow text in a legacy code page (rcdrop's typed argument on
// Windows), where the bytes 0x80 to 0x9F are printable characters: only C0
// and DEL are written \xNN.
std::string printable_code_page_text(const std::string& text);

// The line of a copy that was no clean one, before the report's tables.
extern const char* const copy_not_clean_line;

}  // namespace rcdrop::run
