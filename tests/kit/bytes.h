// Bytes for the tests: the one type they are held in, a pattern that shows
// where a byte came from, and whole files read and written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rcdrop::test {

using bytes = std::vector<std::uint8_t>;

// size bytes that differ with their place and with seed, so that a byte
// copied from the wrong place, or from another pattern, shows.
bytes pattern(std::size_t size, unsigned seed);

bytes bytes_of(const std::string& text);
std::string text_of(const bytes& b);

// The file's bytes; empty when there is none.
bytes read_file(const std::string& path);
// Writes the file whole; throws when it cannot.
void write_file(const std::string& path, const bytes& contents);
void write_file(const std::string& path, const std::string& contents);
// Whether anything stands at path, a link too (links are not followed).
bool file_exists(const std::string& path);

}  // namespace rcdrop::test
