#include "run/target_list.h"

#include <cstdint>
#include <memory>

#include "filter/record_filter.h"

namespace rcdrop::run {

namespace {

// Pieces are what an 80-byte line buffer delivers: at most 79 characters,
// ending after a line feed or after the 79th character.
constexpr int piece_capacity = 79;
constexpr unsigned char ctrl_z = 0x1A;
// A list names at most 256 types; a file this long is no list, and a sparse
// or endless one must not keep the run reading.
constexpr std::uint64_t list_file_limit = 64ull * 1024 * 1024;

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Sets the flag of the type a piece names, if it names one. Spaces, carriage
// returns and line feeds do not count; a piece names a type when exactly two
// hexadecimal digits remain. A NUL ends the piece's text.
void set_type_named_by(unsigned char* piece, int size, type_table& target_types) {
  int count = 0;
  for (int i = 0; i < size && piece[i] != 0; ++i) {
    const unsigned char c = piece[i];
    if (c != ' ' && c != '\n' && c != '\r') piece[count++] = c;
  }
  if (count != 2) return;
  const int high = hex_value(piece[0]);
  if (high < 0) return;
  const int low = hex_value(piece[1]);
  if (low < 0) return;
  target_types.set(static_cast<std::uint8_t>((high << 4) + low));
}

// Reads the file as text mode would deliver it on every platform: a Ctrl-Z
// ends it and carriage returns are dropped, so a list written on Windows gives
// the same targets everywhere. Bytes past list_file_limit are not read. False
// on a read error.
bool read_pieces(files::readable_file& file, type_table& target_types) {
  unsigned char chunk[4096];
  unsigned char piece[piece_capacity + 1];
  int size = 0;
  for (std::uint64_t offset = 0; offset < list_file_limit; offset += sizeof chunk) {
    std::size_t got = 0;
    if (failed(file.read_at(offset, chunk, sizeof chunk, got))) return false;
    for (std::size_t i = 0; i < got; ++i) {
      const unsigned char c = chunk[i];
      if (c == ctrl_z) {
        if (size > 0) set_type_named_by(piece, size, target_types);
        return true;
      }
      if (c == '\r') continue;
      piece[size++] = c;
      if (c == '\n' || size == piece_capacity) {
        set_type_named_by(piece, size, target_types);
        size = 0;
      }
    }
    if (got < sizeof chunk) break;
  }
  if (size > 0) set_type_named_by(piece, size, target_types);
  return true;
}

}  // namespace

bool load_target_list(type_table& target_types, files::file_env& env, const char* path) {
  target_types.clear_all();
  bool read_whole = false;
  try {
    // Only a regular file is opened, and opening never waits: a FIFO, a
    // device or a directory there is as good as missing.
    std::unique_ptr<files::readable_file> file;
    if (!failed(env.open_readable(path, file))) read_whole = read_pieces(*file, target_types);
  } catch (...) {
    read_whole = false;
  }
  return read_whole;
}

bool make_target_set(bool delete_all, files::file_env& env, const char* path,
                     type_table& target_types) {
  if (!delete_all && !load_target_list(target_types, env, path)) return false;
  filter::prepare_targets(target_types, delete_all);
  return true;
}

}  // namespace rcdrop::run
