// Fuzz target: the input is a compound document. It is put in an in-memory
// file system, opened with our reader, and every element is visited and every
// stream read three times: once in large reads, once in small reads and seeks,
// once through the loans of windows that the record filter takes. Besides the
// sanitizers, it checks what callers rely on: a stream never
// delivers more than its size, both ways of reading give the same bytes, the
// readable part of a stream is delivered whole, and names are found again.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "files/memory_env.h"
#include "fuzz_common.h"
#include "storage/compound_file.h"

namespace {

using namespace rcdrop;
using namespace rcdrop::files;
using namespace rcdrop::storage;

constexpr std::size_t max_stream_bytes = 64u << 20;  // far above what a fuzz input can hold

std::vector<unsigned char> read_whole(input_stream& s) {
  std::vector<unsigned char> all;
  unsigned char chunk[65536];
  while (all.size() < max_stream_bytes) {
    std::uint32_t got = s.read(chunk, sizeof chunk);
    RCDROP_FUZZ_CHECK(got <= sizeof chunk);
    all.insert(all.end(), chunk, chunk + got);
    if (got < sizeof chunk) break;
  }
  return all;
}

// Reads the way the record filter does: headers, data, skips and patches
// back, each checked against the bytes of the whole read.
void read_in_pieces(input_stream& s, const std::vector<unsigned char>& all,
                    std::uint64_t declared) {
  static const std::uint32_t sizes[] = {2, 2, 16, 1, 4096, 12288, 3, 511, 513, 64};
  static unsigned char buffer[12288];
  std::uint64_t pos = 0;
  for (unsigned step = 0; step < 64 && pos <= declared + 16; ++step) {
    if (step % 5 == 4) {
      // A skip forward, as over a deleted record; now and then back to the start.
      std::int64_t by = (step % 10 == 9) ? -static_cast<std::int64_t>(pos) : 7;
      RCDROP_FUZZ_CHECK(!failed(s.seek(by, stream_seek_cur)));
      pos = static_cast<std::uint64_t>(static_cast<std::int64_t>(pos) + by);
      continue;
    }
    std::uint32_t n = sizes[step % (sizeof sizes / sizeof sizes[0])];
    std::uint32_t got = s.read(buffer, n);
    RCDROP_FUZZ_CHECK(got <= n);
    RCDROP_FUZZ_CHECK(got == 0 || pos + got <= declared);
    if (pos + n <= all.size()) RCDROP_FUZZ_CHECK(got == n);
    for (std::uint32_t i = 0; i < got && pos + i < all.size(); ++i) {
      RCDROP_FUZZ_CHECK(buffer[i] == all[pos + i]);
    }
    pos += got;
    if (got < n) {
      // Either the end or a hole in a damaged file: move on past it.
      RCDROP_FUZZ_CHECK(!failed(s.seek(static_cast<std::int64_t>(pos), stream_seek_set)));
    }
  }
  // A position before the start is refused.
  RCDROP_FUZZ_CHECK(failed(s.seek(-1, stream_seek_set)));
}

// Reads through the loans as the record filter does: windows taken whole or
// handed back in part, skips over and past them, each byte checked against
// the whole read.
void read_in_windows(input_stream& s, const std::vector<unsigned char>& all,
                     std::uint64_t declared) {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::uint64_t pos = 0;
  unsigned step = 0;
  for (; step < 256 && s.next(data, size); ++step) {
    RCDROP_FUZZ_CHECK(size > 0 && pos + size <= declared);
    RCDROP_FUZZ_CHECK(s.byte_count() == pos + size);
    for (std::size_t i = 0; i < size && pos + i < all.size(); ++i) {
      RCDROP_FUZZ_CHECK(data[i] == all[pos + i]);
    }
    const std::size_t kept = step % 3 == 0 ? size : size / 2;  // hand back the rest
    s.back_up(size - kept);
    pos += kept;
    RCDROP_FUZZ_CHECK(s.byte_count() == pos);
    if (step % 4 == 3) {
      RCDROP_FUZZ_CHECK(!failed(s.skip(step)));
      pos += step;
    }
  }
  // Ended short of the end only where the whole read ended too.
  if (step < 256) RCDROP_FUZZ_CHECK(pos >= all.size() || failed(s.read_status()));
}

void visit(input_document& doc) {
  std::vector<entry_id> pending{doc.root()};
  std::size_t visited = 0;
  while (!pending.empty()) {
    entry_id id = pending.back();
    pending.pop_back();
    RCDROP_FUZZ_CHECK(++visited <= 1u << 20);  // the reader refuses cycles
    const entry_info& info = doc.info(id);
    if (info.kind == entry_kind::stream) {
      std::unique_ptr<input_stream> whole, pieces, windows;
      if (failed(doc.open_stream(id, whole))) continue;
      RCDROP_FUZZ_CHECK(whole != nullptr);
      std::vector<unsigned char> all = read_whole(*whole);
      RCDROP_FUZZ_CHECK(all.size() <= info.size);
      RCDROP_FUZZ_CHECK(!failed(doc.open_stream(id, pieces)));
      read_in_pieces(*pieces, all, info.size);
      RCDROP_FUZZ_CHECK(!failed(doc.open_stream(id, windows)));
      read_in_windows(*windows, all, info.size);
      continue;
    }
    std::vector<entry_id> children;
    if (failed(doc.children(id, children))) continue;
    for (entry_id child : children) {
      const std::u16string& name = doc.info(child).name;
      entry_id found = 0;
      RCDROP_FUZZ_CHECK(!failed(doc.find_child(id, name, found)));
      RCDROP_FUZZ_CHECK(compare_names(doc.info(found).name, name) == 0);
      pending.push_back(child);
    }
  }

  std::vector<entry_id> top;
  RCDROP_FUZZ_CHECK(!failed(doc.children(doc.root(), top)));
  std::unique_ptr<element_enumerator> elements;
  RCDROP_FUZZ_CHECK(!failed(doc.enum_elements(elements)));
  entry_info e;
  std::size_t count = 0;
  while (elements->next(e) == s_ok) {
    RCDROP_FUZZ_CHECK(count < top.size());
    RCDROP_FUZZ_CHECK(e.name == doc.info(top[count]).name);
    ++count;
  }
  RCDROP_FUZZ_CHECK(count == top.size());

  // By name, as the run opens it: whatever the answer, never a crash.
  std::unique_ptr<input_stream> workbook;
  const status opened = doc.open_stream(u"Workbook", workbook);
  RCDROP_FUZZ_CHECK(failed(opened) == (workbook == nullptr));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = "doc.xls";
  memory_env env;
  env.put(path, data, size);
  status probe = is_storage_file(path, env);
  RCDROP_FUZZ_CHECK(!failed(probe));  // a readable regular file can always be examined
  std::unique_ptr<input_document> doc;
  status s = open_storage(path, doc, env);
  if (failed(s)) {
    RCDROP_FUZZ_CHECK(doc == nullptr);
    return 0;
  }
  RCDROP_FUZZ_CHECK(probe == s_ok);  // what opens must pass the signature test
  visit(*doc);
  return 0;
}
