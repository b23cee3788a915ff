// Every line the tool prints but the report's tables: the messages of the
// command line and the opening, the copy's (the filter returns an outcome,
// and this turns it into text), and the elements left out.
#pragma once

#include <cstdio>
#include <string>

#include "filter/filter_outcome.h"

namespace rcdrop {

// The messages that end a run before the copy, each printed alone.
enum class run_message {
  usage,                // "rcdrop input_file"
  invalid_path,         // the argument is longer than 260 bytes
  list_file_not_found,  // no regular list file that can be read
  not_found,            // the input cannot be examined
  open_error,           // the input is no compound document this reader opens
  open_stream_error,    // it has no usable "Workbook" stream
  create_output_error,  // the output cannot be made
  create_stream_error,  // the output's "Workbook" cannot be made
};

// argument: the first command-line argument as typed, for the messages that
// name it.
void print_message(std::FILE* out, run_message message, const char* argument = "");

// Prints what the copy has to say, in the order it happened: that the
// workbook is encrypted, then why the copy stopped where that needs words.
// A copy that never started prints nothing.
void print_copy_messages(std::FILE* out, const filter_outcome& outcome);

// "transfer error: NAME" for an element that could not be handed over whole:
// the name in UTF-8, characters below 0x20 as \xNN, a lone surrogate as U+FFFD.
void print_transfer_error(std::FILE* out, const std::u16string& name);

// The same lines as text, byte for byte what the printers above print (less
// the platform's line ends), for a program that gathers a run's text first.
std::string message_text(run_message message, const char* argument = "");
std::string copy_messages_text(const filter_outcome& outcome);
std::string transfer_error_text(const std::u16string& name);

}  // namespace rcdrop
