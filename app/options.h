// Option scanner: turns the argument vector into a list of option entries.
//
//   scan_options(argc, argv, letters)  list of entries, or null on failure
//   free_option_list(list)             release the entries and the list
//
// Each word after argv[0] that starts with '-' is a group of option letters
// ("-ds5" holds d and s). A letter found in `parameter_letters` takes the
// rest of its word as its parameter, or, when the rest is empty, the whole
// next word whatever it begins with ("-s 5", "-o -d"). A lone "-" ends the
// options: it is dropped and the later words are kept unexamined. Every
// other word is a non-option word.
//
// The result is an option_list: a grow_array of heap texts in command-line
// order followed by one null pointer, which counts in the array's length
// (n entries give length n + 1). Each entry is the letter followed by its
// parameter ("s5"), or the letter alone. The list owns the entries.
//
// The vector is rearranged: word 0 and the non-option words (with the words
// after a lone "-") move to the front in their order, and argc becomes their
// number. Positions from the new argc on keep whatever they held.
//
// On failure null is returned, argc is set to 0 and nothing is left
// allocated; `failure`, when given, tells why:
//   scan_missing_parameter  a parameter letter ends the command line ("-s")
//   scan_out_of_memory      an entry or the list could not be allocated
#pragma once

#include <cstddef>
#include <cstdlib>

namespace vxlforge {

using option_list = char**;

enum scan_fault {
  scan_ok,
  scan_missing_parameter,
  scan_out_of_memory,
};

struct scan_failure {
  scan_fault fault;  // why scanning stopped; scan_ok on success
  char letter;       // the option letter involved, 0 when none
};

// `allocate` makes the entry texts (malloc unless a test passes one that
// fails, to see how the scanner behaves when memory runs out); the texts are
// released with free.
using entry_allocator = void* (*)(size_t size);

option_list scan_options(int& argc, char** argv, const char* parameter_letters,
                         scan_failure* failure = nullptr, entry_allocator allocate = std::malloc);
void free_option_list(option_list& list);

}  // namespace vxlforge
