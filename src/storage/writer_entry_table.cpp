#include "storage/writer_entry_table.h"

#include <algorithm>

#include "little_endian.h"

namespace rcdrop::storage::writer_detail {

namespace {

bool valid_name(const std::u16string& name) {
  if (name.empty() || name.size() > cfb::max_name_units) return false;
  return name.find(u'\0') == std::u16string::npos;
}

// Links each storage's children as a red-black tree: a balanced tree over the
// sorted names, the nodes of an incomplete deepest level red, all others
// black. Every path from a node down then meets the same number of black
// nodes and no red node has a red child.
struct tree_links {
  std::vector<std::uint32_t> left, right, child;
  std::vector<std::uint8_t> color;
};

tree_links link_trees(const std::vector<out_entry>& entries) {
  tree_links t;
  std::size_t n = entries.size();
  t.left.assign(n, cfb::no_stream);
  t.right.assign(n, cfb::no_stream);
  t.child.assign(n, cfb::no_stream);
  t.color.assign(n, cfb::color_black);
  struct range {
    std::size_t lo, hi, depth;
    std::uint32_t* slot;
  };
  std::vector<range> todo;
  for (std::size_t s = 0; s < n; ++s) {
    if (entries[s].kind == entry_kind::stream || entries[s].children.empty()) continue;
    std::vector<entry_id> sorted = entries[s].children;
    std::stable_sort(sorted.begin(), sorted.end(), [&](entry_id a, entry_id b) {
      return compare_names(entries[a].name, entries[b].name) < 0;
    });
    std::size_t deepest = 0;
    while ((static_cast<std::size_t>(2) << deepest) <= sorted.size()) ++deepest;
    const bool full = sorted.size() + 1 == static_cast<std::size_t>(2) << deepest;
    todo.push_back({0, sorted.size(), 0, &t.child[s]});
    while (!todo.empty()) {
      range r = todo.back();
      todo.pop_back();
      if (r.lo >= r.hi) continue;
      std::size_t mid = r.lo + (r.hi - r.lo) / 2;
      entry_id id = sorted[mid];
      *r.slot = id;
      t.color[id] = r.depth == deepest && !full && deepest > 0 ? cfb::color_red : cfb::color_black;
      todo.push_back({r.lo, mid, r.depth + 1, &t.left[id]});
      todo.push_back({mid + 1, r.hi, r.depth + 1, &t.right[id]});
    }
  }
  return t;
}

}  // namespace

// The root takes id 0 and stays out of siblings_: with its parent field at 0, it would count as
// its own child and make its name unavailable there.
entry_table::entry_table() {
  entries_.emplace_back();
  entries_[0].name = u"Root Entry";
  entries_[0].kind = entry_kind::root;
}

bool entry_table::holds(entry_id storage, const std::u16string& name) const {
  return siblings_.count(sibling_key{storage, &name}) > 0;
}

status entry_table::add(entry_id storage, const std::u16string& name, entry_kind kind,
                        entry_id& out) {
  if (!is_storage(storage)) return stg_e_invalidparameter;
  if (!valid_name(name)) return stg_e_invalidname;
  if (holds(storage, name)) return stg_e_filealreadyexists;
  if (entries_.size() >= cfb::max_regular_sector) return stg_e_insufficientmemory;
  out = static_cast<entry_id>(entries_.size());
  entries_.emplace_back();
  out_entry& made = entries_.back();
  made.name = name;
  made.kind = kind;
  made.parent = storage;
  siblings_.insert(out);
  entries_[storage].children.push_back(out);
  return s_ok;
}

void entry_table::remove_from(entry_id first, mini_stream& mini) {
  for (entry_id id = first; id < entries_.size(); ++id) {
    out_entry& e = entries_[id];
    siblings_.erase(id);
    if (e.parent < first) {
      std::vector<entry_id>& children = entries_[e.parent].children;
      while (!children.empty() && children.back() >= first) children.pop_back();
    }
    if (e.kind != entry_kind::stream || !e.finished || e.data.size() == 0) continue;
    if (!e.data.regular()) mini.free(e.start, e.data.size());
  }
  entries_.resize(first);
}

std::vector<std::uint8_t> entry_table::directory_bytes(const mini_stream& mini) const {
  tree_links t = link_trees(entries_);
  const std::size_t per_sector = sector_size / cfb::dir_entry_size;
  std::size_t slots = (entries_.size() + per_sector - 1) / per_sector * per_sector;
  std::vector<std::uint8_t> bytes(slots * cfb::dir_entry_size, 0);
  for (std::size_t i = 0; i < slots; ++i) {
    std::uint8_t* e = bytes.data() + i * cfb::dir_entry_size;
    write_u32le(e + cfb::dir::left, cfb::no_stream);
    write_u32le(e + cfb::dir::right, cfb::no_stream);
    write_u32le(e + cfb::dir::child, cfb::no_stream);
    if (i >= entries_.size()) continue;
    const out_entry& x = entries_[i];
    for (std::size_t k = 0; k < x.name.size(); ++k) write_u16le(e + 2 * k, x.name[k]);
    write_u16le(e + cfb::dir::name_length, static_cast<std::uint16_t>(2 * (x.name.size() + 1)));
    e[cfb::dir::type] = static_cast<std::uint8_t>(x.kind);
    e[cfb::dir::color] = t.color[i];
    write_u32le(e + cfb::dir::left, t.left[i]);
    write_u32le(e + cfb::dir::right, t.right[i]);
    write_u32le(e + cfb::dir::child, t.child[i]);
    std::copy(x.clsid.begin(), x.clsid.end(), e + cfb::dir::clsid);
    write_u32le(e + cfb::dir::state_bits, x.state_bits);
    write_u64le(e + cfb::dir::creation_time, x.creation_time);
    write_u64le(e + cfb::dir::modified_time, x.modified_time);
    if (x.kind == entry_kind::stream) {
      write_u32le(e + cfb::dir::start_sector, x.start);
      write_u32le(e + cfb::dir::size, static_cast<std::uint32_t>(x.data.size()));
    } else if (x.kind == entry_kind::root) {
      write_u32le(e + cfb::dir::start_sector, mini.sectors().front());
      write_u32le(e + cfb::dir::size, static_cast<std::uint32_t>(mini.size()));
    }
  }
  return bytes;
}

void entry_table::clear() {
  siblings_.clear();
  // A new vector also gives back the memory, which clearing would keep; not even the root remains.
  entries_ = std::vector<out_entry>();
}

}  // namespace rcdrop::storage::writer_detail
