// Fuzz target: one whole run of the tool, in-process, on a fuzzed document and
// a fuzzed list file, all in an in-memory file system: "in.xls", "rcdrop.ini"
// and "rcdrop_out.xls" are its names, and no real file is touched. Output goes
// to /dev/null.
//
// Input layout:
//   byte 0      flags: bit 0 "/d" mode; bit 1 no list file; bit 2 the rest is a
//               bare "Workbook" stream, which is wrapped in a document by our
//               writer first (beside a second stream and an "MBD" storage), so
//               that mutations reach the record filter instead of the
//               container;
//   byte 1      length L of the list file (0..255);
//   L bytes     the list file;
//   the rest    the document (or the bare stream).
//
// Checked besides the sanitizers: the input file is never changed, and the
// output, whenever one is left, is a compound document our reader opens.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "files/memory_env.h"
#include "fuzz_common.h"
#include "run/rcdrop_main.h"
#include "storage/compound_file.h"

namespace {

using namespace rcdrop::run;

using namespace rcdrop;
using namespace rcdrop::files;
using namespace rcdrop::storage;

void write_stream(output_document& doc, entry_id storage, const std::u16string& name,
                  const unsigned char* data, std::size_t size) {
  std::unique_ptr<output_stream> s;
  RCDROP_FUZZ_CHECK(!failed(doc.create_stream(storage, name, s)));
  RCDROP_FUZZ_CHECK(s->append(data, size));
}

// The bare stream as the "Workbook" of a document, with company.
void wrap(memory_env& env, const std::string& path, const unsigned char* data, std::size_t size) {
  static const unsigned char extra[] = "\xFE\xFF\0\0 carried over whole";
  std::unique_ptr<output_document> doc;
  RCDROP_FUZZ_CHECK(!failed(create_docfile(path, doc, env)));
  write_stream(*doc, doc->root(), u"Workbook", data, size);
  write_stream(*doc, doc->root(), u"\u0005SummaryInformation", extra, sizeof extra);
  entry_id object = 0;
  RCDROP_FUZZ_CHECK(!failed(doc->create_storage(doc->root(), u"MBD0001", object)));
  write_stream(*doc, object, u"\u0001Ole", extra, 20);
  RCDROP_FUZZ_CHECK(!failed(doc->commit()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::FILE* devnull = [] {
    std::FILE* f = std::fopen("/dev/null", "w");
    if (!f) rcdrop::fuzz::property_failed("open /dev/null");
    return f;
  }();
  if (size < 2) return 0;
  const unsigned flags = data[0];
  std::size_t list_size = data[1];
  if (list_size > size - 2) list_size = size - 2;
  const unsigned char* list = data + 2;
  const unsigned char* doc = list + list_size;
  const std::size_t doc_size = size - 2 - list_size;

  memory_env env;
  if (!(flags & 2)) env.put(target_list_name, list, list_size);
  if (flags & 4) {
    wrap(env, "in.xls", doc, doc_size);
  } else {
    env.put("in.xls", doc, doc_size);
  }
  const memory_env::contents before = *env.find("in.xls");

  const char* argv[] = {"rcdrop", "in.xls", (flags & 1) ? "/d" : "/x", nullptr};
  RCDROP_FUZZ_CHECK(rcdrop_main(3, argv, env, devnull) == 0);

  RCDROP_FUZZ_CHECK(env.find("in.xls") && *env.find("in.xls") == before);
  if (env.find(output_file_name)) {
    std::unique_ptr<input_document> out;
    RCDROP_FUZZ_CHECK(!failed(open_storage(output_file_name, out, env)));
    std::unique_ptr<input_stream> workbook;
    RCDROP_FUZZ_CHECK(!failed(out->open_stream(u"Workbook", workbook)));
  }
  return 0;
}
