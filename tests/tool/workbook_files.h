// Builds and reads back compound documents for the end-to-end tests, through
// the storage layer's writer and reader.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "biff_builder.h"
#include "storage/compound_file.h"

namespace rcdrop::test {

// An element beside "Workbook": a stream with bytes, or a storage holding
// streams (one level is enough for these tests).
struct element {
  std::u16string name;
  bool is_storage = false;
  bytes data;                     // streams
  std::vector<element> children;  // storages
};

// Writes a compound document at path; `workbook` is left out when null.
inline bool write_document(const std::string& path, const bytes* workbook,
                           const std::vector<element>& others = {}) {
  std::unique_ptr<storage::output_document> doc;
  if (failed(storage::create_docfile(path, doc))) return false;
  auto put_stream = [&](storage::entry_id parent, const std::u16string& name, const bytes& data) {
    std::unique_ptr<output_stream> s;
    if (failed(doc->create_stream(parent, name, s))) return false;
    return data.empty() || s->append(data.data(), data.size());
  };
  if (workbook && !put_stream(doc->root(), u"Workbook", *workbook)) return false;
  for (const element& e : others) {
    if (!e.is_storage) {
      if (!put_stream(doc->root(), e.name, e.data)) return false;
      continue;
    }
    storage::entry_id id;
    if (failed(doc->create_storage(doc->root(), e.name, id))) return false;
    for (const element& c : e.children)
      if (!put_stream(id, c.name, c.data)) return false;
  }
  return !failed(doc->commit());
}

inline bool read_stream(storage::input_document& doc, storage::entry_id id, bytes& out) {
  std::unique_ptr<input_stream> s;
  if (failed(doc.open_stream(id, s))) return false;
  out.clear();
  unsigned char chunk[4096];
  std::uint32_t n;
  while ((n = s->read(chunk, sizeof chunk)) > 0) out.insert(out.end(), chunk, chunk + n);
  return true;
}

// What a document holds, flattened: "name" for root streams, "storage/name"
// for streams one level down, "storage/" for a storage itself.
using document_contents = std::map<std::u16string, bytes>;

inline bool read_document(const std::string& path, document_contents& out) {
  std::unique_ptr<storage::input_document> doc;
  if (failed(storage::open_storage(path, doc))) return false;
  out.clear();
  std::vector<storage::entry_id> top;
  if (failed(doc->children(doc->root(), top))) return false;
  for (storage::entry_id id : top) {
    const storage::entry_info& info = doc->info(id);
    if (info.kind == storage::entry_kind::stream) {
      if (!read_stream(*doc, id, out[info.name])) return false;
      continue;
    }
    out[info.name + u"/"];
    std::vector<storage::entry_id> inner;
    if (failed(doc->children(id, inner))) return false;
    for (storage::entry_id c : inner) {
      const storage::entry_info& ci = doc->info(c);
      if (ci.kind == storage::entry_kind::stream &&
          !read_stream(*doc, c, out[info.name + u"/" + ci.name]))
        return false;
    }
  }
  return true;
}

}  // namespace rcdrop::test
