// Throughput of the storage layer: writes one stream of the given size into a
// new document record by record (a 4-byte header, then the record's data,
// each appended through the stream's loans), releases it, then reads it back
// the same way. Not a test; run by hand:
//
//   storage_bench [DIRECTORY [MEGABYTES]]     (defaults: /tmp, 200)
//
// Compare with copying the same file: `time cp DIRECTORY/storage_bench.cfb /tmp/copy`.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "storage/compound_file.h"

using namespace rcdrop;
using namespace rcdrop::files;
using namespace rcdrop::storage;

namespace {

constexpr std::uint32_t record_data = 8220;  // the largest BIFF8 record with its header: 8224

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

int fail(const char* what, status s) {
  std::fprintf(stderr, "storage_bench: %s: 0x%08X\n", what, static_cast<unsigned>(s.code()));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "/tmp";
  std::uint64_t megabytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 200;
  std::uint64_t total = megabytes * 1024 * 1024;
  std::string path = dir + "/storage_bench.cfb";
  std::vector<std::uint8_t> data(record_data);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  std::uint8_t header[4] = {0x0A, 0x02, 0x1C, 0x20};

  auto start = std::chrono::steady_clock::now();
  {
    std::unique_ptr<output_document> out;
    status s = create_docfile(path, out);
    if (failed(s)) return fail("create_docfile", s);
    std::unique_ptr<output_stream> stream;
    s = out->create_stream(u"Workbook", stream);
    if (failed(s)) return fail("create_stream", s);
    for (std::uint64_t done = 0; done < total;) {
      auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(record_data, total - done));
      if (!stream->append(header, 4) || !stream->append(data.data(), n))
        return fail("append", e_fail);
      done += 4 + n;
    }
    stream.reset();
    s = out->commit();
    if (failed(s)) return fail("release", s);
  }
  double write_s = seconds_since(start);

  start = std::chrono::steady_clock::now();
  std::uint64_t read_total = 0;
  {
    std::unique_ptr<input_document> in;
    status s = open_storage(path, in);
    if (failed(s)) return fail("open_storage", s);
    std::unique_ptr<input_stream> stream;
    s = in->open_stream(u"Workbook", stream);
    if (failed(s)) return fail("open_stream", s);
    std::uint8_t h[4];
    while (stream->read(h, 4) == 4) {
      read_total += 4 + stream->read(data.data(), record_data);
    }
  }
  double read_s = seconds_since(start);

  double mb = static_cast<double>(total) / (1024.0 * 1024.0);
  std::printf("stream of %.0f MiB in %s\n", mb, path.c_str());
  std::printf("write: %.3f s, %.0f MiB/s\n", write_s, mb / write_s);
  std::printf("read:  %.3f s, %.0f MiB/s (%llu bytes)\n", read_s,
              static_cast<double>(read_total) / (1024.0 * 1024.0) / read_s,
              static_cast<unsigned long long>(read_total));
  return read_total >= total ? 0 : 1;
}
