/*
 * Makes byte vectors for the tests and moves them to and from disk in binary mode, so that no line
 * ending is translated.
 */
#include "kit/bytes.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace rcdrop::test {

bytes pattern(std::size_t size, unsigned seed) {
  bytes v(size);
  for (std::size_t i = 0; i < size; ++i) {
    // 131 is odd, so the first term repeats only after 256 bytes; the shift tells later blocks
    // apart. With seed 0, bytes 0 and 256 are both 0, but byte 512 is 1.
    v[i] = static_cast<std::uint8_t>(i * 131 + seed * 17 + (i >> 9));
  }
  return v;
}

bytes bytes_of(const std::string& text) { return bytes(text.begin(), text.end()); }

std::string text_of(const bytes& b) { return std::string(b.begin(), b.end()); }

bytes read_file(const std::string& path) {
  bytes b;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return b;
  std::uint8_t chunk[65536];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) {
    b.insert(b.end(), chunk, chunk + n);
  }
  std::fclose(f);
  return b;
}

void write_file(const std::string& path, const bytes& contents) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot create " + path);
  const bool whole =
      contents.empty() || std::fwrite(contents.data(), 1, contents.size(), f) == contents.size();
  // fclose comes first so that the file is closed after a short write too, and because buffered
  // bytes may fail only there.
  if (std::fclose(f) != 0 || !whole) throw std::runtime_error("cannot write " + path);
}

void write_file(const std::string& path, const std::string& contents) {
  write_file(path, bytes_of(contents));
}

bool file_exists(const std::string& path) {
  std::error_code ec;
  // An error in looking the path up counts as nothing there.
  return std::filesystem::symlink_status(path, ec).type() !=
             std::filesystem::file_type::not_found &&
         !ec;
}

}  // namespace rcdrop::test
