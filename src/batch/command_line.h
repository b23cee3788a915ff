// rcdrop-batch's command line, read into its options.
#pragma once

#include <string>
#include <vector>

#include "batch/options.h"

namespace rcdrop::batch {

// What the command line asks for: a batch, or one of the answers that end
// the program before any.
enum class command { clean, help, version, usage_error };

// The usage, as --help prints it.
extern const char* const usage;

// Reads the arguments after the program's name into out (whose platform
// fields are left as they are). On usage_error, error says what is wrong.
command parse_arguments(const std::vector<std::string>& arguments, options& out,
                        std::string& error);

}  // namespace rcdrop::batch
