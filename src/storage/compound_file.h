// The compound-file layer: what the tool needs of structured storage, written
// from the published Compound File Binary format.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "byte_stream.h"
#include "files/file_env.h"
#include "status.h"

namespace rcdrop::storage {

enum class entry_kind : std::uint8_t { storage = 1, stream = 2, root = 5 };

using entry_id = std::uint32_t;

struct entry_info {
  std::u16string name;
  entry_kind kind = entry_kind::stream;
  std::uint64_t size = 0;                // streams only
  std::array<std::uint8_t, 16> clsid{};  // storages
  std::uint32_t state_bits = 0;
  std::uint64_t creation_time = 0;
  std::uint64_t modified_time = 0;
};

// The format's ordering of sibling names: shorter first, then code units
// compared after upper-casing. Negative, zero or positive.
int compare_names(const std::u16string& a, const std::u16string& b);

// s_ok for a compound document, s_false for a readable file that is not one,
// negative when the file cannot be examined.
status is_storage_file(const std::string& path, files::file_env& env = files::default_env());

class input_document;
class output_document;

// Opens a compound document read-only. Every structure is checked here or when
// a stream is opened; a broken one gives a negative status, never a crash.
status open_storage(const std::string& path, std::unique_ptr<input_document>& out,
                    files::file_env& env = files::default_env());
// The same on a file already opened for reading, which it takes: one opening
// serves both the look at its first bytes and the document. start_read
// says whether they could be read (where is_storage_file would fail, they
// could not); the status, whether it opened as a document.
status open_storage(std::unique_ptr<files::readable_file> file,
                    std::unique_ptr<input_document>& out, bool& start_read);

// Creates a new, empty compound document for path. Committing it puts it there,
// replacing a file of that name unless it is a file this process holds open for
// reading; until then the name keeps what it has. The file gets the read and
// write bits of permissions (see file_env::create_writable).
status create_docfile(const std::string& path, std::unique_ptr<output_document>& out,
                      files::file_env& env = files::default_env(),
                      std::uint32_t permissions = 0666);

// Delivers the direct elements of a storage one at a time.
class element_enumerator {
 public:
  virtual ~element_enumerator() = default;
  // s_ok while an element is delivered, s_false at the end. id is the entry
  // a look-up of the element's name finds: the element's own, unless an
  // earlier sibling's name compares equal to it (a damaged directory).
  virtual status next(entry_info& out, entry_id& id) = 0;
  status next(entry_info& out) {
    entry_id id = 0;
    return next(out, id);
  }
};

class input_document {
 public:
  virtual ~input_document() = default;

  virtual entry_id root() const = 0;
  virtual const entry_info& info(entry_id id) const = 0;
  // Direct children of a storage, in the directory's sorted order.
  virtual status children(entry_id storage, std::vector<entry_id>& out) const = 0;
  // Of children whose names compare equal (a damaged directory), the first
  // that children lists.
  virtual status find_child(entry_id storage, const std::u16string& name, entry_id& out) const = 0;
  virtual status open_stream(entry_id stream, std::unique_ptr<input_stream>& out) = 0;
  // The read and write permission bits of the document's file.
  virtual std::uint32_t permissions() const = 0;
  // The root's direct elements, in sorted order.
  virtual status enum_elements(std::unique_ptr<element_enumerator>& out) = 0;
  // Bytes read from the document's file so far, by the document and its
  // streams.
  virtual std::uint64_t bytes_read() const = 0;
  // The size of the document's file, as it was when the document opened.
  virtual std::uint64_t file_size() const = 0;

  // Shorthand on the root storage.
  status open_stream(const std::u16string& name, std::unique_ptr<input_stream>& out);
};

class output_document {
 public:
  virtual ~output_document() = default;

  virtual entry_id root() const = 0;
  virtual status create_stream(entry_id storage, const std::u16string& name,
                               std::unique_ptr<output_stream>& out) = 0;
  virtual status create_storage(entry_id storage, const std::u16string& name, entry_id& out) = 0;
  virtual status set_storage_info(entry_id storage, const std::array<std::uint8_t, 16>& clsid,
                                  std::uint32_t state_bits) = 0;

  // Copies the input's entry `element` (an element of its root, as the
  // enumerator delivers it) to this root under the same name: a stream with
  // its bytes, a storage with everything below it, whole or not at all.
  // Never replaces an element this root already holds
  // (stg_e_filealreadyexists).
  virtual status copy_element(input_document& from, entry_id element) = 0;
  // The same for the element of the input's root that find_child finds.
  status copy_element(input_document& from, const std::u16string& name);

  // Writes the directory, allocation tables and header, and puts the file at
  // the document's path. Negative when the document could not be stored
  // whole: the path then keeps what it had. Later calls return the first
  // result; the destructor commits when nobody has committed or discarded.
  virtual status commit() = 0;
  // Removes the file instead of putting it in place; the path keeps what it
  // had. The removal's status (negative when the file could not be removed);
  // commit then returns stg_e_reverted.
  virtual status discard() = 0;
  // Bytes written to the document's file so far; a byte written over
  // counts again.
  virtual std::uint64_t bytes_written() const = 0;
  // The size of the document's file so far: where its furthest byte written
  // ends.
  virtual std::uint64_t file_size() const = 0;

  status create_stream(const std::u16string& name, std::unique_ptr<output_stream>& out) {
    return create_stream(root(), name, out);
  }
};

}  // namespace rcdrop::storage
