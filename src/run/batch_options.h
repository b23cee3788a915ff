// rcdrop-batch's command line.
#pragma once

#include <string>
#include <vector>

#include "run/batch_run.h"

namespace rcdrop::run {

enum class batch_command { run, help, version, usage_error };

// The usage, as --help prints it.
extern const char* const batch_usage;

// Reads the arguments after the program's name into options (whose platform
// fields are left as they are). On usage_error, error says what is wrong.
batch_command parse_batch_arguments(const std::vector<std::string>& arguments,
                                    batch_options& options, std::string& error);

}  // namespace rcdrop::run
