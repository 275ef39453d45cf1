// The run sequence of vxlforge: read the clock, scan the command line, print
// the start line, generate the world for the seed (generate_world seeds its
// own random source), write the map and print "Finished".
//
//   run_vxlforge(argc, argv)           the whole run; returns the exit code
//   read_run_settings(argc, argv, ...) command line -> settings or a request
//   parse_seed_text(text)              decimal seed text -> 32-bit seed
//   print_usage(program)               the usage text, with `program` as %s
//
// Options: -s {seed}, -o {filename}, -d (draw the start regions), -h or -?
// (usage). A later -s or -o overrides an earlier one; letters are
// case-sensitive and other letters and words are ignored. `-o -` writes the
// map to standard output (through /dev/stdout); when the map goes to
// standard output, by that or by any name of the same file, the start line
// and "Finished" go to standard error instead, so the map's bytes are all
// that standard output gets.
//
// Exit codes (cli/exit_codes.h): 0 success or usage, 1 input/output failure
// (the map cannot be written, memory runs out), 2 command-line error (-s or
// -o without value).
// Errors are one line on standard error starting with the program's name.
//
// Process-wide state: before generating, the run tunes the process's heap
// for its few large blocks (glibc's mallopt thresholds, the program break
// moved so that the heap can be all huge pages, and the heap faulted in
// ahead, see run.cpp). That is vxlforge's choice for a process that makes
// one map and exits, so it lives here, in the program's own library; the
// installed library (generation and codec) never changes such settings, and
// a program embedding it tunes its heap as it sees fit.
#pragma once

#include <cstdint>
#include <string>

namespace vxlforge {

constexpr const char* default_map_path = "/program files/tessaroon/vxl/vokmap.vxl";

enum settings_outcome {
  settings_generate,        // run with the settings
  settings_usage,           // -h or -? came first: print the usage text
  settings_missing_value,   // -s or -o at the end without its value
  settings_empty_path,      // -o '': an empty word names no file
  settings_out_of_memory,   // the scanner ran out of memory
};

struct run_settings {
  int32_t seed;             // seed for the random source
  std::string output_path;  // map file to write
  bool start_regions;       // -d was given: draw the start regions
  char failed_letter;       // option without its value (settings_missing_value)
};

// Scans argv with the parameter letters "so" and walks the entries in order.
// `clock_seed` is the seed when no -s is given; the walk stops at -h or -?.
// argc and argv are rearranged as scan_options does.
settings_outcome read_run_settings(int& argc, char** argv, int32_t clock_seed, run_settings& settings);

int32_t parse_seed_text(const char* text);
void print_usage(const char* program);
// The words that follow a failure to write the default path (no -o given):
// where that path exists and how to choose another.
const char* default_path_hint();

int run_vxlforge(int argc, char** argv);

}  // namespace vxlforge
