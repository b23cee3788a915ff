// Compound documents for the tests: written through the storage layer's
// writer, and read back, the one way every test reads a document's tree.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "files/file_env.h"
#include "kit/bytes.h"
#include "status.h"

namespace rcdrop::test {

// An element of a document to write: a stream with its bytes, or a storage
// holding elements.
struct element {
  std::u16string name;
  bool is_storage = false;
  bytes data;                     // streams
  std::vector<element> children;  // storages
};

// Writes a compound document at path: `workbook` as its "Workbook" stream
// (left out when null), then the others. False when anything fails.
bool write_document(const std::string& path, const bytes* workbook,
                    const std::vector<element>& others = {},
                    files::file_env& env = files::default_env());
// The bytes of such a document, made in memory.
bytes document_of(const bytes& workbook, const std::vector<element>& others = {});

// An element's path: the names from the root down, joined by '/', each in
// UTF-8 with code units below 0x20 as \xNN (as the tool's "transfer error"
// lines print a name) and a lone surrogate as U+FFFD.
std::string path_name(const std::u16string& name);

struct tree_element {
  bool is_storage = false;
  std::uint64_t size = 0;  // a stream's, as the directory says
  status open = s_ok;      // of the stream
  bytes data;              // what it read: up to a byte past its size
};

// A document as our reader reads it: every element by its path.
struct document_tree {
  status open = s_ok;  // of the document
  std::map<std::string, tree_element> elements;

  // The document opened, and every stream in it opened and read to its size.
  bool whole() const;
  // Each stream's bytes by its path, each storage by its path and a '/'
  // (with no bytes): what tests compare.
  std::map<std::string, bytes> contents() const;
};

document_tree read_tree(const std::string& path, files::file_env& env = files::default_env());

// Shorthand: the contents of a whole document; false when it is not whole.
using document_contents = std::map<std::string, bytes>;
bool read_document(const std::string& path, document_contents& out,
                   files::file_env& env = files::default_env());

// The contents of a document as Debian's python3-olefile reads it, with its
// strictest defect level; false when olefile refuses the file.
bool read_tree_with_olefile(const std::string& path, std::map<std::string, bytes>& out);

}  // namespace rcdrop::test
