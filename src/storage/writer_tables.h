// The tables written when a document is committed, after its streams: the
// mini FAT, the directory, the FAT made from every chain, the DIFAT and, last,
// the header at offset 0, whose place was left open until then.
#pragma once

#include <cstdint>

#include "storage/writer_entry_table.h"
#include "storage/writer_mini_stream.h"
#include "storage/writer_sector_file.h"

namespace rcdrop::storage::writer_detail {

// How many FAT and DIFAT sectors a document needs.
struct table_layout {
  std::uint32_t fat_count = 0;
  std::uint32_t difat_count = 0;
};

// For data_sectors sectors of streams and tables: the FAT must also cover
// its own sectors and the DIFAT's.
table_layout plan_tables(std::uint32_t data_sectors);

// Writes the tables of a document whose streams are all finished and whose
// mini stream is flushed. Failures are the file's (sticky).
void write_tables(sector_file& file, const entry_table& entries, const mini_stream& mini);

}  // namespace rcdrop::storage::writer_detail
