// Writes a set of compound documents with the storage layer, and next to each
// a manifest of what it must hold, for the peer readers (olefile, gsf) to check:
//
//   storage<TAB>path<TAB>clsid-hex<TAB>state-bits
//   stream<TAB>path<TAB>size<TAB>crc32-hex      (crc "*": bytes not checked)
//
// Paths are escaped as cfbtool writes them (tools/element_names.h). Usage: make_docs OUTPUT_DIR

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "element_names.h"
#include "kit/fault_env.h"
#include "kit/raw_document.h"
#include "storage/compound_file.h"

using namespace rcdrop;
using namespace rcdrop::files;
using namespace rcdrop::storage;
using rcdrop::tools::escape_name;

namespace {

std::uint32_t crc32_of(const std::vector<std::uint8_t>& bytes) {
  static std::uint32_t table[256];
  if (table[1] == 0) {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
  }
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::uint8_t b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

using rcdrop::test::pattern;

// A document being written together with the model of what it must hold.
class doc_writer {
 public:
  explicit doc_writer(const std::string& path, file_env& env = default_env()) : path_(path) {
    check(create_docfile(path, doc_, env), "create_docfile");
  }

  entry_id storage(entry_id parent, const std::u16string& name, unsigned clsid_seed = 0,
                   std::uint32_t state_bits = 0) {
    entry_id id = 0;
    check(doc_->create_storage(parent, name, id), "create_storage");
    std::array<std::uint8_t, 16> clsid{};
    for (std::size_t i = 0; clsid_seed != 0 && i < clsid.size(); ++i)
      clsid[i] = static_cast<std::uint8_t>(clsid_seed + i);
    check(doc_->set_storage_info(id, clsid, state_bits), "set_storage_info");
    paths_[id] = path_of(parent, name);
    storages_[paths_[id]] = {clsid, state_bits};
    return id;
  }

  // Appends the bytes in chunks of varying size, as a record-by-record writer would.
  void stream(entry_id parent, const std::u16string& name, const std::vector<std::uint8_t>& bytes) {
    std::unique_ptr<output_stream> s;
    check(doc_->create_stream(parent, name, s), "create_stream");
    static const std::size_t steps[] = {1, 3, 200, 4, 8224, 65536, 2, 1000000};
    std::size_t at = 0;
    for (std::size_t k = 0; at < bytes.size(); ++k) {
      std::size_t n = std::min(steps[k % 8], bytes.size() - at);
      if (!s->append(bytes.data() + at, n)) fail("append");
      at += n;
    }
    streams_[path_of(parent, name)] = bytes;
  }

  // A stream shaped by appends, loans and patches: whatever the caller does,
  // it mirrors on model.
  std::unique_ptr<output_stream> open(entry_id parent, const std::u16string& name,
                                      std::vector<std::uint8_t>*& model) {
    std::unique_ptr<output_stream> s;
    check(doc_->create_stream(parent, name, s), "create_stream");
    model = &streams_[path_of(parent, name)];
    return s;
  }

  output_document& doc() { return *doc_; }

  void finish(bool expect_failure = false) {
    status committed = doc_->commit();
    if (failed(committed) != expect_failure)
      fail(expect_failure ? "commit (expected to fail)" : "commit");
    std::FILE* f = std::fopen((path_ + ".manifest").c_str(), "w");
    if (!f) fail("manifest");
    for (auto& [path, info] : storages_) {
      std::fprintf(f, "storage\t%s\t", path.c_str());
      for (std::uint8_t b : info.first) std::fprintf(f, "%02x", b);
      std::fprintf(f, "\t%u\n", info.second);
    }
    for (auto& [path, bytes] : streams_) {
      std::fprintf(f, "stream\t%s\t%zu\t%08x\n", path.c_str(), bytes.size(), crc32_of(bytes));
    }
    std::fclose(f);
  }

  [[noreturn]] static void fail(const char* what) {
    std::fprintf(stderr, "make_docs: %s failed\n", what);
    std::exit(1);
  }
  static void check(status s, const char* what) {
    if (failed(s)) {
      std::fprintf(stderr, "make_docs: %s: 0x%08X\n", what, static_cast<unsigned>(s.code()));
      std::exit(1);
    }
  }

 private:
  std::string path_of(entry_id parent, const std::u16string& name) {
    return parent == doc_->root() ? escape_name(name) : paths_[parent] + "/" + escape_name(name);
  }

  std::string path_;
  std::unique_ptr<output_document> doc_;
  std::map<entry_id, std::string> paths_;
  std::map<std::string, std::pair<std::array<std::uint8_t, 16>, std::uint32_t>> storages_;
  std::map<std::string, std::vector<std::uint8_t>> streams_;
};

void append(output_stream& s, std::vector<std::uint8_t>& model,
            const std::vector<std::uint8_t>& bytes) {
  if (!s.append(bytes.data(), bytes.size())) doc_writer::fail("append");
  model.insert(model.end(), bytes.begin(), bytes.end());
}

void patch(output_stream& s, std::vector<std::uint8_t>& model, std::int64_t at,
           const std::vector<std::uint8_t>& bytes) {
  doc_writer::check(s.patch_at(at, bytes.data(), bytes.size()), "patch_at");
  std::copy(bytes.begin(), bytes.end(), model.begin() + at);
}

void sizes(const std::string& dir) {
  doc_writer w(dir + "/sizes.cfb");
  const std::size_t list[] = {0,   1,   63,   64,   65,   511,
                              512, 513, 4095, 4096, 4097, 3 * 1024 * 1024 + 5};
  unsigned seed = 1;
  for (std::size_t size : list) {
    std::u16string name = u"size_";
    for (char c : std::to_string(size)) name.push_back(static_cast<char16_t>(c));
    w.stream(w.doc().root(), name, pattern(size, seed++));
  }
  w.finish();
}

void large(const std::string& dir) {
  // 8 MiB needs more than the 109 FAT sectors the header lists: DIFAT sectors.
  doc_writer w(dir + "/difat.cfb");
  w.stream(w.doc().root(), u"Workbook", pattern(8 * 1024 * 1024 + 100, 7));
  w.stream(w.doc().root(), u"small", pattern(100, 8));
  w.finish();
}

void many(const std::string& dir) {
  doc_writer w(dir + "/many.cfb");
  const std::u16string stems[] = {u"a",
                                  u"B",
                                  u"Workbook",
                                  u"\u0005SummaryInformation",
                                  u"\u00e9t\u00e9",
                                  u"\u00c9T\u00c9x",
                                  u"\u03b1\u03b2\u03b3",
                                  u"\u0436\u0443\u043a",
                                  u"zz_long_name_that_is_near_limit"};
  unsigned seed = 100;
  entry_id sub = w.storage(w.doc().root(), u"Sub", 0x40, 3);
  for (int i = 0; i < 330; ++i) {
    std::u16string name = stems[i % 9];
    if (i >= 9) {
      std::u16string num;
      for (char c : std::to_string(i)) num.push_back(static_cast<char16_t>(c));
      name = name.substr(0, 31 - num.size()) + num;
    }
    w.stream(i % 5 == 4 ? sub : w.doc().root(), name, pattern((i * 37) % 700, seed++));
  }
  w.finish();
}

// 4,000 elements in the root (a tree 12 levels deep), made in an order their
// names do not sort in: empty storages, and a stream every hundredth. (The
// peers' look-ups scan a storage's children, so the checks cost the square.)
void wide(const std::string& dir) {
  doc_writer w(dir + "/wide.cfb");
  for (int i = 0; i < 4000; ++i) {
    const int k = (i * 7919) % 4000;
    std::u16string name = k % 3 == 0 ? u"Wide" : k % 3 == 1 ? u"wider" : u"\u00e9l\u00e9ment";
    for (char c : std::to_string(k)) name.push_back(static_cast<char16_t>(c));
    if (i % 100 == 0) {
      w.stream(w.doc().root(), name, pattern(i % 5000, i));
    } else {
      w.storage(w.doc().root(), name);
    }
  }
  w.finish();
}

void nested(const std::string& dir, const std::string& name) {
  doc_writer w(dir + "/" + name);
  entry_id level = w.doc().root();
  for (int depth = 0; depth < 12; ++depth) {
    std::u16string n = u"level";
    n.push_back(static_cast<char16_t>(u'a' + depth));
    level = w.storage(level, n, depth + 1, 0x100u + depth);
    w.stream(level, u"data", pattern(depth * 1000 + 10, depth));
    w.stream(level, u"big", pattern(5000 + depth, depth + 50));
  }
  entry_id wide = w.storage(w.doc().root(), u"wide", 0x77, 0);
  for (int i = 0; i < 40; ++i) {
    std::u16string n = u"item";
    for (char c : std::to_string(i)) n.push_back(static_cast<char16_t>(c));
    w.stream(wide, n, pattern(i * 11, i));
  }
  w.storage(wide, u"empty storage");
  w.stream(w.doc().root(), u"Workbook", pattern(20000, 3));
  w.finish();
}

void overwrite(const std::string& dir) {
  doc_writer w(dir + "/overwrite.cfb");
  std::vector<std::uint8_t>* model = nullptr;
  {
    // Appends and patches inside, up to the end, across the cutoff and the
    // write-back buffer, in flushed sectors, then on at the end.
    auto s = w.open(w.doc().root(), u"Workbook", model);
    append(*s, *model, pattern(3000, 1));
    patch(*s, *model, 100, pattern(50, 2));
    patch(*s, *model, 2990, pattern(10, 3));
    append(*s, *model, pattern(1990, 3));  // past the cutoff
    append(*s, *model, std::vector<std::uint8_t>(1500000 - 4990, 0));
    append(*s, *model, pattern(10, 4));
    patch(*s, *model, 4000, pattern(200, 5));
    doc_writer::check(s->flush(), "flush");
    append(*s, *model, pattern(700, 6));           // continues in the flushed tail
    patch(*s, *model, 1499990, pattern(40, 7));    // over the tail and the buffer
    patch(*s, *model, 1048000, pattern(2000, 8));  // in flushed sectors
    append(*s, *model, pattern(5000, 9));
  }
  {
    // A stream that stays small: patched, then appended to.
    auto s = w.open(w.doc().root(), u"small", model);
    append(*s, *model, pattern(300, 10));
    patch(*s, *model, 50, pattern(20, 11));
    append(*s, *model, std::vector<std::uint8_t>(700, 0));
    append(*s, *model, pattern(5, 12));
  }
  {
    // Two streams written in turns: their sectors interleave in the file.
    std::vector<std::uint8_t>* ma = nullptr;
    std::vector<std::uint8_t>* mb = nullptr;
    auto a = w.open(w.doc().root(), u"turn_a", ma);
    auto b = w.open(w.doc().root(), u"turn_b", mb);
    for (int i = 0; i < 40; ++i) {
      append(*a, *ma, pattern(777, 20 + i));
      append(*b, *mb, pattern(1234, 60 + i));
      if (i % 7 == 0) doc_writer::check(a->flush(), "flush");
    }
    // Left open: committing the document finishes them.
    w.finish();
  }
}

// Puts the bytes at the end through loans, handing back the rest of the last.
void lend(output_stream& s, std::vector<std::uint8_t>& model,
          const std::vector<std::uint8_t>& bytes) {
  std::size_t filled = 0;
  do {
    std::uint8_t* room = nullptr;
    std::size_t size = 0;
    if (!s.next(room, size)) doc_writer::fail("next");
    const std::size_t take = std::min(size, bytes.size() - filled);
    if (take > 0) std::memcpy(room, bytes.data() + filled, take);
    s.back_up(size - take);
    filled += take;
  } while (filled < bytes.size());
  model.insert(model.end(), bytes.begin(), bytes.end());
}

// Room lent after a flush, in the padded last sector that is already on the
// file: handed back, patched, flushed again and lent once more.
void loans(const std::string& dir) {
  doc_writer w(dir + "/loans.cfb");
  std::vector<std::uint8_t>* model = nullptr;
  auto s = w.open(w.doc().root(), u"Workbook", model);
  append(*s, *model, pattern(5000, 1));
  doc_writer::check(s->flush(), "flush");
  lend(*s, *model, pattern(50, 2));
  patch(*s, *model, 5010, pattern(4, 3));
  lend(*s, *model, pattern(700, 4));
  patch(*s, *model, 4998, pattern(8, 5));
  doc_writer::check(s->flush(), "flush");
  lend(*s, *model, pattern(10, 6));
  patch(*s, *model, 5755, pattern(4, 7));
  s.reset();
  w.finish();
}

void empty(const std::string& dir) {
  doc_writer w(dir + "/empty.cfb");
  w.finish();
}

// The nested document read back and handed over element by element.
void copied(const std::string& dir) {
  std::unique_ptr<input_document> in;
  doc_writer::check(open_storage(dir + "/nested.cfb", in), "open_storage");
  std::unique_ptr<output_document> out;
  doc_writer::check(create_docfile(dir + "/copied.cfb", out), "create_docfile");
  std::vector<entry_id> children;
  doc_writer::check(in->children(in->root(), children), "children");
  for (entry_id id : children)
    doc_writer::check(out->copy_element(*in, in->info(id).name), "copy_element");
  if (out->copy_element(*in, u"WORKBOOK") != stg_e_filealreadyexists)
    doc_writer::fail("second copy");
  doc_writer::check(out->commit(), "commit");
}

// The file system refuses one write: the commit fails, and the document must
// still open, each stream holding what reached the file. The refused write is
// the big stream's second flush of its write-back buffer (1 MiB): what its
// appends took past the first flush never reached the file, and is not there.
void refused(const std::string& dir) {
  rcdrop::test::fault_env env(default_env());
  env.inject(rcdrop::test::fault_op::write, 2, rcdrop::test::fault_kind::fail);
  doc_writer w(dir + "/refused.cfb", env);
  w.stream(w.doc().root(), u"small", pattern(300, 1));
  entry_id sub = w.storage(w.doc().root(), u"Sub", 5, 6);
  w.stream(sub, u"inner", pattern(5000, 2));  // its bytes go out in the first write
  std::vector<std::uint8_t>* model = nullptr;
  auto s = w.open(w.doc().root(), u"Workbook", model);
  std::vector<std::uint8_t> chunk = pattern(65536, 3);
  for (int i = 0; i < 64 && s->append(chunk.data(), chunk.size()); ++i) {
    model->insert(model->end(), chunk.begin(), chunk.end());
  }
  if (model->size() >= 64u * 65536) doc_writer::fail("the refused write was not reported");
  model->resize(1u << 20);  // the first flush, the last that reached the file
  s.reset();
  w.finish(true);
}

// Every element of a damaged input handed over: those that cannot be read
// whole are left out, the rest arrive whole.
void rolled_back(const std::string& dir) {
  using rcdrop::test::raw_node;
  std::vector<raw_node> nodes{
      {u"Root Entry", 5, -1, {}},
      {u"Workbook", 2, 0, pattern(20000, 1)},
      {u"Broken", 2, 0, pattern(9000, 2)},
      {u"Holder", 1, 0, {}},
      {u"fine", 2, 3, pattern(6000, 3)},
      {u"bad", 2, 3, pattern(300, 4)},
      {u"\x05SummaryInformation", 2, 0, pattern(200, 5)},
  };
  rcdrop::test::raw_doc d = rcdrop::test::build_raw(nodes);
  d.put32(d.fat_offset(d.start[2] + 4), d.start[2]);      // "Broken" loops
  d.put32(d.minifat_offset(d.start[5] + 1), d.start[5]);  // "Holder/bad" loops
  std::string in_path = dir + "/damaged.input";
  std::FILE* f = std::fopen(in_path.c_str(), "wb");
  if (!f || std::fwrite(d.file.data(), 1, d.file.size(), f) != d.file.size() ||
      std::fclose(f) != 0) {
    doc_writer::fail("damaged input");
  }
  std::unique_ptr<input_document> in;
  doc_writer::check(open_storage(in_path, in), "open_storage");
  std::unique_ptr<output_document> out;
  doc_writer::check(create_docfile(dir + "/rolled_back.cfb", out), "create_docfile");
  std::vector<entry_id> children;
  doc_writer::check(in->children(in->root(), children), "children");
  for (entry_id id : children) {
    const std::u16string& name = in->info(id).name;
    bool broken = name == u"Broken" || name == u"Holder";
    if (failed(out->copy_element(*in, name)) != broken) doc_writer::fail("copy_element");
  }
  doc_writer::check(out->commit(), "commit");
  std::FILE* m = std::fopen((dir + "/rolled_back.cfb.manifest").c_str(), "w");
  std::fprintf(m, "stream\tWorkbook\t20000\t%08x\n", crc32_of(pattern(20000, 1)));
  std::fprintf(m, "stream\t\\x05SummaryInformation\t200\t%08x\n", crc32_of(pattern(200, 5)));
  std::fclose(m);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_docs OUTPUT_DIR\n");
    return 2;
  }
  std::string dir = argv[1];
  sizes(dir);
  large(dir);
  many(dir);
  wide(dir);
  nested(dir, "nested.cfb");
  overwrite(dir);
  loans(dir);
  empty(dir);
  copied(dir);
  refused(dir);
  rolled_back(dir);
  return 0;
}
