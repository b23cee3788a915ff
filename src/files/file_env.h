// The one seam through which the tool reaches the file system: the
// compound-file layer for its documents, the run for its list file. Each
// platform has its own implementation; tests wrap one to inject faults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "status.h"

namespace rcdrop::files {

// A file opened for reading. Reads never change it.
class readable_file {
 public:
  virtual ~readable_file() = default;
  // Delivers up to count bytes at offset; fewer only at the end of the file.
  // Negative status on an I/O error.
  virtual status read_at(std::uint64_t offset, void* buffer, std::size_t count,
                         std::size_t& delivered) = 0;
  virtual status size(std::uint64_t& out) = 0;
  // The file's read and write permission bits (0666 where the system has none).
  virtual std::uint32_t permissions() { return 0666; }
};

// A file created for writing under a name of its own, put in place only by
// commit: until then whatever stands at its path is left as it was, so a run
// that cannot finish its document never costs the previous one.
class writable_file {
 public:
  // An uncommitted file is discarded.
  virtual ~writable_file() = default;
  // Writes count bytes at offset (a gap before it reads as zeros); written says
  // how many reached the file. Negative status when fewer than count did.
  virtual status write_at(std::uint64_t offset, const void* buffer, std::size_t count,
                          std::size_t& written) = 0;
  // Closes the file and puts it at its path, replacing the name (a link there
  // is replaced, never followed). Negative when the file could not be stored
  // whole or put in place: it is then gone and the path left as it was.
  virtual status commit() = 0;
  // Closes and removes the file; its path is left as it was. Negative when the
  // file could not be removed (it is then still there, under its own name).
  virtual status discard() = 0;
};

class file_env {
 public:
  virtual ~file_env() = default;

  // s_ok for a regular file that can be opened for reading; negative when the
  // path is missing, a directory or unreadable.
  virtual status examine(const std::string& path) = 0;

  // Opens for reading and holds the file exclusively until the object is gone:
  // no writable file is ever put in its place, by any name or link.
  virtual status open_readable(const std::string& path, std::unique_ptr<readable_file>& out) = 0;

  // Creates a new, empty file that commit puts at path. It gets the read and
  // write bits of permissions less the process's umask, and never more than a
  // regular file already at path has. Fails with a negative status if path
  // reaches a file that open_readable holds.
  virtual status create_writable(const std::string& path, std::uint32_t permissions,
                                 std::unique_ptr<writable_file>& out) = 0;
};

// The platform's file system. Paths are bytes on POSIX systems and UTF-8 on Windows.
file_env& default_env();

}  // namespace rcdrop::files
