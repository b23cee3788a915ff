// The writer, read back by our reader (the peer readers judge the same paths
// in check_written.py): appends, loans and patches as callers rely on them,
// failures of the medium, the output that never replaces a file being read,
// and the handing over of elements.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>

#include "kit/bytes.h"
#include "kit/case_names.h"
#include "kit/fault_env.h"
#include "kit/raw_document.h"
#include "kit/scratch_dir.h"
#include "storage/compound_file.h"

using namespace rcdrop;
using namespace rcdrop::files;
using namespace rcdrop::storage;
using namespace rcdrop::test;
namespace hdr = rcdrop::storage::cfb::hdr;
namespace dir = rcdrop::storage::cfb::dir;

namespace {

bytes read_stream(input_document& doc, entry_id id) {
  std::unique_ptr<input_stream> s;
  EXPECT_EQ(doc.open_stream(id, s), s_ok);
  if (!s) return {};
  bytes out(static_cast<std::size_t>(doc.info(id).size) + 1);
  out.resize(s->read(out.data(), static_cast<std::uint32_t>(out.size())));
  return out;
}

bytes read_root_stream(input_document& doc, const std::u16string& name) {
  entry_id id = 0;
  EXPECT_EQ(doc.find_child(doc.root(), name, id), s_ok);
  return read_stream(doc, id);
}

// One step of a stream's life; the model follows along.
struct op {
  // append: `value` bytes through append, which takes the stream's loans;
  // zeros: as many zero bytes, the same way; loan: room taken at the end
  // (next) until `value` bytes are filled, the rest of the last loan handed
  // back (back_up); patch: `count` bytes written over bytes already there,
  // at offset `value` (patch_at).
  enum kind { append, zeros, flush, loan, patch } what;
  std::int64_t value;  // bytes to append or to fill, the patch's offset
  std::int64_t count = 0;
};

struct write_case {
  const char* name;
  std::vector<op> ops;
};

// Record-sized appends (a 2-byte type, a 2-byte length, some data) until the
// stream has passed the write-back buffer a few times: the appends that fit
// it and those that meet its end take different paths.
std::vector<op> record_sized_appends(std::int64_t total) {
  std::vector<op> ops;
  const std::int64_t data_sizes[] = {0, 1, 7, 20, 300, 8224};
  for (std::int64_t written = 0, i = 0; written < total; ++i) {
    const std::int64_t data = data_sizes[i % 6];
    ops.push_back({op::append, 2});
    ops.push_back({op::append, 2});
    if (data > 0) ops.push_back({op::append, data});
    written += 4 + data;
  }
  return ops;
}

constexpr std::int64_t mib = 1024 * 1024;

const write_case write_cases[] = {
    {"record sized appends across the write-back buffer", record_sized_appends(3 * mib + 77)},
    {"small appends across the cutoff",
     {{op::append, 1000},
      {op::append, 3000},
      {op::append, 95},
      {op::append, 1},
      {op::append, 1},
      {op::append, 10000}}},
    {"4095 bytes stay small", {{op::append, 4095}}},
    {"exactly 4096 bytes", {{op::append, 4000}, {op::append, 96}}},
    {"patch inside leaves the length", {{op::append, 5000}, {op::patch, 100, 50}}},
    {"patch up to the end, then on", {{op::append, 5000}, {op::patch, 4990, 10}, {op::append, 10}}},
    {"patches in flushed sectors and in the buffer, then on at the end",
     {{op::append, 2 * mib + 100},
      {op::patch, 10, 5},
      {op::patch, mib - 3, 600},
      {op::patch, 2 * mib + 90, 10},
      {op::append, 300}}},
    {"patch in a small stream, then on",
     {{op::append, 300}, {op::patch, 50, 20}, {op::append, 775}}},
    {"zeros past the cutoff read as zeros",
     {{op::append, 10}, {op::zeros, 99990}, {op::append, 10}}},
    {"zeros within the small size", {{op::append, 10}, {op::zeros, 1990}, {op::append, 10}}},
    {"zeros from small to regular", {{op::append, 100}, {op::zeros, 4900}, {op::append, 1}}},
    {"whole sectors of zeros after a partial one",
     {{op::append, 5000}, {op::flush, 0}, {op::zeros, 15000}, {op::append, 3}}},
    {"flush, then continue in the padded sector",
     {{op::append, 5000},
      {op::flush, 0},
      {op::append, 100},
      {op::patch, 4999, 2},
      {op::flush, 0},
      {op::append, mib}}},
    {"only zeros", {{op::zeros, 70000}, {op::append, 1}}},
    // After a flush the padded last sector is on the file: the room lent
    // there is a copy, written in place when the loan ends.
    {"flush, then room lent in the padded sector, patched and handed back",
     {{op::append, 5000},
      {op::flush, 0},
      {op::loan, 50},
      {op::patch, 5010, 4},
      {op::loan, 30},
      {op::patch, 4998, 8},
      {op::patch, 5075, 4}}},
    {"flush, then room lent past the padded sector",
     {{op::append, 5000}, {op::flush, 0}, {op::loan, 700}, {op::patch, 5100, 40}}},
    {"room lent after a flush, flushed again and patched",
     {{op::append, 70000},
      {op::flush, 0},
      {op::loan, 100},
      {op::flush, 0},
      {op::loan, 10},
      {op::patch, 70050, 30},
      {op::loan, 0},
      {op::flush, 0}}},
    {"room lent after a flush of whole sectors",
     {{op::append, 5120}, {op::flush, 0}, {op::loan, 7}, {op::patch, 5121, 2}}},
    {"created and left empty", {}},
};

void PrintTo(const write_case& c, std::ostream* os) { *os << c.name; }

class writes : public ::testing::TestWithParam<write_case> {};

TEST_P(writes, read_back_as_modelled) {
  memory_fault_env env;
  std::unique_ptr<output_document> out;
  ASSERT_EQ(create_docfile("out", out, env), s_ok);
  std::unique_ptr<output_stream> s;
  ASSERT_EQ(out->create_stream(u"Workbook", s), s_ok);
  bytes model;
  unsigned seed = 0;
  for (const op& o : GetParam().ops) {
    switch (o.what) {
      case op::append:
      case op::zeros: {
        const bytes b = o.what == op::append ? pattern(static_cast<std::size_t>(o.value), ++seed)
                                             : bytes(static_cast<std::size_t>(o.value), 0);
        ASSERT_TRUE(s->append(b.data(), b.size()));
        model.insert(model.end(), b.begin(), b.end());
        ASSERT_EQ(s->byte_count(), model.size());
        break;
      }
      case op::flush:
        ASSERT_EQ(s->flush(), s_ok);
        break;
      case op::loan: {
        bytes b = pattern(static_cast<std::size_t>(o.value), ++seed);
        std::size_t filled = 0;
        do {
          std::uint8_t* room = nullptr;
          std::size_t size = 0;
          ASSERT_TRUE(s->next(room, size));
          ASSERT_GT(size, 0u);
          const std::size_t take = std::min(size, b.size() - filled);
          if (take > 0) std::memcpy(room, b.data() + filled, take);
          s->back_up(size - take);
          filled += take;
        } while (filled < b.size());
        model.insert(model.end(), b.begin(), b.end());
        ASSERT_EQ(s->byte_count(), model.size());
        break;
      }
      case op::patch: {
        bytes b = pattern(static_cast<std::size_t>(o.count), ++seed);
        ASSERT_EQ(s->patch_at(o.value, b.data(), b.size()), s_ok);
        std::copy(b.begin(), b.end(), model.begin() + o.value);
        ASSERT_EQ(s->byte_count(), model.size());
        break;
      }
    }
  }
  s.reset();
  ASSERT_EQ(out->commit(), s_ok);
  std::unique_ptr<input_document> in;
  ASSERT_EQ(open_storage("out", in, env), s_ok);
  entry_id id = 0;
  ASSERT_EQ(in->find_child(in->root(), u"Workbook", id), s_ok);
  EXPECT_EQ(in->info(id).size, model.size());
  EXPECT_EQ(read_stream(*in, id), model);
}

INSTANTIATE_TEST_SUITE_P(table, writes, ::testing::ValuesIn(write_cases), case_name{});

// A patch that is no place in the stream (before its start, past what was
// written, across its end) is refused and changes nothing.
TEST(writer, refused_patch_leaves_the_stream) {
  memory_fault_env env;
  std::unique_ptr<output_document> out;
  ASSERT_EQ(create_docfile("out", out, env), s_ok);
  std::unique_ptr<output_stream> s;
  ASSERT_EQ(out->create_stream(u"s", s), s_ok);
  bytes b = pattern(10, 1);
  ASSERT_TRUE(s->append(b.data(), 10));
  EXPECT_EQ(s->patch_at(-1, b.data(), 1), stg_e_invalidfunction);
  EXPECT_EQ(s->patch_at(11, b.data(), 1), stg_e_invalidfunction);
  EXPECT_EQ(s->patch_at(8, b.data(), 3), stg_e_invalidfunction);
  EXPECT_EQ(s->byte_count(), 10u);
  ASSERT_TRUE(s->append(b.data(), 10));
  s.reset();
  ASSERT_EQ(out->commit(), s_ok);
  std::unique_ptr<input_document> in;
  ASSERT_EQ(open_storage("out", in, env), s_ok);
  bytes twice = b;
  twice.insert(twice.end(), b.begin(), b.end());
  EXPECT_EQ(read_root_stream(*in, u"s"), twice);
}

TEST(writer, names_are_checked) {
  memory_fault_env env;
  std::unique_ptr<output_document> out;
  ASSERT_EQ(create_docfile("out", out, env), s_ok);
  std::unique_ptr<output_stream> s;
  ASSERT_EQ(out->create_stream(u"Workbook", s), s_ok);
  EXPECT_EQ(out->create_stream(u"WORKBOOK", s), stg_e_filealreadyexists);
  entry_id storage = 0;
  EXPECT_EQ(out->create_storage(out->root(), u"workbook", storage), stg_e_filealreadyexists);
  EXPECT_EQ(out->create_stream(u"", s), stg_e_invalidname);
  EXPECT_EQ(out->create_stream(std::u16string(32, u'x'), s), stg_e_invalidname);
  EXPECT_EQ(out->create_stream(std::u16string(u"a\0b", 3), s), stg_e_invalidname);
  EXPECT_EQ(out->create_stream(std::u16string(31, u'x'), s), s_ok);
  EXPECT_EQ(out->create_stream(1, u"under a stream", s), stg_e_invalidparameter);
  EXPECT_EQ(out->create_stream(999, u"nowhere", s), stg_e_invalidparameter);
  ASSERT_EQ(out->create_storage(out->root(), u"Sub", storage), s_ok);
  EXPECT_EQ(out->create_stream(storage, u"Workbook", s), s_ok);  // another storage, another scope
  EXPECT_EQ(out->commit(), s_ok);
}

TEST(writer, empty_document_is_valid) {
  memory_fault_env env;
  std::unique_ptr<output_document> out;
  ASSERT_EQ(create_docfile("out", out, env), s_ok);
  out.reset();  // committed by its destructor
  std::unique_ptr<input_document> in;
  ASSERT_EQ(open_storage("out", in, env), s_ok);
  std::vector<entry_id> children;
  EXPECT_EQ(in->children(in->root(), children), s_ok);
  EXPECT_TRUE(children.empty());
  EXPECT_EQ(env.memory.files["out"]->size(), 3u * 512);  // header, directory, FAT
}

TEST(writer, streams_outlive_the_document) {
  memory_fault_env env;
  std::unique_ptr<output_document> out;
  ASSERT_EQ(create_docfile("out", out, env), s_ok);
  std::unique_ptr<output_stream> big, small;
  ASSERT_EQ(out->create_stream(u"big", big), s_ok);
  ASSERT_EQ(out->create_stream(u"small", small), s_ok);
  bytes b = pattern(10000, 3);
  ASSERT_TRUE(big->append(b.data(), 10000));
  ASSERT_TRUE(small->append(b.data(), 100));
  ASSERT_EQ(out->commit(), s_ok);  // finishes both streams
  EXPECT_EQ(out->commit(), s_ok);
  EXPECT_FALSE(big->append(b.data(), 10));
  EXPECT_EQ(big->patch_at(0, b.data(), 10), stg_e_writefault);
  EXPECT_EQ(big->flush(), s_ok);
  EXPECT_EQ(out->create_stream(u"late", small), stg_e_reverted);
  out.reset();
  big.reset();
  small.reset();
  std::unique_ptr<input_document> in;
  ASSERT_EQ(open_storage("out", in, env), s_ok);
  EXPECT_EQ(read_root_stream(*in, u"big"), b);
  EXPECT_EQ(read_root_stream(*in, u"small"), bytes(b.begin(), b.begin() + 100));
}

// The medium refuses bytes: an append fails, and the failure stays for flush
// and commit.
struct fault_case {
  const char* name;
  std::size_t budget;  // bytes the file takes
  bool fail_close;
  std::size_t write_total;  // appended 64 KiB at a time
  bool writes_all;          // every append takes all its bytes
  bool flush_ok;
};

const fault_case fault_cases[] = {
    {"nothing stored, small stream", 0, false, 3000, true, true},
    // A small document is gathered and written whole when it is committed.
    {"nothing stored, regular stream, caught at commit", 0, false, 100000, true, true},
    {"nothing stored, regular stream, caught at flush", 0, false, 300000, true, false},
    {"nothing stored, buffer overflows", 0, false, 3 * 1024 * 1024, false, false},
    {"short write in the second buffer", 1536 * 1024, false, 3 * 1024 * 1024, false, false},
    {"data stored, tables refused", 100000 + 2048, false, 100000, true, true},
    {"close fails", SIZE_MAX, true, 100000, true, true},
};

void PrintTo(const fault_case& c, std::ostream* os) { *os << c.name; }

class faults : public ::testing::TestWithParam<fault_case> {};

TEST_P(faults, are_reported) {
  const fault_case& c = GetParam();
  memory_fault_env env;
  env.set_disk_limit(c.budget);
  if (c.fail_close) env.inject(fault_op::commit, 0, fault_kind::fail);
  std::unique_ptr<output_document> out;
  ASSERT_EQ(create_docfile("out", out, env), s_ok);
  std::unique_ptr<output_stream> s;
  ASSERT_EQ(out->create_stream(u"Workbook", s), s_ok);
  bytes chunk = pattern(65536, 1);
  bool short_seen = false;
  for (std::size_t done = 0; done < c.write_total; done += chunk.size()) {
    const std::size_t n = std::min(chunk.size(), c.write_total - done);
    const std::uint64_t before = s->byte_count();
    const bool taken = s->append(chunk.data(), n);
    if (short_seen) {
      EXPECT_FALSE(taken) << "appends after a failure store nothing";
      EXPECT_LE(s->byte_count(), before);
    }
    if (!taken) short_seen = true;
  }
  EXPECT_EQ(short_seen, !c.writes_all);
  status flushed = s->flush();
  EXPECT_EQ(!failed(flushed), c.flush_ok) << std::hex << flushed;
  if (failed(flushed)) {
    EXPECT_FALSE(s->append(chunk.data(), 1));
  }
  status committed = out->commit();
  EXPECT_TRUE(failed(committed));
  EXPECT_EQ(out->commit(), committed);
}

INSTANTIATE_TEST_SUITE_P(table, faults, ::testing::ValuesIn(fault_cases), case_name{});

// A document that its commit discards, whose file then cannot be removed
// either: the commit reports the failure that cost the document, not the
// removal's.
TEST(writer, a_failed_removal_keeps_the_first_failure) {
  for (const bool removal_fails : {false, true}) {
    memory_fault_env env;
    env.memory.put("out", "previous");
    env.set_disk_limit(100000 + 2048);  // the data fits, the tables do not
    if (removal_fails) env.inject(fault_op::discard, 0, fault_kind::fail);
    std::unique_ptr<output_document> out;
    ASSERT_EQ(create_docfile("out", out, env), s_ok);
    std::unique_ptr<output_stream> s;
    ASSERT_EQ(out->create_stream(u"Workbook", s), s_ok);
    const bytes data = pattern(100000, 4);
    ASSERT_TRUE(s->append(data.data(), data.size()));
    s.reset();
    EXPECT_EQ(out->commit(), stg_e_mediumfull) << "removal fails: " << removal_fails;
    EXPECT_EQ(env.calls(fault_op::discard), 1u);
    EXPECT_EQ(*env.memory.find("out"), bytes({'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
  }
}

// One write refused, the others taken: the commit fails, but a refusal among the
// stream data still leaves a document that opens, every stream holding what
// its appends took as far as those bytes reached the file.
TEST(writer, one_refused_data_write_leaves_a_readable_document) {
  // Returns the count of the file's writes made while the appends ran (a
  // refusal among them fails an append) and by the time the streams ended.
  auto write_doc = [](memory_fault_env& env, bool faulted, std::uint64_t& reported,
                      std::size_t& while_appending) {
    std::unique_ptr<output_document> out;
    EXPECT_EQ(create_docfile("out", out, env), s_ok);
    std::unique_ptr<output_stream> big, small;
    EXPECT_EQ(out->create_stream(u"Workbook", big), s_ok);
    EXPECT_EQ(out->create_stream(u"small", small), s_ok);
    const bytes chunk = pattern(65536, 1);
    reported = 0;
    EXPECT_TRUE(small->append(chunk.data(), 100));
    for (int i = 0; i < 48; ++i) reported += big->append(chunk.data(), 65536) ? 65536 : 0;
    while_appending = env.calls(fault_op::write);
    big.reset();
    small.reset();
    const std::size_t data_writes = env.calls(fault_op::write);
    EXPECT_EQ(out->commit() == s_ok, !faulted);
    return data_writes;
  };
  memory_fault_env clean;
  std::uint64_t reported = 0;
  std::size_t while_appending = 0;
  const std::size_t data_writes = write_doc(clean, false, reported, while_appending);
  ASSERT_GE(while_appending, 2u);
  ASSERT_GT(data_writes, while_appending);
  for (std::size_t k = 0; k < data_writes; ++k) {
    memory_fault_env env;
    env.inject(fault_op::write, k, fault_kind::fail);
    std::size_t ignored = 0;
    write_doc(env, true, reported, ignored);
    if (k < while_appending) {
      EXPECT_LT(reported, 48u * 65536) << k;
    }
    std::unique_ptr<input_document> in;
    ASSERT_EQ(open_storage("out", in, env), s_ok) << "refused write " << k;
    entry_id id = 0;
    ASSERT_EQ(in->find_child(in->root(), u"Workbook", id), s_ok);
    // The stream holds the bytes that reached the file, and no others: those
    // still in the write-back buffer when the file refused them are not there.
    const bytes got = read_stream(*in, id);
    EXPECT_EQ(in->info(id).size, got.size());
    EXPECT_LE(got.size(), reported);
    const bytes chunk = pattern(65536, 1);
    bytes expected;
    while (expected.size() < got.size())
      expected.insert(expected.end(), chunk.begin(), chunk.end());
    expected.resize(got.size());
    EXPECT_TRUE(got == expected) << "refused write " << k << ": bytes that never reached the file";
    EXPECT_EQ(read_root_stream(*in, u"small"), pattern(100, 1));
  }
}

// A small stream taken past the cutoff by a long append, whose first flush
// the file refuses: the append fails, and the stream claims none of the bytes
// that never reached the file, those it held while small included.
TEST(writer, refused_first_flush_claims_no_bytes) {
  memory_fault_env env;
  env.inject(fault_op::write, 0, fault_kind::fail);  // the buffer's first megabyte
  std::unique_ptr<output_document> out;
  ASSERT_EQ(create_docfile("out", out, env), s_ok);
  std::unique_ptr<output_stream> s;
  ASSERT_EQ(out->create_stream(u"s", s), s_ok);
  const bytes b = pattern(5000000, 2);
  ASSERT_TRUE(s->append(b.data(), 100));
  EXPECT_FALSE(s->append(b.data() + 100, b.size() - 100));
  EXPECT_EQ(s->byte_count(), 0u);
  s.reset();
  EXPECT_TRUE(failed(out->commit()));
  std::unique_ptr<input_document> in;
  ASSERT_EQ(open_storage("out", in, env), s_ok);
  EXPECT_EQ(read_root_stream(*in, u"s"), bytes());
}

// A patch the file refuses is a failure, never a success: stg_e_writefault,
// which a caller cannot take for s_ok.
TEST(writer, a_patch_the_file_refuses_is_a_failure) {
  memory_fault_env env;
  std::unique_ptr<output_document> out;
  ASSERT_EQ(create_docfile("out", out, env), s_ok);
  std::unique_ptr<output_stream> s;
  ASSERT_EQ(out->create_stream(u"Workbook", s), s_ok);
  // Past what a small document gathers: the patch goes to sectors on the file.
  const bytes b = pattern(300000, 1);
  ASSERT_TRUE(s->append(b.data(), b.size()));
  ASSERT_EQ(s->flush(), s_ok);
  env.inject(fault_op::write, env.calls(fault_op::write), fault_kind::fail);
  const status patched = s->patch_at(10, b.data(), 4);
  EXPECT_EQ(patched, stg_e_writefault);
  EXPECT_TRUE(failed(patched));
  EXPECT_TRUE(env.fired());
  s.reset();
  EXPECT_TRUE(failed(out->commit()));
}

// Discarding removes the file: the path keeps what it had, and the document
// can be neither written nor committed after.
TEST(writer, discard_leaves_the_path_as_it_was) {
  memory_fault_env env;
  env.memory.put("out", "previous");
  std::unique_ptr<output_document> out;
  ASSERT_EQ(create_docfile("out", out, env), s_ok);
  std::unique_ptr<output_stream> s;
  ASSERT_EQ(out->create_stream(u"Workbook", s), s_ok);
  const bytes b = pattern(70000, 2);
  ASSERT_TRUE(s->append(b.data(), b.size()));
  s.reset();
  EXPECT_EQ(out->discard(), s_ok);
  EXPECT_EQ(env.calls(fault_op::discard), 1u);
  EXPECT_EQ(env.calls(fault_op::commit), 0u);
  EXPECT_EQ(out->commit(), stg_e_reverted);
  EXPECT_EQ(out->create_stream(u"late", s), stg_e_reverted);
  out.reset();  // its destructor commits nothing either
  EXPECT_EQ(env.calls(fault_op::commit), 0u);
  EXPECT_EQ(*env.memory.find("out"), bytes_of("previous"));
}

// A document's file size is where its furthest byte ends; what it wrote is
// that size too when no byte was written twice (no patch, no loan in a flushed
// sector), and more when a patch or a flushed last sector lent again rewrote
// a sector on the file already.
TEST(writer, bytes_written_and_file_size_against_the_file) {
  struct row {
    std::size_t size;
    bool written_twice;
  };
  const row rows[] = {{0, false}, {100, false}, {5000, false}, {3 << 20, false},
                      {0, true},  {5000, true}, {200000, true}};
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.size) + (r.written_twice ? " written twice" : ""));
    memory_fault_env env;
    std::unique_ptr<output_document> out;
    ASSERT_EQ(create_docfile("out", out, env), s_ok);
    std::unique_ptr<output_stream> s;
    ASSERT_EQ(out->create_stream(u"Workbook", s), s_ok);
    const bytes b = pattern(r.size, 3);
    ASSERT_TRUE(s->append(b.data(), b.size()));
    if (r.written_twice) {
      ASSERT_EQ(s->flush(), s_ok);
      const bytes more = pattern(5000, 4);
      ASSERT_TRUE(s->append(more.data(), more.size()));
      ASSERT_EQ(s->patch_at(0, more.data(), 8), s_ok);
    }
    s.reset();
    ASSERT_EQ(out->commit(), s_ok);
    const std::uint64_t file = env.memory.find("out")->size();
    EXPECT_EQ(out->file_size(), file);
    if (!r.written_twice) {
      EXPECT_EQ(out->bytes_written(), file);
    } else if (r.size == 200000) {
      EXPECT_GT(out->bytes_written(), out->file_size()) << "a sector written twice";
    }
  }
}

// The FAT and directory of a small document, read from its bytes as the
// published layout places them (no DIFAT sectors), independently of our reader.
struct file_tables {
  std::vector<std::uint32_t> fat;
  const bytes& file;

  explicit file_tables(const bytes& f) : file(f) {
    const std::uint32_t fat_sectors = u32(44);
    for (std::uint32_t i = 0; i < fat_sectors && i < 109; ++i) {
      const std::uint64_t at = sector(u32(76 + 4 * i));
      for (std::uint32_t k = 0; k < 128; ++k) fat.push_back(u32(at + 4 * k));
    }
  }
  std::uint32_t u32(std::uint64_t at) const {
    return file.at(at) | file.at(at + 1) << 8 | file.at(at + 2) << 16 |
           static_cast<std::uint32_t>(file.at(at + 3)) << 24;
  }
  static std::uint64_t sector(std::uint32_t id) {
    return (static_cast<std::uint64_t>(id) + 1) * 512;
  }

  // The directory entry of the root's child `name` (ASCII): its first sector
  // and size; false when there is none.
  bool entry(const std::string& name, std::uint32_t& start, std::uint32_t& size) const {
    std::uint32_t hops = 0;
    for (std::uint32_t id = u32(48); id < fat.size() && hops < fat.size(); id = fat[id], ++hops) {
      for (std::uint64_t e = sector(id); e < sector(id) + 512; e += 128) {
        bool same = file.at(e + 64) == 2 * (name.size() + 1);
        for (std::size_t k = 0; same && k < name.size(); ++k) {
          same = file.at(e + 2 * k) == name[k] && file.at(e + 2 * k + 1) == 0;
        }
        if (!same) continue;
        start = u32(e + 116);
        size = u32(e + 120);
        return true;
      }
    }
    return false;
  }
};

// A flush the file refuses, after another stream took the sectors behind
// the first stream's: the first keeps the sectors already on the file, and
// its chain in the FAT ends at the last of them; the sectors of the refused
// bytes are in no chain.
TEST(writer, refused_flush_after_another_stream_ends_the_chain_in_the_fat) {
  memory_fault_env env;
  std::unique_ptr<output_document> out;
  ASSERT_EQ(create_docfile("out", out, env), s_ok);
  std::unique_ptr<output_stream> filler, first, other;
  // Past what a small document gathers, so that each flush goes to the file.
  ASSERT_EQ(out->create_stream(u"filler", filler), s_ok);
  const bytes many = pattern(300000, 5);
  ASSERT_TRUE(filler->append(many.data(), many.size()));
  ASSERT_EQ(filler->flush(), s_ok);
  ASSERT_EQ(out->create_stream(u"first", first), s_ok);
  ASSERT_EQ(out->create_stream(u"other", other), s_ok);
  const bytes b = pattern(9000, 4);
  ASSERT_TRUE(first->append(b.data(), 5000));
  ASSERT_EQ(first->flush(), s_ok);  // 10 sectors, the last padded
  ASSERT_TRUE(other->append(b.data(), 6000));
  ASSERT_EQ(other->flush(), s_ok);  // the 12 sectors after them
  // 120 bytes go into the padded sector at once, the rest waits for the flush.
  ASSERT_TRUE(first->append(b.data() + 5000, 4000));
  env.inject(fault_op::write, env.calls(fault_op::write), fault_kind::fail);
  EXPECT_TRUE(failed(first->flush()));
  filler.reset();
  first.reset();
  other.reset();
  EXPECT_TRUE(failed(out->commit()));

  const file_tables t(*env.memory.files.at("out"));
  std::uint32_t start = 0, size = 0;
  ASSERT_TRUE(t.entry("first", start, size));
  EXPECT_EQ(size, 5120u);
  std::vector<std::uint32_t> chain{start};
  while (chain.size() < 30 && chain.back() < t.fat.size() && t.fat[chain.back()] < 0xFFFFFFFAu) {
    chain.push_back(t.fat[chain.back()]);
  }
  ASSERT_EQ(chain.size(), 10u) << "the chain runs on past the sectors on the file";
  ASSERT_LT(chain.back(), t.fat.size());
  EXPECT_EQ(t.fat[chain.back()], 0xFFFFFFFEu);
  // The refused bytes' 8 sectors, after the other stream's: free.
  ASSERT_TRUE(t.entry("other", start, size));
  for (std::uint32_t id = start + 12; id < start + 20; ++id) {
    ASSERT_LT(id, t.fat.size());
    EXPECT_EQ(t.fat[id], 0xFFFFFFFFu) << "sector " << id;
  }

  std::unique_ptr<input_document> in;
  ASSERT_EQ(open_storage("out", in, env), s_ok);
  EXPECT_EQ(read_root_stream(*in, u"first"), bytes(b.begin(), b.begin() + 5120));
  EXPECT_EQ(read_root_stream(*in, u"other"), bytes(b.begin(), b.begin() + 6000));
}

// A temporary directory on the real file system.
class on_disk : public ::testing::Test {
 protected:
  std::string path(const char* name) const { return dir / name; }
  static bytes file_bytes(const std::string& p) { return read_file(p); }

  // A small document with one stream.
  void make_document(const std::string& p) {
    std::unique_ptr<output_document> out;
    ASSERT_EQ(create_docfile(p, out), s_ok);
    std::unique_ptr<output_stream> s;
    ASSERT_EQ(out->create_stream(u"Workbook", s), s_ok);
    bytes b = pattern(6000, 5);
    ASSERT_TRUE(s->append(b.data(), 6000));
    s.reset();
    ASSERT_EQ(out->commit(), s_ok);
  }

  scratch_dir dir;
};

TEST_F(on_disk, never_replaces_the_file_being_read) {
  const std::string input = path("in.xls");
  make_document(input);
  const bytes before = file_bytes(input);
  ASSERT_EQ(link(input.c_str(), path("hard").c_str()), 0);
  ASSERT_EQ(symlink(input.c_str(), path("soft").c_str()), 0);
  ASSERT_EQ(symlink("soft", path("soft2").c_str()), 0);  // a link to the link
  std::unique_ptr<input_document> in;
  ASSERT_EQ(open_storage(input, in), s_ok);
  for (const char* name : {"in.xls", "hard", "soft", "soft2"}) {
    std::unique_ptr<output_document> out;
    EXPECT_EQ(create_docfile(path(name), out), stg_e_sharerequired_violation) << name;
    EXPECT_FALSE(out);
  }
  struct stat st;
  ASSERT_EQ(lstat(path("soft").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(file_bytes(input), before);
  EXPECT_EQ(file_bytes(path("hard")), before);
  EXPECT_EQ(read_root_stream(*in, u"Workbook"), pattern(6000, 5));
  // Once the input is closed, its name may be replaced.
  in.reset();
  std::unique_ptr<output_document> out;
  EXPECT_EQ(create_docfile(path("hard"), out), s_ok);
  EXPECT_EQ(out->commit(), s_ok);
  EXPECT_EQ(file_bytes(input), before);  // the other name keeps the old file
}

TEST_F(on_disk, replaces_a_link_not_its_target) {
  const std::string target = path("target.txt");
  std::ofstream(target) << "keep me";
  ASSERT_EQ(symlink(target.c_str(), path("out.xls").c_str()), 0);
  make_document(path("out.xls"));
  struct stat st;
  ASSERT_EQ(lstat(path("out.xls").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(file_bytes(target), bytes({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
  std::unique_ptr<input_document> in;
  ASSERT_EQ(open_storage(path("out.xls"), in), s_ok);
  EXPECT_EQ(read_root_stream(*in, u"Workbook"), pattern(6000, 5));
}

TEST_F(on_disk, replaces_an_old_file_and_refuses_a_directory) {
  std::ofstream(path("old.xls")) << std::string(100000, 'x');
  make_document(path("old.xls"));
  EXPECT_EQ(is_storage_file(path("old.xls")), s_ok);
  ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
  std::unique_ptr<output_document> out;
  EXPECT_TRUE(failed(create_docfile(path("folder"), out)));
  EXPECT_TRUE(failed(create_docfile(path("no/such/dir.xls"), out)));
}

// Loans of room taken up to a length and handed back to another: the stream
// is what was kept, small or not, and readers find it (a stream below the
// cutoff lives in the mini stream, whatever room it once borrowed).
TEST(writer, room_handed_back_leaves_the_stream_readers_find) {
  struct loan_case {
    std::size_t borrowed;  // bytes of room taken in loans
    std::size_t kept;      // of them, kept
  };
  const loan_case cases[] = {{4095, 4095},  {4096, 4095},   {5000, 4095},
                             {5000, 100},   {5000, 0},      {5000, 4096},
                             {70000, 4095}, {70000, 69999}, {2 << 20, 1 << 20}};
  for (const loan_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.borrowed) + " borrowed, " + std::to_string(c.kept) + " kept");
    memory_fault_env env;
    std::unique_ptr<output_document> out;
    ASSERT_EQ(create_docfile("out", out, env), s_ok);
    std::unique_ptr<output_stream> s;
    ASSERT_EQ(out->create_stream(u"Workbook", s), s_ok);
    const bytes b = pattern(c.borrowed, 3);
    std::size_t taken = 0;
    std::size_t last = 0;
    while (taken < c.borrowed) {
      std::uint8_t* room = nullptr;
      std::size_t size = 0;
      ASSERT_TRUE(s->next(room, size));
      last = std::min(size, c.borrowed - taken);
      std::memcpy(room, b.data() + taken, last);
      s->back_up(size - last);
      taken += last;
    }
    // Hand back the end of the last loan, as the filter does when a copy stops.
    const std::size_t back = std::min(last, c.borrowed - c.kept);
    s->back_up(back);
    ASSERT_EQ(s->byte_count(), c.borrowed - back);
    const std::size_t kept = c.borrowed - back;
    s.reset();
    ASSERT_EQ(out->commit(), s_ok);
    std::unique_ptr<input_document> in;
    ASSERT_EQ(open_storage("out", in, env), s_ok);
    EXPECT_EQ(read_root_stream(*in, u"Workbook"), bytes(b.begin(), b.begin() + kept));
  }
}

// A file system whose files keep only the sectors written with something
// other than zeros, the rest reading as zeros: a document holding a stream
// of 2 GiB of zeros then costs what its tables take.
class zero_sparse_env final : public files::file_env {
 public:
  // Files by name only, no folders: nothing the writer asks for.
  status describe(const std::string&, files::path_facts& out) override {
    out = files::path_facts();
    return stg_e_invalidfunction;
  }
  status list_folder(const std::string&, std::vector<files::folder_entry>& out) override {
    out.clear();
    return stg_e_invalidfunction;
  }
  status make_folders(const std::string&) override { return stg_e_invalidfunction; }
  status examine(const std::string& path) override {
    return files_.count(path) ? s_ok : stg_e_filenotfound;
  }
  status open_readable(const std::string& path,
                       std::unique_ptr<files::readable_file>& out) override {
    auto it = files_.find(path);
    if (it == files_.end()) return stg_e_filenotfound;
    out = std::make_unique<reader>(it->second);
    return s_ok;
  }
  status create_writable(const std::string& path, std::uint32_t,
                         std::unique_ptr<files::writable_file>& out) override {
    out = std::make_unique<writer>(*this, path);
    return s_ok;
  }

 private:
  static constexpr std::uint64_t unit = 512;
  struct contents {
    std::map<std::uint64_t, bytes> units;  // by index; absent: zeros
    std::uint64_t size = 0;
  };

  struct reader final : files::readable_file {
    explicit reader(std::shared_ptr<const contents> c) : file(std::move(c)) {}
    status read_at(std::uint64_t offset, void* buffer, std::size_t count,
                   std::size_t& delivered) override {
      delivered = offset >= file->size ? 0 : std::min<std::uint64_t>(count, file->size - offset);
      auto* out = static_cast<std::uint8_t*>(buffer);
      std::fill(out, out + delivered, 0);
      for (auto it = file->units.lower_bound(offset / unit);
           it != file->units.end() && it->first * unit < offset + delivered; ++it) {
        for (std::uint64_t k = 0; k < unit; ++k) {
          const std::uint64_t at = it->first * unit + k;
          if (at >= offset && at < offset + delivered) out[at - offset] = it->second[k];
        }
      }
      return s_ok;
    }
    status size(std::uint64_t& out) override {
      out = file->size;
      return s_ok;
    }
    std::shared_ptr<const contents> file;
  };

  struct writer final : files::writable_file {
    writer(zero_sparse_env& e, std::string p) : env(e), path(std::move(p)) {}
    status write_at(std::uint64_t offset, const void* buffer, std::size_t count,
                    std::size_t& written) override {
      const auto* in = static_cast<const std::uint8_t*>(buffer);
      for (std::uint64_t at = offset; at < offset + count;) {
        const std::uint64_t index = at / unit;
        const std::uint64_t end = std::min(offset + count, (index + 1) * unit);
        auto it = file->units.find(index);
        const bool zeros = std::all_of(in + (at - offset), in + (end - offset),
                                       [](std::uint8_t b) { return b == 0; });
        if (it == file->units.end() && !zeros) it = file->units.emplace(index, bytes(unit)).first;
        if (it != file->units.end()) {
          std::copy(in + (at - offset), in + (end - offset), it->second.begin() + (at % unit));
        }
        at = end;
      }
      file->size = std::max(file->size, offset + count);
      written = count;
      return s_ok;
    }
    status commit() override {
      env.files_[path] = file;
      return s_ok;
    }
    status discard() override { return s_ok; }
    zero_sparse_env& env;
    std::string path;
    std::shared_ptr<contents> file = std::make_shared<contents>();
  };

  std::map<std::string, std::shared_ptr<const contents>> files_;
};

// The largest stream version 3 allows: appends and loans stop there.
TEST(writer, stream_size_limit) {
  zero_sparse_env env;
  std::unique_ptr<output_document> out;
  ASSERT_EQ(create_docfile("big.xls", out, env), s_ok);
  std::unique_ptr<output_stream> s;
  ASSERT_EQ(out->create_stream(u"Workbook", s), s_ok);
  const bytes zeros(1 << 20, 0);
  for (std::uint64_t left = 0x7FFFFFF0; left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
    ASSERT_TRUE(s->append(zeros.data(), n));
    left -= n;
  }
  const bytes b = pattern(32, 7);
  EXPECT_FALSE(s->append(b.data(), 32));  // 15 of them taken
  EXPECT_EQ(s->byte_count(), 0x7FFFFFFFu);
  EXPECT_FALSE(s->append(b.data(), 1));
  std::uint8_t* room = nullptr;
  std::size_t room_size = 0;
  EXPECT_FALSE(s->next(room, room_size));  // no loan past the limit either
  s.reset();
  ASSERT_EQ(out->commit(), s_ok);
  std::unique_ptr<input_document> in;
  ASSERT_EQ(open_storage("big.xls", in, env), s_ok);
  entry_id id = 0;
  ASSERT_EQ(in->find_child(in->root(), u"Workbook", id), s_ok);
  EXPECT_EQ(in->info(id).size, 0x7FFFFFFFu);
  std::unique_ptr<input_stream> r;
  ASSERT_EQ(in->open_stream(id, r), s_ok);
  ASSERT_EQ(r->seek(0x7FFFFFEE, stream_seek_set), s_ok);
  std::uint8_t got[32];
  ASSERT_EQ(r->read(got, 32), 17u);
  EXPECT_EQ(got[0], 0);
  EXPECT_EQ(got[1], 0);
  EXPECT_EQ(bytes(got + 2, got + 17), bytes(b.begin(), b.begin() + 15));
}

// Element copies: a source document built byte by byte, with a storage tree.
class copies : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<raw_node> nodes{
        {u"Root Entry", 5, -1, {}},
        {u"Workbook", 2, 0, pattern(20000, 1)},
        {u"\x05SummaryInformation", 2, 0, pattern(400, 2)},
        {u"MBD0001", 1, 0, {}},
        {u"\x01Ole", 2, 3, pattern(20, 3)},
        {u"Inner", 1, 3, {}},
        {u"deep", 2, 5, pattern(9000, 4)},
        {u"Broken", 2, 0, pattern(8000, 5)},
        {u"Holder", 1, 0, {}},
        {u"fine", 2, 8, pattern(5000, 6)},
        {u"bad", 2, 8, pattern(300, 7)},
        {u"Keeper", 1, 0, {}},
        {u"tiny", 2, 11, pattern(300, 8)},
        {u"worse", 2, 11, pattern(200, 9)},
    };
    raw_doc d = build_raw(nodes);
    // Class id and state bits on the storage, times on both storages.
    for (int k = 0; k < 16; ++k)
      d.file[d.dir_offset(3, dir::clsid + k)] = static_cast<std::uint8_t>(0xA0 + k);
    d.put32(d.dir_offset(3, dir::state_bits), 0x1234);
    d.put(d.dir_offset(3, dir::creation_time), 0x01D0000000000001ull, 8);
    d.put(d.dir_offset(5, dir::modified_time), 0x01D0000000000002ull, 8);
    d.put32(d.fat_offset(d.start[7] + 3), d.start[7]);        // "Broken" loops
    d.put32(d.minifat_offset(d.start[10] + 2), d.start[10]);  // so does "Holder/bad"
    d.put32(d.minifat_offset(d.start[13] + 1), d.start[13]);  // and "Keeper/worse"
    source = d.file;
    env.memory.files["in"] = std::make_shared<bytes>(source);
    ASSERT_EQ(open_storage("in", in, env), s_ok);
    ASSERT_EQ(create_docfile("out", out, env), s_ok);
  }

  std::unique_ptr<input_document> reopen() {
    EXPECT_EQ(out->commit(), s_ok);
    std::unique_ptr<input_document> r;
    EXPECT_EQ(open_storage("out", r, env), s_ok);
    return r;
  }

  memory_fault_env env;
  bytes source;
  std::unique_ptr<input_document> in;
  std::unique_ptr<output_document> out;
};

TEST_F(copies, stream_and_storage_whole) {
  EXPECT_EQ(out->copy_element(*in, u"\x05summaryinformation"), s_ok);
  EXPECT_EQ(out->copy_element(*in, u"MBD0001"), s_ok);
  auto r = reopen();
  EXPECT_EQ(read_root_stream(*r, u"\x05SummaryInformation"), pattern(400, 2));
  entry_id mbd = 0, inner = 0, id = 0;
  ASSERT_EQ(r->find_child(r->root(), u"MBD0001", mbd), s_ok);
  const entry_info& info = r->info(mbd);
  EXPECT_EQ(info.kind, entry_kind::storage);
  EXPECT_EQ(info.clsid[0], 0xA0);
  EXPECT_EQ(info.clsid[15], 0xAF);
  EXPECT_EQ(info.state_bits, 0x1234u);
  EXPECT_EQ(info.creation_time, 0x01D0000000000001ull);
  ASSERT_EQ(r->find_child(mbd, u"\x01Ole", id), s_ok);
  EXPECT_EQ(read_stream(*r, id), pattern(20, 3));
  ASSERT_EQ(r->find_child(mbd, u"Inner", inner), s_ok);
  EXPECT_EQ(r->info(inner).modified_time, 0x01D0000000000002ull);
  ASSERT_EQ(r->find_child(inner, u"deep", id), s_ok);
  EXPECT_EQ(read_stream(*r, id), pattern(9000, 4));
  EXPECT_EQ(*env.memory.files["in"], source);
}

TEST_F(copies, never_replaces_what_the_output_holds) {
  std::unique_ptr<output_stream> s;
  ASSERT_EQ(out->create_stream(u"Workbook", s), s_ok);
  bytes mine = pattern(50, 9);
  ASSERT_TRUE(s->append(mine.data(), 50));
  s.reset();
  EXPECT_EQ(out->copy_element(*in, u"Workbook"), stg_e_filealreadyexists);
  EXPECT_EQ(out->copy_element(*in, u"WORKBOOK"), stg_e_filealreadyexists);
  EXPECT_EQ(out->copy_element(*in, u"MBD0001"), s_ok);
  EXPECT_EQ(out->copy_element(*in, u"mbd0001"), stg_e_filealreadyexists);
  EXPECT_TRUE(failed(out->copy_element(*in, u"missing")));
  auto r = reopen();
  EXPECT_EQ(read_root_stream(*r, u"Workbook"), mine);
  std::vector<entry_id> children;
  ASSERT_EQ(r->children(r->root(), children), s_ok);
  EXPECT_EQ(children.size(), 2u);
}

// A copy that fails leaves nothing of the element: it is handed over whole or
// not at all, and the output stays a valid document.
TEST_F(copies, broken_element_leaves_nothing) {
  EXPECT_EQ(out->copy_element(*in, u"Workbook"), s_ok);
  EXPECT_TRUE(failed(out->copy_element(*in, u"Broken")));
  EXPECT_TRUE(failed(out->copy_element(*in, u"Holder")));  // "fine" copied, then "bad" fails
  EXPECT_EQ(out->copy_element(*in, u"\x05SummaryInformation"), s_ok);
  auto r = reopen();
  std::vector<entry_id> children;
  ASSERT_EQ(r->children(r->root(), children), s_ok);
  std::vector<std::u16string> names;
  for (entry_id k : children) names.push_back(r->info(k).name);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Workbook", u"\x05SummaryInformation"}));
  EXPECT_EQ(read_root_stream(*r, u"Workbook"), pattern(20000, 1));
  EXPECT_EQ(read_root_stream(*r, u"\x05SummaryInformation"), pattern(400, 2));
  EXPECT_EQ(*env.memory.files["in"], source);
}

// The mini FAT entries in use in a written document of a few FAT sectors
// (none past the header's list), read from its bytes.
std::size_t minifat_entries_in_use(const bytes& file) {
  const std::uint8_t* h = file.data();
  const std::uint32_t ss = 1u << read_u16le(h + hdr::sector_shift);
  const auto sector = [&](std::uint32_t id) { return file.data() + (std::size_t{id} + 1) * ss; };
  std::vector<std::uint32_t> fat;
  for (std::uint32_t i = 0; i < read_u32le(h + hdr::fat_sector_count); ++i) {
    const std::uint8_t* p = sector(read_u32le(h + hdr::difat + 4 * i));
    for (std::uint32_t k = 0; k < ss / 4; ++k) fat.push_back(read_u32le(p + 4 * k));
  }
  std::size_t used = 0;
  for (std::uint32_t id = read_u32le(h + hdr::first_minifat_sector); id != cfb::end_of_chain;
       id = fat.at(id)) {
    for (std::uint32_t k = 0; k < ss / 4; ++k)
      used += read_u32le(sector(id) + 4 * k) != cfb::free_sector;
  }
  return used;
}

// A storage whose copy fails after a small stream of it went into the mini
// stream leaves none of its mini sectors in use: only the streams that
// arrived hold any.
TEST_F(copies, a_failed_storage_frees_its_mini_sectors) {
  EXPECT_EQ(out->copy_element(*in, u"Workbook"), s_ok);
  EXPECT_TRUE(failed(out->copy_element(*in, u"Keeper")));  // "tiny" copied, then "worse" fails
  EXPECT_EQ(out->copy_element(*in, u"\x05SummaryInformation"), s_ok);
  auto r = reopen();
  EXPECT_EQ(read_root_stream(*r, u"\x05SummaryInformation"), pattern(400, 2));
  EXPECT_EQ(minifat_entries_in_use(*env.memory.files["out"]), (400u + 63) / 64);
}

// Thousands of nested storages go over without deep recursion, both ways.
TEST(deep_copies, nested_storages) {
  const int depth = 3000;
  memory_fault_env env;
  {
    std::unique_ptr<output_document> out;
    ASSERT_EQ(create_docfile("nested", out, env), s_ok);
    entry_id level = out->root();
    for (int i = 0; i < depth; ++i) ASSERT_EQ(out->create_storage(level, u"level", level), s_ok);
    std::unique_ptr<output_stream> s;
    ASSERT_EQ(out->create_stream(level, u"bottom", s), s_ok);
    ASSERT_TRUE(s->append("abc", 3));
  }
  std::unique_ptr<input_document> in;
  ASSERT_EQ(open_storage("nested", in, env), s_ok);
  std::unique_ptr<output_document> out;
  ASSERT_EQ(create_docfile("copy", out, env), s_ok);
  ASSERT_EQ(out->copy_element(*in, u"level"), s_ok);
  ASSERT_EQ(out->commit(), s_ok);
  std::unique_ptr<input_document> copy;
  ASSERT_EQ(open_storage("copy", copy, env), s_ok);
  entry_id id = copy->root();
  for (int i = 0; i < depth; ++i) ASSERT_EQ(copy->find_child(id, u"level", id), s_ok) << i;
  ASSERT_EQ(copy->find_child(id, u"bottom", id), s_ok);
  EXPECT_EQ(read_stream(*copy, id), bytes({'a', 'b', 'c'}));
}

}  // namespace
