// libFuzzer target for vxlseeds merge's reading of shard files. An input is
// up to four files joined by the line "--next-file--"; they are written to a
// scratch directory and merged as `vxlseeds merge` merges them, to a memory
// stream. What must hold for any bytes: the merge returns 0 (merged) or 2
// (refused: the files are not one whole request), never 1 (no file here
// fails to read or write), and never crashes, leaks or reads out of bounds
// (the sanitizers). A merge that succeeds must give the same bytes with the
// files in the reverse order, and print no more lines than the files hold
// records. A broken promise traps, which libFuzzer reports as a crash.
// Each refusal is a line on standard error: run it with -close_fd_mask=2,
// as its CTest test does (libFuzzer and the sanitizers keep reporting).
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "survey/merge.h"

using namespace vxlforge;

static void require(bool condition) {
  if (!condition) __builtin_trap();
}

static const std::string_view separator = "--next-file--\n";
constexpr size_t most_files = 4;
static std::string scratch;  // the directory the files are written to

// The scratch directory and its files, removed when the fuzzer exits.
static void remove_scratch() {
  for (size_t i = 0; i < most_files; ++i) unlink((scratch + "/" + std::to_string(i) + ".vxs").c_str());
  rmdir(scratch.c_str());
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/shard_merge_fuzz_XXXXXX";
  require(mkdtemp(pattern) != nullptr);
  scratch = pattern;
  std::atexit(remove_scratch);
  return 0;
}

// The input cut into files at each separator line.
static std::vector<std::string> split_files(std::string_view input) {
  std::vector<std::string> files;
  while (files.size() + 1 < most_files) {
    size_t at = input.find(separator);
    if (at == std::string_view::npos) break;
    files.emplace_back(input.substr(0, at));
    input.remove_prefix(at + separator.size());
  }
  files.emplace_back(input);
  return files;
}

static void write_file(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  require(file != nullptr);
  require(std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() && std::fclose(file) == 0);
}

// Merges the files in this order; returns the exit code and the bytes.
static int merge(const std::vector<std::string>& paths, std::string& out) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* stream = open_memstream(&buffer, &size);
  require(stream != nullptr);
  merge_request request{.files = paths, .quiet = true};
  int code = run_merge(request, stream);
  require(std::fclose(stream) == 0);
  out.assign(buffer, size);
  std::free(buffer);
  return code;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> files = split_files(std::string_view(reinterpret_cast<const char*>(data), size));
  std::vector<std::string> paths;
  size_t lines_held = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    paths.push_back(scratch + "/" + std::to_string(i) + ".vxs");
    write_file(paths.back(), files[i]);
    lines_held += size_t(std::count(files[i].begin(), files[i].end(), '\n'));
  }
  std::string forward, backward;
  int code = merge(paths, forward);
  require(code == 0 || code == 2);
  if (code == 0) {
    std::reverse(paths.begin(), paths.end());
    require(merge(paths, backward) == 0 && backward == forward);
    // a header line (text and CSV) or the count at most, beside the records
    require(size_t(std::count(forward.begin(), forward.end(), '\n')) <= lines_held + 1);
  }
  return 0;
}
