#include "run/target_list.h"

#include <algorithm>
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

// Takes a list's bytes as text mode would deliver them on every platform: a
// Ctrl-Z ends the list and carriage returns are dropped, so a list written
// on Windows gives the same targets everywhere. Bytes come in chunks, from a
// file or from memory, and give the same targets however they are cut.
class list_parser {
 public:
  explicit list_parser(type_table& target_types) : target_types_(target_types) {}

  // False once a Ctrl-Z has ended the list: later bytes do not count.
  bool take(const unsigned char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const unsigned char c = bytes[i];
      if (c == ctrl_z) {
        finish();
        return false;
      }
      if (c == '\r') continue;
      piece_[size_++] = c;
      if (c == '\n' || size_ == piece_capacity) {
        set_type_named_by(piece_, size_, target_types_);
        size_ = 0;
      }
    }
    return true;
  }

  void finish() {
    if (size_ > 0) set_type_named_by(piece_, size_, target_types_);
    size_ = 0;
  }

 private:
  type_table& target_types_;
  unsigned char piece_[piece_capacity + 1];
  int size_ = 0;
};

// Reads the file's first list_file_limit bytes into the table. False on a
// read error.
bool read_pieces(files::readable_file& file, type_table& target_types) {
  unsigned char chunk[4096];
  list_parser parser(target_types);
  for (std::uint64_t offset = 0; offset < list_file_limit; offset += sizeof chunk) {
    std::size_t got = 0;
    if (failed(file.read_at(offset, chunk, sizeof chunk, got))) return false;
    if (!parser.take(chunk, got)) return true;
    if (got < sizeof chunk) break;
  }
  parser.finish();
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

void parse_target_list(const char* text, std::size_t length, type_table& target_types) {
  target_types.clear_all();
  list_parser parser(target_types);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  if (text == nullptr || parser.take(bytes, std::min<std::uint64_t>(length, list_file_limit))) {
    parser.finish();
  }
}

void finish_target_set(bool delete_all, type_table& target_types) {
  filter::prepare_targets(target_types, delete_all);
}

bool make_target_set(bool delete_all, files::file_env& env, const char* path,
                     type_table& target_types) {
  if (!delete_all && !load_target_list(target_types, env, path)) return false;
  finish_target_set(delete_all, target_types);
  return true;
}

}  // namespace rcdrop::run
