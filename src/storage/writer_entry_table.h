// The writer's entries: every storage and stream of the document, the order
// of their names within each storage, and the directory they become, each
// storage's entries linked as a red-black tree.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "status.h"
#include "storage/cfb_format.h"
#include "storage/compound_file.h"
#include "storage/writer_mini_stream.h"
#include "storage/writer_stream_buffer.h"

namespace rcdrop::storage::writer_detail {

struct out_entry {
  std::u16string name;
  entry_kind kind = entry_kind::stream;
  std::array<std::uint8_t, 16> clsid{};
  std::uint32_t state_bits = 0;
  std::uint64_t creation_time = 0;
  std::uint64_t modified_time = 0;
  entry_id parent = 0;             // the root's own: 0
  std::vector<entry_id> children;  // a storage's, in the order made

  stream_buffer data;  // streams
  bool finished = false;
  std::uint32_t start = cfb::end_of_chain;
};

class entry_table {
 public:
  // Starts with the root, entry 0.
  entry_table();
  entry_table(const entry_table&) = delete;
  entry_table& operator=(const entry_table&) = delete;

  // A new storage or stream in storage: its name must be valid and not yet
  // taken there (as the format compares names).
  status add(entry_id storage, const std::u16string& name, entry_kind kind, entry_id& out);
  bool is_storage(entry_id id) const {
    return id < entries_.size() && entries_[id].kind != entry_kind::stream;
  }
  bool holds(entry_id storage, const std::u16string& name) const;

  std::size_t size() const { return entries_.size(); }
  out_entry& at(entry_id id) { return entries_[id]; }
  const std::vector<out_entry>& entries() const { return entries_; }

  // Removes the entries from first on, all made by one element copy, and
  // frees their mini sectors (their regular sectors are in no chain any
  // more): an element is handed over whole or not at all. The cost follows
  // the entries removed: in a storage made before them they are the last
  // children, as they were made last.
  void remove_from(entry_id first, mini_stream& mini);

  // The directory: an entry of 128 bytes for each, in whole sectors, the
  // root's holding the mini stream.
  std::vector<std::uint8_t> directory_bytes(const mini_stream& mini) const;

  // Lets go of every entry.
  void clear();

 private:
  // Every entry but the root, by its storage and then as the format orders
  // sibling names, so that a name already taken in a storage is found
  // without a scan of its children. Looked up by entry or by a storage and
  // a name.
  struct sibling_key {
    entry_id parent;
    const std::u16string* name;
  };
  struct sibling_order {
    using is_transparent = void;
    const std::vector<out_entry>* entries;

    sibling_key key(entry_id id) const { return {(*entries)[id].parent, &(*entries)[id].name}; }
    static sibling_key key(const sibling_key& k) { return k; }

    template <typename a_type, typename b_type>
    bool operator()(const a_type& a, const b_type& b) const {
      const sibling_key x = key(a);
      const sibling_key y = key(b);
      if (x.parent != y.parent) return x.parent < y.parent;
      return compare_names(*x.name, *y.name) < 0;
    }
  };

  std::vector<out_entry> entries_;
  std::set<entry_id, sibling_order> siblings_{sibling_order{&entries_}};
};

}  // namespace rcdrop::storage::writer_detail
