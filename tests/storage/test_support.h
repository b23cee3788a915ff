// Test helpers for the storage layer: an in-memory file system that can be
// told to refuse writes, and a builder that lays out small compound documents
// byte by byte (independently of the layer's writer), with the places of its
// structures, so that tests can damage them precisely.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "files/file_env.h"
#include "files/memory_env.h"
#include "kit/status_text.h"

namespace storage_test {

using rcdrop::status;
using bytes = std::vector<std::uint8_t>;

// The shared in-memory file system, told to refuse writes and counting calls.
class faulty_memory_env final : public rcdrop::files::memory_env {
 public:
  std::size_t write_budget = SIZE_MAX;  // bytes write_at may still store
  int failing_write = -1;               // the one write_at call (counted from 0) that fails
  bool fail_close = false;              // commit refuses
  bool fail_discard = false;            // discard reports its file still there
  int discards = 0;
  int read_calls = 0;
  int write_calls = 0;

  status open_readable(const std::string& path,
                       std::unique_ptr<rcdrop::files::readable_file>& out) override {
    std::unique_ptr<rcdrop::files::readable_file> file;
    const status s = rcdrop::files::memory_env::open_readable(path, file);
    if (!rcdrop::failed(s)) out = std::make_unique<reader>(std::move(file), *this);
    return s;
  }

  status create_writable(const std::string& path, std::uint32_t permissions,
                         std::unique_ptr<rcdrop::files::writable_file>& out) override {
    std::unique_ptr<rcdrop::files::writable_file> file;
    const status s = rcdrop::files::memory_env::create_writable(path, permissions, file);
    if (!rcdrop::failed(s)) out = std::make_unique<writer>(std::move(file), *this);
    return s;
  }

 private:
  struct reader final : rcdrop::files::readable_file {
    reader(std::unique_ptr<rcdrop::files::readable_file> f, faulty_memory_env& e)
        : base(std::move(f)), env(e) {}
    status read_at(std::uint64_t offset, void* buffer, std::size_t count,
                   std::size_t& delivered) override {
      ++env.read_calls;
      return base->read_at(offset, buffer, count, delivered);
    }
    status size(std::uint64_t& out) override { return base->size(out); }
    std::unique_ptr<rcdrop::files::readable_file> base;
    faulty_memory_env& env;
  };

  struct writer final : rcdrop::files::writable_file {
    writer(std::unique_ptr<rcdrop::files::writable_file> f, faulty_memory_env& e)
        : base(std::move(f)), env(e) {}
    status write_at(std::uint64_t offset, const void* buffer, std::size_t count,
                    std::size_t& written) override {
      written = 0;
      if (env.write_calls++ == env.failing_write) return rcdrop::stg_e_writefault;
      const std::size_t allowed = std::min(count, env.write_budget);
      env.write_budget -= allowed;
      if (allowed > 0) {
        const status s = base->write_at(offset, buffer, allowed, written);
        if (rcdrop::failed(s)) return s;
      }
      return written == count ? rcdrop::s_ok : rcdrop::stg_e_mediumfull;
    }
    status commit() override {
      if (env.fail_close) {
        static_cast<void>(base->discard());
        return rcdrop::stg_e_writefault;
      }
      return base->commit();
    }
    status discard() override {
      ++env.discards;
      const status s = base->discard();
      return env.fail_discard ? rcdrop::stg_e_accessdenied : s;
    }
    std::unique_ptr<rcdrop::files::writable_file> base;
    faulty_memory_env& env;
  };
};

inline bytes pattern(std::size_t size, unsigned seed) {
  bytes v(size);
  for (std::size_t i = 0; i < size; ++i)
    v[i] = static_cast<std::uint8_t>(i * 131 + seed * 17 + (i >> 9));
  return v;
}

// One element of a document to build. Entry 0 is the root.
struct raw_node {
  std::u16string name;
  std::uint8_t type;  // 1 storage, 2 stream, 5 root
  int parent;         // index of the parent storage, -1 for the root
  bytes data;         // streams
};

constexpr std::uint32_t none = 0xFFFFFFFFu;
constexpr std::uint32_t end_of_chain = 0xFFFFFFFEu;

// A document laid out as: mini stream, mini FAT, directory, FAT, then the
// regular streams (last, so that cutting the file's end cuts stream data).
// Each storage's children are linked as a right-leaning chain in the order
// given. The FAT has at most 109 sectors (no DIFAT).
struct raw_doc {
  bytes file;
  std::uint32_t ss = 512;
  std::vector<std::uint32_t> dir_sectors, fat_sectors, minifat_sectors, mini_sectors;
  std::vector<std::uint32_t> start;  // per entry: first sector, or first mini sector

  std::uint64_t sector_offset(std::uint32_t id) const {
    return (static_cast<std::uint64_t>(id) + 1) * ss;
  }
  std::uint64_t dir_offset(std::uint32_t entry, std::size_t field) const {
    std::uint32_t per = ss / 128;
    return sector_offset(dir_sectors[entry / per]) + (entry % per) * 128 + field;
  }
  std::uint64_t fat_offset(std::uint32_t index) const {
    return sector_offset(fat_sectors[index / (ss / 4)]) + 4 * (index % (ss / 4));
  }
  std::uint64_t minifat_offset(std::uint32_t index) const {
    return sector_offset(minifat_sectors[index / (ss / 4)]) + 4 * (index % (ss / 4));
  }
  void put(std::uint64_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) file.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
  }
  void put32(std::uint64_t at, std::uint32_t v) { put(at, v, 4); }
  void put16(std::uint64_t at, std::uint16_t v) { put(at, v, 2); }
};

inline raw_doc build_raw(const std::vector<raw_node>& nodes, unsigned shift = 9) {
  raw_doc d;
  d.ss = 1u << shift;
  const std::uint32_t ss = d.ss;
  const std::uint32_t per_fat = ss / 4;
  const std::size_t n = nodes.size();
  d.start.assign(n, end_of_chain);

  std::vector<std::vector<std::uint32_t>> kids(n);
  for (std::size_t i = 1; i < n; ++i)
    kids[nodes[i].parent].push_back(static_cast<std::uint32_t>(i));

  // Mini stream and mini FAT.
  bytes mini;
  std::vector<std::uint32_t> minifat;
  for (std::size_t i = 0; i < n; ++i) {
    const bytes& b = nodes[i].data;
    if (nodes[i].type != 2 || b.empty() || b.size() >= 4096) continue;
    std::uint32_t units = static_cast<std::uint32_t>((b.size() + 63) / 64);
    d.start[i] = static_cast<std::uint32_t>(minifat.size());
    for (std::uint32_t k = 0; k < units; ++k) {
      minifat.push_back(k + 1 < units ? static_cast<std::uint32_t>(minifat.size() + 1)
                                      : end_of_chain);
    }
    mini.insert(mini.end(), b.begin(), b.end());
    mini.resize(minifat.size() * 64, 0);
  }
  std::uint32_t next = 0;
  auto take = [&](std::vector<std::uint32_t>& ids, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) ids.push_back(next++);
  };
  take(d.mini_sectors, (mini.size() + ss - 1) / ss);
  take(d.minifat_sectors, (minifat.size() * 4 + ss - 1) / ss);
  take(d.dir_sectors, (n * 128 + ss - 1) / ss);
  std::size_t big_sectors = 0;
  for (const raw_node& x : nodes) {
    if (x.type == 2 && x.data.size() >= 4096) big_sectors += (x.data.size() + ss - 1) / ss;
  }
  std::size_t fat_count = 1;
  while (fat_count * per_fat < next + fat_count + big_sectors) ++fat_count;
  take(d.fat_sectors, fat_count);
  std::vector<std::uint32_t> fat(fat_count * per_fat, none);
  auto chain = [&](const std::vector<std::uint32_t>& ids, std::uint32_t mark_last) {
    for (std::size_t k = 0; k < ids.size(); ++k)
      fat[ids[k]] = k + 1 < ids.size() ? ids[k + 1] : mark_last;
  };
  chain(d.mini_sectors, end_of_chain);
  chain(d.minifat_sectors, end_of_chain);
  chain(d.dir_sectors, end_of_chain);
  for (std::uint32_t id : d.fat_sectors) fat[id] = 0xFFFFFFFDu;
  std::vector<std::pair<std::uint32_t, const bytes*>> big;
  for (std::size_t i = 0; i < n; ++i) {
    if (nodes[i].type != 2 || nodes[i].data.size() < 4096) continue;
    std::vector<std::uint32_t> ids;
    take(ids, (nodes[i].data.size() + ss - 1) / ss);
    chain(ids, end_of_chain);
    d.start[i] = ids[0];
    big.push_back({ids[0], &nodes[i].data});
  }
  d.start[0] = d.mini_sectors.empty() ? end_of_chain : d.mini_sectors[0];

  d.file.assign(static_cast<std::size_t>(ss) * (next + 1), 0);
  // Header.
  static const std::uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(d.file.data(), sig, 8);
  d.put16(24, 0x3E);
  d.put16(26, shift == 9 ? 3 : 4);
  d.put16(28, 0xFFFE);
  d.put16(30, static_cast<std::uint16_t>(shift));
  d.put16(32, 6);
  d.put32(40, shift == 9 ? 0 : static_cast<std::uint32_t>(d.dir_sectors.size()));
  d.put32(44, static_cast<std::uint32_t>(fat_count));
  d.put32(48, d.dir_sectors[0]);
  d.put32(56, 4096);
  d.put32(60, d.minifat_sectors.empty() ? end_of_chain : d.minifat_sectors[0]);
  d.put32(64, static_cast<std::uint32_t>(d.minifat_sectors.size()));
  d.put32(68, end_of_chain);
  for (std::size_t i = 0; i < 109; ++i)
    d.put32(76 + 4 * i, i < fat_count ? d.fat_sectors[i] : none);
  // Tables and data.
  std::copy(mini.begin(), mini.end(),
            d.file.begin() + d.sector_offset(d.mini_sectors.empty() ? 0 : d.mini_sectors[0]));
  for (std::size_t i = 0; i < minifat.size(); ++i)
    d.put32(d.minifat_offset(static_cast<std::uint32_t>(i)), minifat[i]);
  // Unused mini FAT slots are free.
  for (std::size_t i = minifat.size(); i < d.minifat_sectors.size() * per_fat; ++i) {
    d.put32(d.minifat_offset(static_cast<std::uint32_t>(i)), none);
  }
  for (std::size_t i = 0; i < fat.size(); ++i)
    d.put32(d.fat_offset(static_cast<std::uint32_t>(i)), fat[i]);
  for (auto& [first, data] : big)
    std::copy(data->begin(), data->end(), d.file.begin() + d.sector_offset(first));
  // Cut the padding of the last stream sector, as some writers do.
  if (!big.empty()) d.file.resize(d.sector_offset(big.back().first) + big.back().second->size());
  // Directory: every slot first, then the links between entries.
  for (std::size_t e = 0; e < d.dir_sectors.size() * (ss / 128); ++e) {
    auto id = static_cast<std::uint32_t>(e);
    d.put32(d.dir_offset(id, 68), none);
    d.put32(d.dir_offset(id, 72), none);
    d.put32(d.dir_offset(id, 76), none);
    if (e >= n) continue;
    const raw_node& x = nodes[e];
    for (std::size_t k = 0; k < x.name.size(); ++k) d.put16(d.dir_offset(id, 2 * k), x.name[k]);
    d.put16(d.dir_offset(id, 64), static_cast<std::uint16_t>(2 * (x.name.size() + 1)));
    d.file[d.dir_offset(id, 66)] = x.type;
    d.file[d.dir_offset(id, 67)] = 1;
    d.put32(d.dir_offset(id, 116), x.type == 1 ? 0 : d.start[e]);
    std::uint64_t size = e == 0 ? mini.size() : x.data.size();
    d.put32(d.dir_offset(id, 120), static_cast<std::uint32_t>(size));
  }
  for (std::size_t e = 0; e < n; ++e) {
    if (!kids[e].empty()) d.put32(d.dir_offset(static_cast<std::uint32_t>(e), 76), kids[e][0]);
    for (std::size_t k = 0; k + 1 < kids[e].size(); ++k)
      d.put32(d.dir_offset(kids[e][k], 72), kids[e][k + 1]);
  }
  return d;
}

}  // namespace storage_test
