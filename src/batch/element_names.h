// An element's name as --leave-out takes it: UTF-8, with backslash escapes
// for what a command line cannot easily carry, such as the control character
// U+0005 that begins the names of the property streams.
#pragma once

#include <string>
#include <vector>

namespace rcdrop::batch {

// Reads typed into out: "\xHH" (two hexadecimal digits) and "\NNN" (three
// octal digits) stand for the character of that number, "\\" for a
// backslash. False, with what is wrong in error, for another escape, text
// that is not UTF-8 or an empty name.
bool read_element_name(const std::string& typed, std::u16string& out, std::string& error);

// Adds name to names unless it is there already.
void add_element_name(std::vector<std::u16string>& names, const std::u16string& name);

}  // namespace rcdrop::batch
