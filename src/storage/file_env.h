// The one seam through which the compound-file layer reaches the file system.
// Each platform has its own implementation; tests wrap one to inject faults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "status.h"

namespace rcdrop::storage {

// A file opened for reading. Reads never change it.
class readable_file {
 public:
  virtual ~readable_file() = default;
  // Delivers up to count bytes at offset; fewer only at the end of the file.
  // Negative status on an I/O error.
  virtual status read_at(std::uint64_t offset, void* buffer, std::size_t count,
                         std::size_t& delivered) = 0;
  virtual status size(std::uint64_t& out) = 0;
};

// A file created for writing.
class writable_file {
 public:
  virtual ~writable_file() = default;
  // Writes count bytes at offset (a gap before it reads as zeros); written says
  // how many reached the file. Negative status when fewer than count did.
  virtual status write_at(std::uint64_t offset, const void* buffer, std::size_t count,
                          std::size_t& written) = 0;
  // Flushes and closes; negative if anything written could not be stored.
  virtual status close() = 0;
};

class file_env {
 public:
  virtual ~file_env() = default;

  // s_ok for a regular file that can be opened for reading; negative when the
  // path is missing, a directory or unreadable.
  virtual status examine(const std::string& path) = 0;

  // Opens for reading and holds the file exclusively until the object is gone:
  // create_writable refuses to replace a file held this way.
  virtual status open_readable(const std::string& path, std::unique_ptr<readable_file>& out) = 0;

  // Creates an empty file at path, replacing the name (never writing through a
  // link that stands there). Fails with a negative status if path reaches a
  // file that open_readable holds, by any name or link.
  virtual status create_writable(const std::string& path, std::unique_ptr<writable_file>& out) = 0;

  // Removes a file that create_writable made and that is closed again: what is
  // left of a document that could not be written whole is no document.
  virtual status remove_file(const std::string& path) = 0;
};

// The platform's file system. Paths are bytes on POSIX systems and UTF-8 on Windows.
file_env& default_env();

}  // namespace rcdrop::storage
