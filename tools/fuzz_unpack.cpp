// fuzz_unpack: lays out one input of the run_tool fuzz target as the run sees
// it, so that a corpus can be replayed through built binaries of the tool
// (scripts/compare_builds.sh).
//
//   fuzz_unpack ENTRY DIR    writes DIR/in.xls and, unless the entry says
//                            there is none, DIR/rcdrop.ini; prints the second
//                            argument of the run ("/d" or "/x")
//
// The layout is fuzz/run_tool_fuzzer.cpp's: a flags byte, the list file's
// length and bytes, then the document, or a bare "Workbook" stream that is
// wrapped in a document by the storage layer's writer.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "storage/compound_file.h"

using namespace rcdrop;
using namespace rcdrop::files;
using namespace rcdrop::storage;

namespace {

bool read_all(const char* path, std::vector<unsigned char>& out) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  unsigned char chunk[65536];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool write_all(const std::string& path, const unsigned char* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

bool write_stream(output_document& doc, entry_id storage, const std::u16string& name,
                  const unsigned char* data, std::size_t size) {
  std::unique_ptr<output_stream> s;
  if (failed(doc.create_stream(storage, name, s))) return false;
  return s->append(data, size);
}

// As the fuzz target wraps a bare stream: beside a second stream and an "MBD" storage.
bool wrap(const std::string& path, const unsigned char* data, std::size_t size) {
  static const unsigned char extra[] = "\xFE\xFF\0\0 carried over whole";
  std::unique_ptr<output_document> doc;
  if (failed(create_docfile(path, doc))) return false;
  bool ok = write_stream(*doc, doc->root(), u"Workbook", data, size);
  ok = ok && write_stream(*doc, doc->root(), u"\u0005SummaryInformation", extra, sizeof extra);
  entry_id object = 0;
  ok = ok && !failed(doc->create_storage(doc->root(), u"MBD0001", object));
  ok = ok && write_stream(*doc, object, u"\u0001Ole", extra, 20);
  return !failed(doc->commit()) && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fuzz_unpack ENTRY DIR\n");
    return 2;
  }
  std::vector<unsigned char> entry;
  if (!read_all(argv[1], entry)) {
    std::perror(argv[1]);
    return 1;
  }
  if (entry.size() < 2) {
    std::printf("skip\n");  // the target ignores inputs this short
    return 0;
  }
  const std::string dir = argv[2];
  const unsigned flags = entry[0];
  std::size_t list_size = entry[1];
  if (list_size > entry.size() - 2) list_size = entry.size() - 2;
  const unsigned char* list = entry.data() + 2;
  const unsigned char* doc = list + list_size;
  const std::size_t doc_size = entry.size() - 2 - list_size;
  if (!(flags & 2) && !write_all(dir + "/rcdrop.ini", list, list_size)) return 1;
  const bool ok = (flags & 4) ? wrap(dir + "/in.xls", doc, doc_size)
                              : write_all(dir + "/in.xls", doc, doc_size);
  if (!ok) return 1;
  std::printf("%s\n", (flags & 1) ? "/d" : "/x");
  return 0;
}
