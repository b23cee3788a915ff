// What the batch's in-process tests share: a file system in memory that its
// workers may use at once, workbooks made in it, rcdrop's own run on one of
// them, and a whole batch run with what it printed.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "biff_builder.h"
#include "run/batch_run.h"
#include "run/run.h"
#include "storage/compound_file.h"
#include "storage/memory_env.h"

namespace rcdrop::test {

inline std::string text_of(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) s.append(chunk, n);
  return s;
}

// A memory_env behind one lock, its files' calls too, so that workers may
// share it. Hooks are called before the lock is taken, so that one may wait
// for another worker.
class shared_env final : public storage::file_env {
 public:
  storage::memory_env files;
  // Called at each read of a file opened for path.
  std::function<void(const std::string& path)> on_read;
  // Called at each write of a file created for path.
  std::function<void(const std::string& path)> on_write;
  // create_writable for a path is handed to this env instead, when set (a
  // fault_env over this one, say).
  std::function<storage::file_env*(const std::string& path)> route_create;

  status describe(const std::string& path, storage::path_facts& out) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return files.describe(path, out);
  }
  status list_folder(const std::string& path, std::vector<storage::folder_entry>& out) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return files.list_folder(path, out);
  }
  status make_folders(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return files.make_folders(path);
  }
  status examine(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return files.examine(path);
  }
  status open_readable(const std::string& path,
                       std::unique_ptr<storage::readable_file>& out) override {
    std::unique_ptr<storage::readable_file> file;
    std::lock_guard<std::mutex> lock(mutex_);
    const status s = files.open_readable(path, file);
    if (!failed(s)) out = std::make_unique<reader>(*this, path, std::move(file));
    return s;
  }
  status create_writable(const std::string& path, std::uint32_t permissions,
                         std::unique_ptr<storage::writable_file>& out) override {
    if (route_create) {
      if (storage::file_env* other = route_create(path)) {
        return other->create_writable(path, permissions, out);
      }
    }
    return create_here(path, permissions, out);
  }
  // This env without route_create: what a routed env reaches through.
  storage::file_env& direct() { return direct_; }
  status create_here(const std::string& path, std::uint32_t permissions,
                     std::unique_ptr<storage::writable_file>& out) {
    std::unique_ptr<storage::writable_file> file;
    std::lock_guard<std::mutex> lock(mutex_);
    const status s = files.create_writable(path, permissions, file);
    if (!failed(s)) out = std::make_unique<writer>(*this, path, std::move(file));
    return s;
  }
  // Files created and neither committed nor discarded.
  int under_way() {
    std::lock_guard<std::mutex> lock(mutex_);
    return under_way_;
  }

 private:
  class reader final : public storage::readable_file {
   public:
    reader(shared_env& env, std::string path, std::unique_ptr<storage::readable_file> base)
        : env_(env), path_(std::move(path)), base_(std::move(base)) {}
    ~reader() override {
      std::lock_guard<std::mutex> lock(env_.mutex_);
      base_.reset();
    }
    status read_at(std::uint64_t offset, void* buffer, std::size_t count,
                   std::size_t& delivered) override {
      if (env_.on_read) env_.on_read(path_);
      std::lock_guard<std::mutex> lock(env_.mutex_);
      return base_->read_at(offset, buffer, count, delivered);
    }
    status size(std::uint64_t& out) override {
      std::lock_guard<std::mutex> lock(env_.mutex_);
      return base_->size(out);
    }
    std::uint32_t permissions() override {
      std::lock_guard<std::mutex> lock(env_.mutex_);
      return base_->permissions();
    }

   private:
    shared_env& env_;
    std::string path_;
    std::unique_ptr<storage::readable_file> base_;
  };

  class writer final : public storage::writable_file {
   public:
    writer(shared_env& env, std::string path, std::unique_ptr<storage::writable_file> base)
        : env_(env), path_(std::move(path)), base_(std::move(base)) {
      ++env_.under_way_;
    }
    ~writer() override {
      std::lock_guard<std::mutex> lock(env_.mutex_);
      if (!done_) --env_.under_way_;
      base_.reset();
    }
    status write_at(std::uint64_t offset, const void* buffer, std::size_t count,
                    std::size_t& written) override {
      if (env_.on_write) env_.on_write(path_);
      std::lock_guard<std::mutex> lock(env_.mutex_);
      return base_->write_at(offset, buffer, count, written);
    }
    status commit() override {
      std::lock_guard<std::mutex> lock(env_.mutex_);
      finish();
      return base_->commit();
    }
    status discard() override {
      std::lock_guard<std::mutex> lock(env_.mutex_);
      finish();
      return base_->discard();
    }

   private:
    void finish() {
      if (!done_) --env_.under_way_;
      done_ = true;
    }
    shared_env& env_;
    std::string path_;
    std::unique_ptr<storage::writable_file> base_;
    bool done_ = false;
  };

  class direct_view final : public storage::file_env {
   public:
    explicit direct_view(shared_env& env) : env_(env) {}
    status examine(const std::string& path) override { return env_.examine(path); }
    status open_readable(const std::string& path,
                         std::unique_ptr<storage::readable_file>& out) override {
      return env_.open_readable(path, out);
    }
    status create_writable(const std::string& path, std::uint32_t permissions,
                           std::unique_ptr<storage::writable_file>& out) override {
      return env_.create_here(path, permissions, out);
    }

   private:
    shared_env& env_;
  };

  std::mutex mutex_;
  int under_way_ = 0;
  direct_view direct_{*this};
};

// A compound document holding stream "Workbook" and the given streams beside it.
inline std::string document_of(
    const bytes& workbook, const std::vector<std::pair<std::u16string, std::string>>& others = {}) {
  storage::memory_env env;
  std::unique_ptr<storage::output_document> doc;
  if (failed(storage::create_docfile("doc", doc, env))) return "";
  auto put = [&](const std::u16string& name, const void* data, std::size_t size) {
    std::unique_ptr<output_stream> s;
    if (failed(doc->create_stream(name, s))) return false;
    return size == 0 || s->write(data, static_cast<std::uint32_t>(size)) == size;
  };
  if (!put(u"Workbook", workbook.data(), workbook.size())) return "";
  for (const auto& [name, data] : others) {
    if (!put(name, data.data(), data.size())) return "";
  }
  if (failed(doc->release())) return "";
  const auto* c = env.find("doc");
  return c ? std::string(c->begin(), c->end()) : "";
}

// What rcdrop, run alone on one workbook with the same list, prints and puts
// in place: its report, and its output (absent when it leaves none).
struct single_run {
  std::string report;
  bool has_output = false;
  std::string output;
};

// workbook: the file's bytes, or null where there is none.
inline single_run run_rcdrop(const std::string& shown_path, const std::string* workbook,
                             const std::string* list) {
  storage::memory_env env;
  if (workbook != nullptr) env.put(shown_path, *workbook);
  if (list) env.put("rcdrop.ini", *list);
  std::FILE* out = std::tmpfile();
  const char* argv[] = {"rcdrop", shown_path.c_str(), list ? nullptr : "/d", nullptr};
  run_tool(list ? 2 : 3, argv, env, out);
  single_run r;
  r.report = text_of(out);
  std::fclose(out);
  if (const auto* c = env.find(output_file_name)) {
    r.has_output = true;
    r.output.assign(c->begin(), c->end());
  }
  return r;
}

struct batch_run {
  int exit_status = -1;
  std::string out;
  std::string err;
};

inline batch_run run_whole_batch(const batch_options& options, storage::file_env& env,
                                 batch_control& control, const std::string& input = "") {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  std::FILE* in = std::tmpfile();
  std::fwrite(input.data(), 1, input.size(), in);
  std::rewind(in);
  batch_streams streams;
  streams.out = out;
  streams.err = err;
  streams.in = in;
  batch_run r;
  r.exit_status = run_batch(options, env, streams, control);
  r.out = text_of(out);
  r.err = text_of(err);
  std::fclose(out);
  std::fclose(err);
  std::fclose(in);
  return r;
}

inline batch_run run_whole_batch(const batch_options& options, storage::file_env& env,
                                 const std::string& input = "") {
  batch_control control;
  return run_whole_batch(options, env, control, input);
}

}  // namespace rcdrop::test
