// The reader: what callers rely on, and that every broken structure ends in a
// clean failure (an open that fails, a stream that does not open, or a short
// read), never a crash, a hang or a huge allocation.

#include <gtest/gtest.h>

#include <functional>

#include "files/memory_env.h"
#include "kit/case_names.h"
#include "kit/documents.h"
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

enum class expect { open_fails, stream_fails, reads, absent };

// The base document of the damage table.
std::vector<raw_node> base_nodes() {
  return {
      {u"Root Entry", 5, -1, {}},
      {u"Workbook", 2, 0, pattern(150000, 1)},  // regular sectors
      {u"small", 2, 0, pattern(300, 2)},        // mini stream
      {u"Storage", 1, 0, {}},
      {u"inner", 2, 3, pattern(100, 4)},
      {u"\x05SummaryInformation", 2, 0, pattern(200, 5)},
      {u"Second", 2, 0, pattern(5000, 6)},  // last in the file
  };
}

std::string narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out.push_back(static_cast<char>(c));
  return out;
}

struct damage_case {
  const char* name;
  std::function<void(raw_doc&)> damage;
  expect result;
  std::string target;  // the element concerned, for every result but open_fails
  bytes expected{};    // what it reads, for reads
};

// Makes the file long enough that its FAT needs fat_count sectors, more than
// the header lists (109), so that the DIFAT is read that far: zero sectors are
// added at the end, and the FAT sectors past the document's own are taken from
// them, the last first (they describe sectors no chain uses). The header lists
// as many as it holds. Returns every FAT sector's id, in order.
std::vector<std::uint32_t> need_difat(raw_doc& d, std::uint32_t fat_count) {
  const std::uint32_t sectors = (fat_count - 1) * (d.ss / 4) + 1;
  d.file.resize(d.sector_offset(sectors), 0);
  std::vector<std::uint32_t> ids = d.fat_sectors;
  while (ids.size() < fat_count) {
    ids.push_back(static_cast<std::uint32_t>(sectors - 1 - (ids.size() - d.fat_sectors.size())));
  }
  for (std::size_t i = d.fat_sectors.size(); i < 109; ++i) d.put32(hdr::difat + 4 * i, ids[i]);
  return ids;
}

// One DIFAT sector, the first of the added zero sectors, listing the FAT
// sectors after the header's 109 (free slots after the last), followed by
// next (0: by itself).
std::uint32_t difat_at(raw_doc& d, std::uint32_t fat_count, std::uint32_t next) {
  const auto x = static_cast<std::uint32_t>((d.file.size() - 512 + d.ss - 1) / d.ss);
  const std::vector<std::uint32_t> ids = need_difat(d, fat_count);
  d.put32(hdr::fat_sector_count, fat_count);
  d.put32(hdr::first_difat_sector, x);
  d.put32(hdr::difat_sector_count, 1);
  for (std::uint32_t k = 0; k < 127; ++k) {
    d.put32(d.sector_offset(x) + 4 * k, 109 + k < ids.size() ? ids[109 + k] : none);
  }
  d.put32(d.sector_offset(x) + 508, next == 0 ? x : next);
  return x;
}

// Links the last sector of a table's chain to the first of "Second" and
// starts "Second" at the table's first sector.
void in_table(raw_doc& d, const std::vector<std::uint32_t>& table) {
  d.put32(d.fat_offset(table.back()), d.start[6]);
  d.put32(d.dir_offset(6, dir::start_sector), table.front());
}

// Ends the file inside a last sector that holds a copy of the last FAT
// sector, the header pointing there: the file's last `missing` bytes, the
// tail of the FAT, are not there.
void fat_last_cut(raw_doc& d, std::size_t missing) {
  const auto x = static_cast<std::uint32_t>((d.file.size() - 512 + d.ss - 1) / d.ss);
  const std::uint32_t fat = d.fat_sectors.back();
  d.file.resize(d.sector_offset(x), 0);
  const auto at = d.file.begin() + static_cast<std::ptrdiff_t>(d.sector_offset(fat));
  const bytes copy(at, at + d.ss);
  d.file.insert(d.file.end(), copy.begin(), copy.end());
  d.put32(hdr::difat + 4 * (d.fat_sectors.size() - 1), x);
  d.file.resize(d.file.size() - missing);
}

std::vector<damage_case> damage_cases() {
  const auto nodes = base_nodes();
  const bytes& workbook = nodes[1].data;
  const bytes& small = nodes[2].data;
  return {
      {"nothing damaged", [](raw_doc&) {}, expect::reads, "Workbook", workbook},
      {"nothing damaged, mini stream", [](raw_doc&) {}, expect::reads, "small", small},
      {"nothing damaged, in a storage", [](raw_doc&) {}, expect::reads, "Storage/inner",
       nodes[4].data},
      // Truncations.
      {"empty file", [](raw_doc& d) { d.file.clear(); }, expect::open_fails, ""},
      {"cut inside the header", [](raw_doc& d) { d.file.resize(100); }, expect::open_fails, ""},
      {"header only", [](raw_doc& d) { d.file.resize(512); }, expect::open_fails, ""},
      // The file ends inside its last sector: the bytes there are read, the
      // missing ones are absent, so a stream that needs them does not open.
      {"last sector cut inside what the stream needs",
       [](raw_doc& d) { d.file.resize(d.file.size() - 100); }, expect::stream_fails, "Second"},
      {"last sector cut inside what the stream needs, the others read",
       [](raw_doc& d) { d.file.resize(d.file.size() - 100); }, expect::reads, "Workbook", workbook},
      {"FAT's last sector cut in its unused tail", [](raw_doc& d) { fat_last_cut(d, 200); },
       expect::reads, "Workbook", workbook},
      {"FAT's last sector cut in its unused tail, last stream read",
       [](raw_doc& d) { fat_last_cut(d, 200); }, expect::reads, "Second", nodes[6].data},
      {"FAT's last sector cut inside the entries in use", [](raw_doc& d) { fat_last_cut(d, 412); },
       expect::stream_fails, "Workbook"},
      {"FAT sector cut short, what it holds is read",
       [](raw_doc& d) { d.file.resize(d.sector_offset(d.fat_sectors[0]) + 100); }, expect::reads,
       "small", small},
      {"FAT sector cut short, streams past the end",
       [](raw_doc& d) { d.file.resize(d.sector_offset(d.fat_sectors[0]) + 100); },
       expect::stream_fails, "Workbook"},
      {"FAT sector cut short inside the directory's entries",
       [](raw_doc& d) { d.file.resize(d.sector_offset(d.fat_sectors[0]) + 4 * d.dir_sectors[0]); },
       expect::open_fails, ""},
      {"last sectors missing", [](raw_doc& d) { d.file.resize(d.file.size() - 1200); },
       expect::stream_fails, "Second"},
      // Header fields.
      {"signature", [](raw_doc& d) { d.file[3] ^= 1; }, expect::open_fails, ""},
      // Byte order and versions change nothing in how the file is read; the
      // platform reads such documents.
      {"byte order", [](raw_doc& d) { d.put16(hdr::byte_order, 0xFEFF); }, expect::reads,
       "Workbook", workbook},
      {"major version 2", [](raw_doc& d) { d.put16(hdr::major_version, 2); }, expect::reads,
       "small", small},
      {"version 3 with 4096-byte sectors", [](raw_doc& d) { d.put16(hdr::sector_shift, 12); },
       expect::open_fails, ""},
      {"version 4 with 512-byte sectors", [](raw_doc& d) { d.put16(hdr::major_version, 4); },
       expect::reads, "Workbook", workbook},
      {"sector shift 16", [](raw_doc& d) { d.put16(hdr::sector_shift, 16); }, expect::open_fails,
       ""},
      {"mini sector shift 7", [](raw_doc& d) { d.put16(hdr::mini_sector_shift, 7); },
       expect::open_fails, ""},
      {"mini cutoff 8192", [](raw_doc& d) { d.put32(hdr::mini_cutoff, 8192); }, expect::open_fails,
       ""},
      // FAT sectors past what the file's sectors need describe nothing.
      {"FAT sector count huge", [](raw_doc& d) { d.put32(hdr::fat_sector_count, 0xFFFFFFFF); },
       expect::reads, "Workbook", workbook},
      {"FAT sector count above the file's sectors",
       [](raw_doc& d) { d.put32(hdr::fat_sector_count, 100000); }, expect::reads, "small", small},
      {"FAT sector count asks for a DIFAT the file does not need",
       [](raw_doc& d) {
         d.put32(hdr::fat_sector_count, 200);
         d.put32(hdr::first_difat_sector, 0xFFFFFF00);
       },
       expect::reads, "Second", nodes[6].data},
      {"no FAT sectors", [](raw_doc& d) { d.put32(hdr::fat_sector_count, 0); }, expect::open_fails,
       ""},
      {"FAT sector id out of range", [](raw_doc& d) { d.put32(hdr::difat, 0xFFFFFF00); },
       expect::open_fails, ""},
      {"FAT sector id is a special value", [](raw_doc& d) { d.put32(hdr::difat, 0xFFFFFFFE); },
       expect::open_fails, ""},
      {"first directory sector out of range",
       [](raw_doc& d) { d.put32(hdr::first_dir_sector, 50000); }, expect::open_fails, ""},
      {"first directory sector is end of chain",
       [](raw_doc& d) { d.put32(hdr::first_dir_sector, end_of_chain); }, expect::open_fails, ""},
      // Counts that are only informative are not trusted, and not a reason to fail.
      {"mini FAT sector count huge",
       [](raw_doc& d) { d.put32(hdr::minifat_sector_count, 0xFFFFFFFF); }, expect::reads, "small",
       small},
      {"DIFAT sector count huge, no DIFAT needed",
       [](raw_doc& d) { d.put32(hdr::difat_sector_count, 0xFFFFFFFF); }, expect::reads, "Workbook",
       workbook},
      {"directory sector count huge",
       [](raw_doc& d) { d.put32(hdr::dir_sector_count, 0xFFFFFFFF); }, expect::reads, "small",
       small},
      // DIFAT chains.
      {"DIFAT chain loops", [](raw_doc& d) { difat_at(d, 109 + 127 + 1, 0); }, expect::open_fails,
       ""},
      {"DIFAT chain ends early", [](raw_doc& d) { difat_at(d, 109 + 127 + 1, end_of_chain); },
       expect::open_fails, ""},
      {"DIFAT chain leaves the file", [](raw_doc& d) { difat_at(d, 109 + 127 + 1, 40000); },
       expect::open_fails, ""},
      {"first DIFAT sector out of range",
       [](raw_doc& d) {
         need_difat(d, 110);
         d.put32(hdr::fat_sector_count, 110);
         d.put32(hdr::first_difat_sector, 0xFFFFFF00);
       },
       expect::open_fails, ""},
      {"DIFAT sector read", [](raw_doc& d) { difat_at(d, 110, end_of_chain); }, expect::reads,
       "Workbook", workbook},
      {"DIFAT sector read, mini stream", [](raw_doc& d) { difat_at(d, 110, end_of_chain); },
       expect::reads, "small", small},
      // A sector listed twice as a FAT sector would describe two ranges at once.
      {"FAT sector listed twice in the header",
       [](raw_doc& d) { d.put32(hdr::difat + 4, d.fat_sectors[0]); }, expect::open_fails, ""},
      {"FAT sector listed in the header and again in the DIFAT",
       [](raw_doc& d) {
         d.put32(d.sector_offset(difat_at(d, 110, end_of_chain)), d.fat_sectors[1]);
       },
       expect::open_fails, ""},
      // FAT chains.
      {"directory chain loops",
       [](raw_doc& d) { d.put32(d.fat_offset(d.dir_sectors[1]), d.dir_sectors[0]); },
       expect::open_fails, ""},
      // Cut short by the end of the file: the next sector is one the FAT
      // covers, past the file. The first sector's entries are read.
      {"directory chain cut short, first sector's entries read",
       [](raw_doc& d) { d.put32(d.fat_offset(d.dir_sectors[0]), d.fat_sectors.size() * 128 - 1); },
       expect::reads, "small", small},
      {"directory chain cut short, later entries absent",
       [](raw_doc& d) { d.put32(d.fat_offset(d.dir_sectors[0]), d.fat_sectors.size() * 128 - 1); },
       expect::absent, "Second"},
      {"directory chain's next sector the first past what the FAT covers",
       [](raw_doc& d) { d.put32(d.fat_offset(d.dir_sectors[0]), d.fat_sectors.size() * 128); },
       expect::open_fails, ""},
      {"directory chain leaves the FAT",
       [](raw_doc& d) { d.put32(d.fat_offset(d.dir_sectors[0]), 0x00FFFFFF); }, expect::open_fails,
       ""},
      {"directory chain meets a free sector",
       [](raw_doc& d) { d.put32(d.fat_offset(d.dir_sectors[0]), none); }, expect::open_fails, ""},
      {"FAT chain loops inside a stream",
       [](raw_doc& d) { d.put32(d.fat_offset(d.start[1] + 5), d.start[1] + 2); },
       expect::stream_fails, "Workbook"},
      {"FAT chain links to itself",
       [](raw_doc& d) { d.put32(d.fat_offset(d.start[1]), d.start[1]); }, expect::stream_fails,
       "Workbook"},
      {"FAT chain meets a free sector",
       [](raw_doc& d) { d.put32(d.fat_offset(d.start[1] + 7), none); }, expect::stream_fails,
       "Workbook"},
      {"FAT chain meets a FAT sector mark",
       [](raw_doc& d) { d.put32(d.fat_offset(d.start[1] + 7), 0xFFFFFFFD); }, expect::stream_fails,
       "Workbook"},
      {"FAT chain leaves the file",
       [](raw_doc& d) { d.put32(d.fat_offset(d.start[1] + 7), 9999999); }, expect::stream_fails,
       "Workbook"},
      {"stream chain shorter than its size",
       [](raw_doc& d) { d.put32(d.fat_offset(d.start[1] + 10), end_of_chain); },
       expect::stream_fails, "Workbook"},
      {"stream start out of range",
       [](raw_doc& d) { d.put32(d.dir_offset(1, dir::start_sector), 0xFFFFFFF0); },
       expect::stream_fails, "Workbook"},
      {"stream size far beyond the file",
       [](raw_doc& d) { d.put32(d.dir_offset(1, dir::size), 0x7FFFFFFF); }, expect::stream_fails,
       "Workbook"},
      {"stream size at the 32-bit limit",
       [](raw_doc& d) { d.put32(d.dir_offset(1, dir::size), 0xFFFFFFFF); }, expect::stream_fails,
       "Workbook"},
      // Mini stream and mini FAT.
      {"mini FAT chain loops",
       [](raw_doc& d) { d.put32(d.minifat_offset(d.start[2] + 3), d.start[2]); },
       expect::stream_fails, "small"},
      {"mini FAT id out of range",
       [](raw_doc& d) { d.put32(d.minifat_offset(d.start[2] + 1), 5000); }, expect::stream_fails,
       "small"},
      {"mini stream start out of range",
       [](raw_doc& d) { d.put32(d.dir_offset(2, dir::start_sector), 0x00FFFFFF); },
       expect::stream_fails, "small"},
      // The mini FAT is read as far as the mini stream needs it: here one sector.
      {"mini FAT's own chain loops past what the mini stream needs",
       [](raw_doc& d) { d.put32(d.fat_offset(d.minifat_sectors[0]), d.minifat_sectors[0]); },
       expect::reads, "small", small},
      {"mini FAT's chain runs into the directory",
       [](raw_doc& d) { d.put32(hdr::first_minifat_sector, d.dir_sectors[0]); }, expect::open_fails,
       ""},
      {"mini FAT starts out of range",
       [](raw_doc& d) { d.put32(hdr::first_minifat_sector, 777777); }, expect::open_fails, ""},
      {"no mini FAT", [](raw_doc& d) { d.put32(hdr::first_minifat_sector, none); },
       expect::stream_fails, "small"},
      {"no mini FAT, regular streams read",
       [](raw_doc& d) { d.put32(hdr::first_minifat_sector, none); }, expect::reads, "Workbook",
       workbook},
      {"root's mini stream chain broken",
       [](raw_doc& d) { d.put32(d.dir_offset(0, dir::start_sector), 0xFFFFFF00); },
       expect::stream_fails, "small"},
      {"root's mini stream chain broken, regular streams unaffected",
       [](raw_doc& d) { d.put32(d.dir_offset(0, dir::start_sector), 0xFFFFFF00); }, expect::reads,
       "Workbook", workbook},
      {"root's mini stream size beyond its chain",
       [](raw_doc& d) { d.put32(d.dir_offset(0, dir::size), 0x10000000); }, expect::stream_fails,
       "small"},
      {"mini stream id past the mini stream's end",
       [](raw_doc& d) {
         d.put32(d.dir_offset(0, dir::size),
                 64 * 3);  // the mini stream now ends before "small"'s last sectors
       },
       expect::stream_fails, "small"},
      // Directory tree: a link that leads out of range, to its own entry or
      // back to one already reached is taken as absent, as the platform
      // takes it; the rest of the tree is read.
      {"child is its own parent", [](raw_doc& d) { d.put32(d.dir_offset(3, dir::child), 3); },
       expect::absent, "Storage/inner"},
      {"sibling points back to the root",
       [](raw_doc& d) { d.put32(d.dir_offset(2, dir::left), 0); }, expect::reads, "Second",
       nodes[6].data},
      {"sibling cycle", [](raw_doc& d) { d.put32(d.dir_offset(6, dir::right), 1); }, expect::reads,
       "Second", nodes[6].data},
      {"subtree shared by two storages",
       [](raw_doc& d) { d.put32(d.dir_offset(3, dir::child), 2); }, expect::absent,
       "Storage/small"},
      {"subtree shared by two storages, first place kept",
       [](raw_doc& d) { d.put32(d.dir_offset(3, dir::child), 2); }, expect::reads, "small", small},
      // The directory holds 8 entries (2 sectors), 7 of them in use.
      {"sibling link one past the last entry",
       [](raw_doc& d) { d.put32(d.dir_offset(6, dir::right), 8); }, expect::reads, "Second",
       nodes[6].data},
      {"sibling link one past the last entry, the rest read",
       [](raw_doc& d) { d.put32(d.dir_offset(2, dir::left), 8); }, expect::reads, "small", small},
      {"sibling link at the last entry, unused",
       [](raw_doc& d) { d.put32(d.dir_offset(6, dir::right), 7); }, expect::reads, "Second",
       nodes[6].data},
      {"directory id out of range", [](raw_doc& d) { d.put32(d.dir_offset(2, dir::left), 5000); },
       expect::reads, "small", small},
      {"directory id is a special value",
       [](raw_doc& d) { d.put32(d.dir_offset(2, dir::left), 0xFFFFFFFE); }, expect::reads, "small",
       small},
      {"root's child out of range", [](raw_doc& d) { d.put32(d.dir_offset(0, dir::child), 5000); },
       expect::absent, "Workbook"},
      // Entry 0 is the root by its place, as the platform takes it.
      {"root entry is not a root", [](raw_doc& d) { d.file[d.dir_offset(0, dir::type)] = 1; },
       expect::reads, "small", small},
      // An entry that is neither a storage nor a stream is left out; its
      // siblings are still read.
      {"unused entry in the tree", [](raw_doc& d) { d.put32(d.dir_offset(2, dir::left), 7); },
       expect::reads, "small", small},
      {"unknown entry type", [](raw_doc& d) { d.file[d.dir_offset(2, dir::type)] = 3; },
       expect::absent, "small"},
      {"unknown entry type, siblings read",
       [](raw_doc& d) { d.file[d.dir_offset(2, dir::type)] = 3; }, expect::reads, "Second",
       nodes[6].data},
      {"second root inside the tree", [](raw_doc& d) { d.file[d.dir_offset(2, dir::type)] = 5; },
       expect::absent, "small"},
      {"unknown type in a storage", [](raw_doc& d) { d.file[d.dir_offset(4, dir::type)] = 9; },
       expect::absent, "Storage/inner"},
      // Names are read up to their terminator within the 64-byte field,
      // whatever the length field says, as the platform reads them.
      {"name length above 64", [](raw_doc& d) { d.put16(d.dir_offset(2, dir::name_length), 66); },
       expect::reads, "small", small},
      {"name length odd", [](raw_doc& d) { d.put16(d.dir_offset(2, dir::name_length), 7); },
       expect::reads, "small", small},
      {"name length zero", [](raw_doc& d) { d.put16(d.dir_offset(2, dir::name_length), 0); },
       expect::reads, "small", small},
      {"name length disagrees with the name",
       [](raw_doc& d) { d.put16(d.dir_offset(2, dir::name_length), 4); }, expect::reads, "small",
       small},
      {"name cut by an early zero",
       [](raw_doc& d) {
         d.put16(d.dir_offset(2, dir::name + 2 * 3), 0);  // "sma" then a zero, within the length
       },
       expect::reads, "sma", small},
      {"name of 31 code units",
       [](raw_doc& d) {
         for (int k = 0; k < 31; ++k) d.put16(d.dir_offset(2, dir::name + 2 * k), u'y');
         d.put16(d.dir_offset(2, dir::name + 62), 0);
         d.put16(d.dir_offset(2, dir::name_length), 64);
       },
       expect::reads, std::string(31, 'y'), small},
      {"name without its terminator",
       [](raw_doc& d) {
         for (int k = 0; k < 32; ++k) d.put16(d.dir_offset(2, dir::name + 2 * k), u'x');
         d.put16(d.dir_offset(2, dir::name_length), 64);
       },
       expect::absent, "small"},
      {"name without its terminator, siblings read",
       [](raw_doc& d) {
         for (int k = 0; k < 32; ++k) d.put16(d.dir_offset(2, dir::name + 2 * k), u'x');
         d.put16(d.dir_offset(2, dir::name_length), 64);
       },
       expect::reads, "Second", nodes[6].data},
      // Untidy but readable: read as it is.
      {"root without a name",
       [](raw_doc& d) {
         for (int k = 0; k < 64; ++k) d.file[d.dir_offset(0, k)] = 0;
         d.put16(d.dir_offset(0, dir::name_length), 0);
       },
       expect::reads, "Workbook", workbook},
      {"root name without terminator",
       [](raw_doc& d) {
         for (int k = 0; k < 32; ++k) d.put16(d.dir_offset(0, dir::name + 2 * k), u'R');
         d.put16(d.dir_offset(0, dir::name_length), 200);
       },
       expect::reads, "small", small},
      {"chain longer than the stream",
       [](raw_doc& d) { d.put32(d.dir_offset(1, dir::size), 5000); }, expect::reads, "Workbook",
       bytes(workbook.begin(), workbook.begin() + 5000)},
      {"mini chain longer than the stream",
       [](raw_doc& d) { d.put32(d.dir_offset(2, dir::size), 70); }, expect::reads, "small",
       bytes(small.begin(), small.begin() + 70)},
      // One owner per sector: a stream whose needed sectors another stream
      // holds does not open. The first opened keeps them ("Workbook" here; the
      // mini stream when the document opens).
      {"two streams share sectors",
       [](raw_doc& d) {
         d.put32(d.dir_offset(6, dir::start_sector), d.start[1] + 3);
         d.put32(d.dir_offset(6, dir::size), 4500);
       },
       expect::stream_fails, "Second"},
      {"two streams share sectors, the first opened reads",
       [](raw_doc& d) {
         d.put32(d.dir_offset(6, dir::start_sector), d.start[1] + 3);
         d.put32(d.dir_offset(6, dir::size), 4500);
       },
       expect::reads, "Workbook", workbook},
      {"a stream's chain joins another's",
       [](raw_doc& d) { d.put32(d.fat_offset(d.start[6] + 2), d.start[1] + 200); },
       expect::stream_fails, "Second"},
      {"two mini streams share sectors",
       [](raw_doc& d) { d.put32(d.dir_offset(5, dir::start_sector), d.start[2]); },
       expect::stream_fails, "\\x05SummaryInformation"},
      {"two mini streams share sectors, the first opened reads",
       [](raw_doc& d) { d.put32(d.dir_offset(5, dir::start_sector), d.start[2]); }, expect::reads,
       "small", small},
      // A table's chain that runs on into "Second": the stream starts at the
      // table's first sector, so without owners it would read.
      {"a stream in the mini stream's sectors", [](raw_doc& d) { in_table(d, d.mini_sectors); },
       expect::stream_fails, "Second"},
      {"a stream in the mini stream's sectors, small streams read",
       [](raw_doc& d) { in_table(d, d.mini_sectors); }, expect::reads, "\\x05SummaryInformation",
       nodes[5].data},
      {"a stream in the directory's sectors", [](raw_doc& d) { in_table(d, d.dir_sectors); },
       expect::stream_fails, "Second"},
      {"a stream in the mini FAT's sectors", [](raw_doc& d) { in_table(d, d.minifat_sectors); },
       expect::stream_fails, "Second"},
      // Only the sectors a stream's size needs are its own: a chain that runs
      // on past them into another stream's sectors is read.
      {"chain runs on into another stream's sectors",
       [](raw_doc& d) { d.put32(d.fat_offset(d.start[6] - 1), d.start[6]); }, expect::reads,
       "Second", nodes[6].data},
      {"chain runs on into another stream's sectors, its own read",
       [](raw_doc& d) { d.put32(d.fat_offset(d.start[6] - 1), d.start[6]); }, expect::reads,
       "Workbook", workbook},
      {"mini stream's chain runs on into a stream's sectors",
       [](raw_doc& d) { d.put32(d.fat_offset(d.mini_sectors.back()), d.start[1]); }, expect::reads,
       "Workbook", workbook},
      {"mini stream's chain runs on into a stream's sectors, small streams read",
       [](raw_doc& d) { d.put32(d.fat_offset(d.mini_sectors.back()), d.start[1]); }, expect::reads,
       "Storage/inner", nodes[4].data},
      {"mini chain runs on into another small stream's sectors",
       [](raw_doc& d) { d.put32(d.minifat_offset(d.start[2] + 4), d.start[5]); }, expect::reads,
       "\\x05SummaryInformation", nodes[5].data},
      {"high size bits of version 3 ignored",
       [](raw_doc& d) { d.put32(d.dir_offset(1, dir::size + 4), 0x12345678); }, expect::reads,
       "Workbook", workbook},
      {"empty stream with a stray start sector",
       [](raw_doc& d) {
         d.put32(d.dir_offset(2, dir::size), 0);
         d.put32(d.dir_offset(2, dir::start_sector), 0xFFFFFF00);
       },
       expect::reads, "small", bytes{}},
  };
}

void PrintTo(const damage_case& c, std::ostream* os) { *os << c.name; }

class damaged : public ::testing::TestWithParam<damage_case> {};

TEST_P(damaged, ends_cleanly) {
  const damage_case& c = GetParam();
  raw_doc d = build_raw(base_nodes());
  c.damage(d);
  files::memory_env env;
  env.put("doc", (d.file).data(), (d.file).size());
  document_tree r = read_tree("doc", env);
  if (c.result == expect::open_fails) {
    EXPECT_TRUE(failed(r.open)) << std::hex << r.open;
    return;
  }
  ASSERT_EQ(r.open, s_ok) << std::hex << r.open;
  if (c.result == expect::absent) {
    EXPECT_FALSE(r.elements.count(c.target)) << c.target;
    EXPECT_FALSE(r.elements.empty() && c.target != "Workbook");  // the rest is still read
    return;
  }
  ASSERT_TRUE(r.elements.count(c.target)) << c.target;
  const tree_element& e = r.elements[c.target];
  switch (c.result) {
    case expect::stream_fails:
      EXPECT_TRUE(failed(e.open)) << std::hex << e.open;
      break;
    default:
      EXPECT_EQ(e.open, s_ok) << std::hex << e.open;
      EXPECT_EQ(e.data, c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(table, damaged, ::testing::ValuesIn(damage_cases()), case_name{});

// Storages nested thousands deep open and read without deep recursion; a
// cycle at the bottom of such a chain still fails cleanly.
TEST(reader, deep_nesting) {
  const int depth = 5000;
  std::vector<raw_node> nodes{{u"Root Entry", 5, -1, {}}};
  for (int i = 0; i < depth; ++i) nodes.push_back({u"level", 1, i, {}});
  nodes.push_back({u"bottom", 2, depth, pattern(77, 9)});
  raw_doc d = build_raw(nodes);
  files::memory_env env;
  env.put("deep", (d.file).data(), (d.file).size());
  document_tree r = read_tree("deep", env);
  ASSERT_EQ(r.open, s_ok);
  std::string path;
  for (int i = 0; i < depth; ++i) path += "level/";
  ASSERT_TRUE(r.elements.count(path + "bottom"));
  EXPECT_EQ(r.elements[path + "bottom"].data, pattern(77, 9));

  // The deepest storage links back to the first: that link is taken as
  // absent, so the deepest storage is empty.
  d.put32(d.dir_offset(depth, dir::child), 1);
  env.put("deep", (d.file).data(), (d.file).size());
  r = read_tree("deep", env);
  ASSERT_EQ(r.open, s_ok);
  EXPECT_FALSE(r.elements.count(path + "bottom"));
  ASSERT_TRUE(r.elements.count(path.substr(0, path.size() - 1)));
  EXPECT_TRUE(r.elements[path.substr(0, path.size() - 1)].is_storage);
}

// Streams opened again get their first opening's result; which of two
// streams sharing sectors gets them is decided by which is opened first.
TEST(reader, one_owner_per_sector) {
  raw_doc d = build_raw(base_nodes());
  d.put32(d.dir_offset(6, dir::start_sector), d.start[1] + 3);  // "Second" inside "Workbook"
  d.put32(d.dir_offset(6, dir::size), 4500);
  const bytes workbook = pattern(150000, 1);
  const bytes second(workbook.begin() + 3 * 512, workbook.begin() + 3 * 512 + 4500);
  auto read_all = [](input_stream& s) {
    bytes out;
    std::uint8_t buf[8192];
    while (std::uint32_t n = s.read(buf, sizeof buf)) out.insert(out.end(), buf, buf + n);
    return out;
  };
  struct order {
    std::u16string first, second;
    bytes first_bytes;
  };
  const order orders[] = {{u"Workbook", u"Second", workbook}, {u"Second", u"Workbook", second}};
  for (const order& o : orders) {
    files::memory_env env;
    env.files["doc"] = std::make_shared<bytes>(d.file);
    std::unique_ptr<input_document> doc;
    ASSERT_EQ(open_storage("doc", doc, env), s_ok);
    std::unique_ptr<input_stream> a, b, c;
    ASSERT_EQ(doc->open_stream(o.first, a), s_ok) << narrow(o.first);
    EXPECT_TRUE(failed(doc->open_stream(o.second, c))) << narrow(o.second);
    a.reset();  // released: its sectors stay its own
    EXPECT_TRUE(failed(doc->open_stream(o.second, c))) << narrow(o.second);
    ASSERT_EQ(doc->open_stream(o.first, a), s_ok);
    ASSERT_EQ(doc->open_stream(o.first, b), s_ok);  // open twice at once
    EXPECT_EQ(read_all(*a), o.first_bytes);
    EXPECT_EQ(read_all(*b), o.first_bytes);
  }
}

TEST(reader, version_4_documents) {
  auto nodes = base_nodes();
  raw_doc d = build_raw(nodes, 12);
  files::memory_env env;
  env.put("v4", (d.file).data(), (d.file).size());
  document_tree r = read_tree("v4", env);
  ASSERT_EQ(r.open, s_ok);
  EXPECT_EQ(r.elements["Workbook"].data, nodes[1].data);
  EXPECT_EQ(r.elements["small"].data, nodes[2].data);
  EXPECT_EQ(r.elements["Storage/inner"].data, nodes[4].data);
  // Version 4 sizes are 64-bit: high bits count.
  d.put32(d.dir_offset(1, dir::size + 4), 1);
  env.put("v4", (d.file).data(), (d.file).size());
  r = read_tree("v4", env);
  ASSERT_EQ(r.open, s_ok);
  EXPECT_EQ(r.elements["Workbook"].size, 0x100000000ull + 150000);
  EXPECT_TRUE(failed(r.elements["Workbook"].open));
}

class reader_api : public ::testing::Test {
 protected:
  void SetUp() override {
    memory.files["doc"] = std::make_shared<bytes>(build_raw(base_nodes()).file);
    ASSERT_EQ(open_storage("doc", doc, env), s_ok);
  }
  files::memory_env memory;
  fault_env env{memory};
  std::unique_ptr<input_document> doc;
};

TEST_F(reader_api, children_in_tree_order_and_found_by_any_case) {
  std::vector<entry_id> children;
  ASSERT_EQ(doc->children(doc->root(), children), s_ok);
  std::vector<std::u16string> names;
  for (entry_id k : children) names.push_back(doc->info(k).name);
  // The test document links children in the order given, not sorted.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Workbook", u"small", u"Storage",
                                                u"\x05SummaryInformation", u"Second"}));
  for (const std::u16string name :
       {u"WORKBOOK", u"Small", u"storage", u"\x05summaryinformation", u"second"}) {
    entry_id id = 0;
    EXPECT_EQ(doc->find_child(doc->root(), name, id), s_ok) << narrow(name);
    EXPECT_EQ(compare_names(doc->info(id).name, name), 0);
  }
  entry_id id = 0;
  EXPECT_EQ(doc->find_child(doc->root(), u"inner", id), stg_e_filenotfound);  // not a root child
  ASSERT_EQ(doc->find_child(doc->root(), u"Storage", id), s_ok);
  EXPECT_EQ(doc->info(id).kind, entry_kind::storage);
  EXPECT_EQ(doc->find_child(id, u"INNER", id), s_ok);
  EXPECT_EQ(doc->info(id).size, 100u);
}

TEST_F(reader_api, enumerates_the_root) {
  std::unique_ptr<element_enumerator> e;
  ASSERT_EQ(doc->enum_elements(e), s_ok);
  entry_info info;
  std::vector<std::u16string> names;
  while (e->next(info) == s_ok) names.push_back(info.name);
  EXPECT_EQ(names.size(), 5u);
  EXPECT_EQ(names[0], u"Workbook");
  EXPECT_EQ(e->next(info), s_false);
}

// Forty names, "twin" at entries 4, 17 and 36 in three cases.
std::vector<std::u16string> many_with_twins() {
  std::vector<std::u16string> listed;
  for (char16_t c = u'A'; listed.size() < 40; ++c) listed.push_back(std::u16string(4, c));
  listed[3] = u"twin";
  listed[16] = u"TWIN";
  listed[35] = u"Twin";
  return listed;
}

// A damaged directory may give siblings names that compare equal (its tree
// then is not sorted). A look-up by any of those names finds the first that
// children lists, and the enumerator gives each of them that entry's id.
TEST(reader, siblings_whose_names_compare_equal_find_the_first_listed) {
  struct row {
    std::vector<std::u16string> listed;  // root children in tree order, entries 1, 2, ...
    std::u16string looked_up;
    entry_id found;
  };
  const row rows[] = {
      {{u"x", u"X"}, u"x", 1},
      {{u"X", u"x"}, u"x", 1},
      {{u"b", u"Twin", u"a", u"TWIN", u"twin", u"c"}, u"tWiN", 2},
      {{u"twin", u"a", u"b", u"c", u"d", u"e", u"f", u"TWIN"}, u"TWIN", 1},
      {{u"a", u"b", u"c", u"d", u"e", u"f", u"g", u"Twin", u"TWIN", u"twin"}, u"twin", 8},
      {{u"\u00e9t\u00e9", u"\u00c9T\u00c9", u"ete"}, u"\u00c9t\u00e9", 1},
      {many_with_twins(), u"TWIN", 4},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(narrow(r.looked_up) + " among " + std::to_string(r.listed.size()));
    std::vector<raw_node> nodes{{u"Root Entry", 5, -1, {}}};
    for (const std::u16string& name : r.listed) nodes.push_back({name, 2, 0, pattern(10, 1)});
    files::memory_env env;
    env.files["doc"] = std::make_shared<bytes>(build_raw(nodes).file);
    std::unique_ptr<input_document> doc;
    ASSERT_EQ(open_storage("doc", doc, env), s_ok);
    entry_id id = 0;
    ASSERT_EQ(doc->find_child(doc->root(), r.looked_up, id), s_ok);
    EXPECT_EQ(id, r.found);
    std::unique_ptr<element_enumerator> e;
    ASSERT_EQ(doc->enum_elements(e), s_ok);
    entry_info info;
    std::size_t at = 0;
    while (e->next(info, id) == s_ok) {
      ASSERT_LT(at, r.listed.size());
      EXPECT_EQ(info.name, r.listed[at]);
      entry_id first = 0;
      for (std::size_t k = r.listed.size(); k-- > 0;) {
        if (compare_names(r.listed[k], r.listed[at]) == 0) first = static_cast<entry_id>(k + 1);
      }
      EXPECT_EQ(id, first) << narrow(info.name);
      ++at;
    }
    EXPECT_EQ(at, r.listed.size());
  }
}

TEST_F(reader_api, open_stream_by_name) {
  std::unique_ptr<input_stream> s;
  EXPECT_EQ(doc->open_stream(u"workbook", s), s_ok);
  ASSERT_TRUE(s);
  EXPECT_TRUE(failed(doc->open_stream(u"Storage", s)));  // a storage
  EXPECT_FALSE(s);
  EXPECT_TRUE(failed(doc->open_stream(u"missing", s)));
}

TEST_F(reader_api, read_and_seek) {
  const bytes data = pattern(150000, 1);
  std::unique_ptr<input_stream> s;
  ASSERT_EQ(doc->open_stream(u"Workbook", s), s_ok);
  std::uint8_t buf[300000];
  EXPECT_EQ(s->seek(100, stream_seek_set), s_ok);
  ASSERT_EQ(s->read(buf, 10), 10u);
  EXPECT_EQ(bytes(buf, buf + 10), bytes(data.begin() + 100, data.begin() + 110));
  EXPECT_EQ(s->seek(50, stream_seek_cur), s_ok);  // over unread data
  ASSERT_EQ(s->read(buf, 4), 4u);
  EXPECT_EQ(bytes(buf, buf + 4), bytes(data.begin() + 160, data.begin() + 164));
  // A position before the start fails and leaves the position alone.
  EXPECT_TRUE(failed(s->seek(-1000, stream_seek_cur)));
  EXPECT_TRUE(failed(s->seek(-1, stream_seek_set)));
  EXPECT_TRUE(failed(s->seek(0, static_cast<seek_origin>(2))));
  ASSERT_EQ(s->read(buf, 1), 1u);
  EXPECT_EQ(buf[0], data[164]);
  // Reads end at the end of the stream; past it they deliver nothing.
  EXPECT_EQ(s->seek(149990, stream_seek_set), s_ok);
  EXPECT_EQ(s->read(buf, 100), 10u);
  EXPECT_EQ(s->read(buf, 100), 0u);
  EXPECT_EQ(s->seek(1000000, stream_seek_set), s_ok);
  EXPECT_EQ(s->read(buf, 100), 0u);
  EXPECT_TRUE(failed(s->seek(INT64_MAX, stream_seek_cur)));
  // One long read, across windows and sectors.
  EXPECT_EQ(s->seek(7, stream_seek_set), s_ok);
  ASSERT_EQ(s->read(buf, sizeof buf), data.size() - 7);
  EXPECT_EQ(bytes(buf, buf + data.size() - 7), bytes(data.begin() + 7, data.end()));
}

TEST_F(reader_api, small_reads_share_file_reads) {
  std::unique_ptr<input_stream> s;
  ASSERT_EQ(doc->open_stream(u"Workbook", s), s_ok);
  const std::size_t reads_before = env.calls(fault_op::read);
  std::uint8_t buf[4];
  std::size_t total = 0;
  while (std::uint32_t n = s->read(buf, 2)) total += n;
  EXPECT_EQ(total, 150000u);
  EXPECT_LE(env.calls(fault_op::read) - reads_before, 4u);  // 150000 bytes in 64 KiB windows
}

// What the document read: its tables when it opened, then each stream's
// bytes as far as they were read, no more than the file holds.
TEST_F(reader_api, bytes_read_follow_the_reads) {
  const std::uint64_t opened = doc->bytes_read();
  EXPECT_GE(opened, 512u);  // the header at least
  std::unique_ptr<input_stream> s;
  ASSERT_EQ(doc->open_stream(u"Workbook", s), s_ok);
  std::uint8_t buf[4096];
  std::uint64_t total = 0;
  while (std::uint32_t n = s->read(buf, sizeof buf)) total += n;
  ASSERT_EQ(total, 150000u);
  EXPECT_GE(doc->bytes_read(), opened + total);
  EXPECT_LE(doc->bytes_read(), opened + total + 512);  // a window starts at a sector boundary
}

// The file's size as it was when the document opened, whatever was read.
TEST_F(reader_api, file_size_is_the_file_when_opened) {
  const std::uint64_t size = memory.files["doc"]->size();
  EXPECT_EQ(doc->file_size(), size);
  EXPECT_LT(doc->bytes_read(), size);
  memory.files["doc"]->resize(size + 4096);
  EXPECT_EQ(doc->file_size(), size);
}

TEST_F(reader_api, stream_outlives_its_document) {
  std::unique_ptr<input_stream> s;
  ASSERT_EQ(doc->open_stream(u"small", s), s_ok);
  doc.reset();
  std::uint8_t buf[400];
  ASSERT_EQ(s->read(buf, sizeof buf), 300u);
  EXPECT_EQ(bytes(buf, buf + 300), pattern(300, 2));
}

TEST(is_storage_file, tells_documents_from_other_files) {
  files::memory_env env;
  bytes doc = build_raw(base_nodes()).file;
  env.files["doc"] = std::make_shared<bytes>(doc);
  env.files["empty"] = std::make_shared<bytes>();
  env.files["signature only"] = std::make_shared<bytes>(doc.begin(), doc.begin() + 8);
  env.files["short"] = std::make_shared<bytes>(doc.begin(), doc.begin() + 7);
  bytes text(4000, 'x');
  env.files["text"] = std::make_shared<bytes>(text);
  EXPECT_EQ(is_storage_file("doc", env), s_ok);
  EXPECT_EQ(is_storage_file("signature only", env), s_ok);
  EXPECT_EQ(is_storage_file("empty", env), s_false);
  EXPECT_EQ(is_storage_file("short", env), s_false);
  EXPECT_EQ(is_storage_file("text", env), s_false);
  EXPECT_TRUE(failed(is_storage_file("missing", env)));
  std::unique_ptr<input_document> in;
  EXPECT_TRUE(failed(open_storage("text", in, env)));
  EXPECT_TRUE(failed(open_storage("signature only", in, env)));
}

TEST(is_storage_file, on_the_file_system) {
  scratch_dir dir;
  const std::string d = dir.path().string();
  EXPECT_TRUE(failed(is_storage_file(d)));            // a directory
  EXPECT_TRUE(failed(is_storage_file(d + "/none")));  // missing
  write_file(d + "/text", "not a document");
  EXPECT_EQ(is_storage_file(d + "/text"), s_false);
}

TEST(compare_names, orders_by_length_then_upper_cased_units) {
  struct row {
    std::u16string a, b;
    int sign;
  };
  const row rows[] = {
      {u"a", u"B", -1},
      {u"B", u"a", 1},
      {u"b", u"AA", -1},  // shorter first
      {u"Workbook", u"WORKBOOK", 0},
      {u"a", u"_", -1},                         // 'A' < '_' < 'a'
      {u"\u00e9t\u00e9", u"\u00c9T\u00c9", 0},  // Latin-1
      {u"\u00ff", u"\u0178", 0},
      {u"\u00f7", u"\u00d7", 1},  // ÿ→Ÿ; ÷ stays
      {u"\u03c3", u"\u03a3", 0},
      {u"\u03c2", u"\u03a3", 0},
      {u"\u03ac", u"\u0386", 0},  // Greek
      {u"\u0436", u"\u0416", 0},
      {u"\u0451", u"\u0401", 0},    // Cyrillic
      {u"x\u0101", u"x\u0100", 1},  // beyond: as is
      {u"", u"", 0},
  };
  for (const row& r : rows) {
    int got = compare_names(r.a, r.b);
    EXPECT_EQ((got > 0) - (got < 0), r.sign) << narrow(r.a) << " vs " << narrow(r.b);
    int back = compare_names(r.b, r.a);
    EXPECT_EQ((back > 0) - (back < 0), -r.sign);
  }
}

}  // namespace
