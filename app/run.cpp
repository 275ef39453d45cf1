#include "app/run.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "app/options.h"
#include "cli/exit_codes.h"
#include "cli/tool.h"
#include "files/map_file.h"
#include "files/safe_output.h"
#include "vxl/vxl_writer.h"
#include "generate/generate.h"
#include "terrain/noise_layer.h"
#include "world/world.h"

namespace vxlforge {

static bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int32_t parse_seed_text(const char* text) {
  while (is_blank(*text)) ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  // Accumulating unsigned wraps modulo 2^32 by definition, which is the
  // behaviour wanted for seeds beyond 32 bits.
  uint32_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = value * 10u + static_cast<uint32_t>(*text - '0');
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

const char* default_path_hint() {
  return "(the default path, which exists only on the game's own platform: pass -o FILE to choose where)";
}

void print_usage(const char* program) {
  std::printf(
      "Usage: %s {options}\nOptions:\n"
      "   -s {seed}      Random seed; always generates the same map for a seed\n"
      "   -o {filename}  Filename to write to\n"
      "   -d             Debug; draws green & blue start regions\n\n"
      "If no seed is specified, a random one is generated.\n"
      "If no filename is written, writes to 'c:/program files/tessaroon/vxl/velmora.vxl\n",
      program);
}

// Acts on one entry; returns true when the walk must stop for the usage text.
static bool apply_entry(const char* entry, run_settings& settings) {
  switch (entry[0]) {
    case 's': settings.seed = parse_seed_text(entry + 1); return false;
    case 'o': settings.output_path = entry + 1; return false;
    case 'd': settings.start_regions = true; return false;
    case 'h':
    case '?': return true;
    default: return false;
  }
}

settings_outcome read_run_settings(int& argc, char** argv, int32_t clock_seed, run_settings& settings) {
  settings = {.seed = clock_seed, .output_path = default_map_path, .start_regions = false, .failed_letter = 0};
  scan_failure failure{};
  option_list list = scan_options(argc, argv, "so", &failure);
  if (list == nullptr) {
    settings.failed_letter = failure.letter;
    return failure.fault == scan_missing_parameter ? settings_missing_value : settings_out_of_memory;
  }
  settings_outcome outcome = settings_generate;
  for (char** entry = list; *entry != nullptr; ++entry) {
    if (apply_entry(*entry, settings)) {
      outcome = settings_usage;
      break;
    }
  }
  free_option_list(list);
  if (outcome == settings_generate && settings.output_path.empty()) {
    settings.failed_letter = 'o';
    return settings_empty_path;
  }
  return outcome;
}

// Prints the reason a command line could not be used; returns the exit code.
static int report_settings_error(settings_outcome outcome, const run_settings& settings, const char* name) {
  if (outcome == settings_missing_value || outcome == settings_empty_path) {
    const char* reason = outcome == settings_empty_path ? "needs a file name, not an empty word" : "needs a value";
    std::fprintf(stderr, "%s: option -%c %s (see '%s -h')\n", name, settings.failed_letter, reason, name);
    return exit_usage;
  }
  std::fprintf(stderr, "%s: out of memory while reading the command line\n", name);
  return exit_failure;
}

// A run makes a few large blocks one after another: the world's columns
// (4 MiB, world/world.h), the terrain's scratch fields (3 MiB, and with
// helpers 1 MiB more for each thread; freed when the terrain is done), the
// world's overrides and the encoded file. Kept in
// the heap rather than returned to the system at once, the freed scratch is
// where the later blocks go. The heap they need is offered to the kernel for
// huge pages (2 MiB each, where the system has transparent huge pages for
// regions that ask): one fault of a huge page costs far less than the 512
// faults of its small pages. With helpers, the main thread faults the whole
// heap in as they start: the kernel clears the pages on the processor that
// asks for them, and bench/cores-profile shows it clearing them several
// times faster on the main thread's processor than on a helper's; no helper
// then stops in the middle of a piece for a fault either. A run without
// helpers faults every page in as it first writes it: it touches less of the
// heap than the helpers' parts of the encoding do. Every step is only a
// hint: without it the run does the same, a little slower. The heap is as
// large as the run needs and no larger, since faulting it in is part of the
// main thread's work before the first split: 10 MiB, and 2 MiB more for a
// team whose scratch would not fit in that.
constexpr size_t mib = size_t(1) << 20;

// Huge pages cover only whole aligned 2 MiB stretches of one memory region,
// and only stretches where no small page is mapped yet.
constexpr uintptr_t huge_page_bytes = uintptr_t(2) << 20;

constexpr size_t smallest_run_heap = 10 * mib;

static size_t run_heap_bytes(int threads) {
  const size_t needed = (7 + size_t(threads)) * mib;  // the world, three fields and a room a thread
  const size_t rounded = (needed + huge_page_bytes - 1) / huge_page_bytes * huge_page_bytes;
  return std::max(rounded, smallest_run_heap);
}

// The pages of the run's heap, to be faulted in.
struct heap_pages {
  void* first = nullptr;
  size_t size = 0;
};

static void fault_in(const heap_pages& pages) {
#if defined(MADV_POPULATE_WRITE)
  madvise(pages.first, pages.size, MADV_POPULATE_WRITE);
#else
  (void)pages;
#endif
}

// The heap's block is laid out so that every page of run_heap_bytes can be
// huge: the allocator writes a chunk's header just before a block and one
// just after it, and a small page mapped there would keep its whole stretch
// small. So the program break first moves up to one page below a huge
// page's boundary (the pages skipped are never touched and cost no
// memory), the block's header gets that page, the block's stretches begin
// at the boundary, and the block reaches one page past its last stretch.
// A block left where the break starts, at a random page, would begin and
// end inside stretches that then stay small. The break moves only here,
// before the process has a second thread.
static heap_pages prepare_run_heap(size_t run_heap_bytes) {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 16 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  const uintptr_t now = uintptr_t(sbrk(0)), page = uintptr_t(sysconf(_SC_PAGESIZE));
  const uintptr_t boundary = (now + page + huge_page_bytes - 1) & ~(huge_page_bytes - 1);
  if (sbrk(intptr_t(boundary - page - now)) == reinterpret_cast<void*>(-1)) return {};
  void* block = std::malloc(run_heap_bytes + page);
  if (block == nullptr) return {};
  const heap_pages heap = {reinterpret_cast<void*>((uintptr_t(block) + huge_page_bytes - 1) & ~(huge_page_bytes - 1)),
                           run_heap_bytes};
  std::free(block);  // stays in the heap (the trim threshold), for the run's blocks
#if defined(MADV_HUGEPAGE)
  madvise(heap.first, heap.size, MADV_HUGEPAGE);
#endif
  return heap;
#else
  return {};
#endif
}

// Helper threads of a run: a team of three (fewer where the process may use
// fewer processors) takes its share of every split with the main thread.
// More helpers gain little on an idle machine and lose on a busy one: the
// main thread waits for every helper's piece in hand, and the more helpers,
// the likelier one of them lost its processor in the middle of one. Three
// gains nearly all of what helpers give without that risk.
constexpr int run_helpers = 3;

// The run's heap, then its helper threads, started before the generation so
// that they are ready by the first split, then (with helpers) the heap
// faulted in while they start; stopped when the run ends however it ends.
struct run_helper {
  heap_pages heap = prepare_run_heap(run_heap_bytes(team_threads_for(run_helpers)));
  row_helper* helper = start_row_team(run_helpers, true);  // watching: a run makes one map, split after split
  run_helper() {
    if (heap.first != nullptr && helper != nullptr) fault_in(heap);
  }
  ~run_helper() { stop_row_helper(helper); }
};

// "-" names standard output, written through its name like any other path.
constexpr const char* standard_output_path = "/dev/stdout";

static const char* path_to_write(const run_settings& settings) {
  return settings.output_path == "-" ? standard_output_path : settings.output_path.c_str();
}

// Where the start and end lines go: standard error when the map itself goes
// to standard output, so that its bytes are all a reader gets there.
static FILE* status_stream(const char* path) {
  return same_file(path, standard_output_path) ? stderr : stdout;
}

// Without -o the map goes to the default path, whose folder few machines
// have: when it is missing, the line says so and names -o.
static std::string default_path_advice() {
  std::error_code ignored;
  std::filesystem::path folder = std::filesystem::path(default_map_path).parent_path();
  if (std::filesystem::is_directory(folder, ignored)) return "";
  return " (the folder " + folder.string() + " does not exist; give the map's path with -o FILE)";
}

static int generate_and_write(const run_settings& settings, const char* name) {
  run_helper helper;
  const char* path = path_to_write(settings);
  FILE* status = status_stream(path);
  std::fprintf(status, "Generating to '%s' using seed '%d'\n", settings.output_path.c_str(), settings.seed);
  std::fflush(status);  // seen at once, before the long generation
  world w = generate_world(uint32_t(settings.seed), {.start_regions = settings.start_regions,
                                                     .path = noise_path_chosen(noise_path_request()),
                                                     .helper = helper.helper});
  std::string error;
  // The helpers have nothing left after the encoding: they end while the
  // file is flushed instead of after it.
  if (!write_map_file_and_release(w, path, error, helper.helper)) {
    if (settings.output_path == default_map_path) {
      std::string advice = default_path_advice();
      error += advice.empty() ? std::string(" ") + default_path_hint() : advice;
    }
    std::fprintf(stderr, "%s: cannot write map: %s\n", name, error.c_str());
    return exit_failure;
  }
  std::fputs("Finished\n", status);
  std::fflush(status);
  return exit_success;
}

int run_vxlforge(int argc, char** argv) {
  // The clock is read before the options, whether or not -s follows. The
  // seed is its low 32 bits.
  int32_t clock_seed = static_cast<int32_t>(static_cast<uint32_t>(std::time(nullptr)));
  const char* invoked = argc > 0 ? argv[0] : nullptr;
  const char* name = tool_name(invoked, "vxlforge");
  run_settings settings;
  settings_outcome outcome = read_run_settings(argc, argv, clock_seed, settings);
  if (outcome == settings_usage) {
    print_usage(invoked != nullptr ? invoked : name);
    std::fflush(stdout);
    return exit_success;
  }
  if (outcome != settings_generate) return report_settings_error(outcome, settings, name);
  return generate_and_write(settings, name);
}

}  // namespace vxlforge
