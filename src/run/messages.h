// The lines a user reads about the copy of the record stream: the filter
// returns an outcome, and this turns it into text.
#pragma once

#include <cstdio>

#include "filter/filter_outcome.h"

namespace rcdrop {

// Prints what the copy has to say, in the order it happened: that the
// workbook is encrypted, then why the copy stopped where that needs words.
// A copy that never started prints nothing.
void print_copy_messages(std::FILE* out, const filter_outcome& outcome);

}  // namespace rcdrop
