// Asks the platform's structured storage what it makes of each document named
// on the command line, so that the reader's verdicts can be compared with it.
// Cross-built with MinGW-w64 and run under Wine by scripts/test_windows.sh.
//
//   storage_probe.exe FILE...
//
// One line per file, fields separated by tabs:
//   FILE  is=HRESULT  open=HRESULT  stream=HRESULT  read=HRESULT  size=N  fnv=HEX
// is: StgIsStorageFile; open: StgOpenStorage (read-only, exclusive); stream:
// OpenStream("Workbook") on the root; read: the last IStream::Read. A step
// that was not reached prints "-". The bytes read, until Read delivers 0 (at
// most max_bytes), are written to FILE.read, and size and FNV-1a 64 of them
// are printed.
//
// The platform's reader may never return from a call on a broken document.
// Each file is probed on a thread of its own; one that takes longer than
// time_limit_ms ends the line with "hangs=yes" and the process at once, since
// nothing can be released safely after that.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <objbase.h>
#include <ole2.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr ULONG chunk = 64 * 1024;
constexpr std::size_t max_bytes = 64u * 1024 * 1024;  // far above any test document
constexpr DWORD time_limit_ms = 10000;

// What one probe has found so far; the main thread prints it.
struct findings {
  const char* path = nullptr;
  std::string is = "-", open = "-", stream = "-", read = "-";
  std::vector<unsigned char> data;
};

std::wstring wide_of(const char* narrow) {
  const int n = MultiByteToWideChar(CP_ACP, 0, narrow, -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, narrow, -1, &out[0], n);
  out.resize(static_cast<std::size_t>(n) - 1);
  return out;
}

std::string hex(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08lx", static_cast<unsigned long>(hr));
  return buf;
}

std::uint64_t fnv1a(const std::vector<unsigned char>& data) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : data) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

DWORD WINAPI probe(void* arg) {
  findings& f = *static_cast<findings*>(arg);
  const std::wstring name = wide_of(f.path);
  std::string& is = f.is;
  std::string& open = f.open;
  std::string& stream = f.stream;
  std::string& read = f.read;
  std::vector<unsigned char>& data = f.data;

  HRESULT hr = StgIsStorageFile(name.c_str());
  is = hex(hr);
  IStorage* root = nullptr;
  hr = StgOpenStorage(name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &root);
  open = hex(hr);
  if (SUCCEEDED(hr) && root) {
    IStream* s = nullptr;
    hr = root->OpenStream(L"Workbook", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &s);
    stream = hex(hr);
    if (SUCCEEDED(hr) && s) {
      std::vector<unsigned char> buf(chunk);
      while (data.size() < max_bytes) {
        ULONG got = 0;
        hr = s->Read(buf.data(), chunk, &got);
        read = hex(hr);
        if (got == 0 || got > chunk) break;
        data.insert(data.end(), buf.begin(), buf.begin() + got);
      }
      s->Release();
    }
    root->Release();
  }
  return 0;
}

void print(const findings& f, bool hangs) {
  std::string out_name = std::string(f.path) + ".read";
  if (std::FILE* out = std::fopen(out_name.c_str(), "wb")) {
    if (!f.data.empty()) std::fwrite(f.data.data(), 1, f.data.size(), out);
    std::fclose(out);
  }
  std::printf("%s\tis=%s\topen=%s\tstream=%s\tread=%s\tsize=%zu\tfnv=%016llx%s\n", f.path,
              f.is.c_str(), f.open.c_str(), f.stream.c_str(), f.read.c_str(), f.data.size(),
              static_cast<unsigned long long>(fnv1a(f.data)), hangs ? "\thangs=yes" : "");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  OleInitialize(nullptr);
  for (int i = 1; i < argc; ++i) {
    findings f;
    f.path = argv[i];
    HANDLE worker = CreateThread(nullptr, 0, probe, &f, 0, nullptr);
    if (!worker) {
      std::printf("%s\tthread=failed\n", f.path);
      continue;
    }
    if (WaitForSingleObject(worker, time_limit_ms) != WAIT_OBJECT_0) {
      // The fields the worker is still writing are not read: only the steps
      // it finished count, and the bytes are not reported.
      findings reached;
      reached.path = f.path;
      reached.is = f.is;
      reached.open = f.open;
      reached.stream = f.stream;
      print(reached, true);
      TerminateProcess(GetCurrentProcess(), 3);
    }
    CloseHandle(worker);
    print(f, false);
  }
  OleUninitialize();
  return 0;
}
