// The one seam through which the tool reaches the file system: the
// compound-file layer for its documents, the run for its list file. Each
// platform has its own implementation; a wrapper (the batch's, the tests'
// fault injection) builds on forwarding_env.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
  // The file's size; where the platform told it at the opening, as it was
  // then.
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

// What a path reaches: describe follows links, a folder's listing does not.
enum class path_kind : std::uint8_t { missing, file, folder, link, other };

// A file (or folder) as the file system knows it, whatever name or link
// reaches it: two paths with the same identity reach the same file.
struct file_id {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  bool operator==(const file_id& o) const { return volume == o.volume && file == o.file; }
  bool operator<(const file_id& o) const {
    return volume != o.volume ? volume < o.volume : file < o.file;
  }
};

struct path_facts {
  path_kind kind = path_kind::missing;
  file_id identity;        // files and folders
  std::uint64_t size = 0;  // files
};

// What a name holds, from one look: the name itself, a link not followed
// (own; permissions, a regular file's read and write bits), and what it
// reaches, links followed (reached, as describe tells it, and the status
// describe would return). whole says that own comes from the look itself; a
// look that could tell only what the name reaches leaves it false.
struct name_facts {
  bool whole = false;
  path_kind own = path_kind::missing;
  std::uint32_t permissions = 0666;
  path_facts reached;
  status reached_status = s_ok;
};

struct folder_entry {
  std::string name;
  path_kind kind = path_kind::other;  // link: a symbolic link (or junction), not followed
};

// A folder held open (file_env::hold_folder): what is opened, made or looked
// at in it by name is in that very folder, whatever comes to stand at its
// path meanwhile. A name is one part of a path, never one with a separator.
// Its calls may come from several threads at once (a batch shares the
// folders it makes).
class held_folder {
 public:
  virtual ~held_folder() = default;
  virtual file_id identity() = 0;
  // Its read, write and search bits (0777 where the system has none).
  virtual std::uint32_t permissions() { return 0777; }
  // The folder name in this one ("..": the one above); a link at name is
  // followed only with follow_link, and is refused otherwise.
  virtual status enter(const std::string& name, bool follow_link,
                       std::unique_ptr<held_folder>& out) = 0;
  // Makes the folder name here with permissions less the umask; s_ok when a
  // folder (no link) is there, made now or before.
  virtual status make_folder(const std::string& name, std::uint32_t permissions) = 0;
  // What name reaches, as file_env::describe says it; a link at name is
  // followed only with follow_link (kind link otherwise).
  virtual status describe(const std::string& name, bool follow_link, path_facts& out) = 0;
  // As file_env's calls of the same names, for the file name in this folder.
  virtual status open_readable(const std::string& name, std::unique_ptr<readable_file>& out) = 0;
  virtual status create_writable(const std::string& name, std::uint32_t permissions,
                                 std::unique_ptr<writable_file>& out) = 0;

  // For a program that looks at an output's name before it creates it: the
  // look, and the creation that takes its facts instead of looking again
  // (the commit still refuses a target that open_readable holds). By
  // default describe, links followed, and create_writable; a folder that
  // looks itself overrides both.
  virtual status look_at_name(const std::string& name, name_facts& out) {
    out = name_facts();
    out.reached_status = describe(name, true, out.reached);
    out.own = out.reached.kind;
    return out.reached_status;
  }
  virtual status create_writable_seen(const std::string& name, std::uint32_t permissions,
                                      const name_facts& /*seen*/,
                                      std::unique_ptr<writable_file>& out) {
    return create_writable(name, permissions, out);
  }
};

// Called when the program is asked to stop (see take_stop_requests), on a
// thread of the seam's own: never in a signal handler.
using stop_request_handler = void (*)(void* context);

// The files created and not yet committed or discarded that a process may
// have at once (one for each of its threads that writes), each of which a
// stop signal must find to remove it.
constexpr int max_files_under_way = 128;

class file_env {
 public:
  virtual ~file_env() = default;

  // The calls below serve programs that walk folders and make many files.

  // What path reaches, links followed: kind missing (and s_ok) when nothing
  // is there; negative when that cannot be told.
  virtual status describe(const std::string& path, path_facts& out) = 0;
  // The entries of the folder at path, "." and ".." left out, in no order.
  virtual status list_folder(const std::string& path, std::vector<folder_entry>& out) = 0;
  // Makes the folder at path and every missing folder above it; s_ok when it
  // is there, made now or before.
  virtual status make_folders(const std::string& path) = 0;
  // Holds the folder at path, links followed ("" the current folder). By
  // default a folder known by its path alone, through this env's calls by
  // path: no hold, for envs that have no folders to hold (the platforms'
  // envs hold the folder itself).
  virtual status hold_folder(const std::string& path, std::unique_ptr<held_folder>& out);
  // Reads up to count bytes of stream (standard input) as they come; got 0
  // at its end. s_false, nothing read, once stopped() says so, so that a
  // pipe that never closes does not hold a program asked to stop. By
  // default a plain read, which only the stream's end or error ends.
  virtual status read_stream(std::FILE* stream, void* buffer, std::size_t count, std::size_t& got,
                             const std::function<bool()>& stopped);
  // For a program that finishes its work when asked to stop. Called once,
  // before any other thread and any file is made: from then on the first stop
  // signal (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT; on Windows Ctrl-C and
  // Ctrl-Break) only calls handler, and the process goes on; the next ends
  // it at once as the seam's own handling does, every file not committed
  // removed. s_false where the env has no such signals, as the default says.
  virtual status take_stop_requests(stop_request_handler /*handler*/, void* /*context*/) {
    return s_false;
  }

  // s_ok for a regular file that can be opened for reading; negative when the
  // path is missing, a directory or unreadable.
  virtual status examine(const std::string& path) = 0;

  // Opens for reading and holds the file exclusively until the object is gone:
  // no writable file is ever put in its place, by any name or link.
  virtual status open_readable(const std::string& path, std::unique_ptr<readable_file>& out) = 0;

  // Creates a new, empty file that commit puts at path. It gets the read and
  // write bits of permissions less the process's umask, and never more than a
  // regular file already at path has. Fails with a negative status if path
  // reaches a file that open_readable holds, and with stg_e_invalidname
  // where path, or a name the file needs beside it, is longer than the
  // system takes (commit says the same when such a name is first needed).
  virtual status create_writable(const std::string& path, std::uint32_t permissions,
                                 std::unique_ptr<writable_file>& out) = 0;
};

// Hands every call on to a target env. A wrapper (one that makes folders,
// injects faults, watches a write) derives from it and overrides only the
// calls it changes; a call added to the seam reaches every wrapper here.
class forwarding_env : public file_env {
 public:
  explicit forwarding_env(file_env& target) : target_(target) {}

  status describe(const std::string& path, path_facts& out) override {
    return target_.describe(path, out);
  }
  status list_folder(const std::string& path, std::vector<folder_entry>& out) override {
    return target_.list_folder(path, out);
  }
  status make_folders(const std::string& path) override { return target_.make_folders(path); }
  status take_stop_requests(stop_request_handler handler, void* context) override {
    return target_.take_stop_requests(handler, context);
  }
  status examine(const std::string& path) override { return target_.examine(path); }
  status open_readable(const std::string& path, std::unique_ptr<readable_file>& out) override {
    return target_.open_readable(path, out);
  }
  status create_writable(const std::string& path, std::uint32_t permissions,
                         std::unique_ptr<writable_file>& out) override {
    return target_.create_writable(path, permissions, out);
  }
  status hold_folder(const std::string& path, std::unique_ptr<held_folder>& out) override {
    return target_.hold_folder(path, out);
  }
  status read_stream(std::FILE* stream, void* buffer, std::size_t count, std::size_t& got,
                     const std::function<bool()>& stopped) override {
    return target_.read_stream(stream, buffer, count, got, stopped);
  }

 protected:
  file_env& target() const { return target_; }

 private:
  file_env& target_;
};

// The platform's file system. Paths are bytes on POSIX systems and UTF-8 on Windows.
file_env& default_env();

}  // namespace rcdrop::files
