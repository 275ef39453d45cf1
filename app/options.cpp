/*
 * Scans the words with a read index r and a write index w, compacting kept words to the front
 * while scan_group turns option words into heap entries. An entry belongs to add_entry until
 * append_pointer succeeds, then to the list. Faults found during the scan end in fail, which
 * releases the list.
 */
#include "app/options.h"

#include <cstdlib>
#include <cstring>

#include "app/grow_array.h"

namespace vxlforge {

// Appends one pointer to the list; false when the list could not grow.
static bool append_pointer(option_list& list, char* value) {
  int32_t before = grow_array_length(list);
  grow_array_add_length(list, 1);
  // An unchanged length is the only sign that growing failed; the value then still belongs to the
  // caller.
  if (grow_array_length(list) != before + 1) return false;
  list[before] = value;
  return true;
}

// Makes the entry text: the letter, then the parameter (may be null).
static char* make_entry(char letter, const char* parameter, entry_allocator allocate) {
  size_t parameter_length = parameter != nullptr ? std::strlen(parameter) : 0;
  // Two extra bytes hold the letter and the terminator: 's' with "5" takes 3.
  char* entry = static_cast<char*>(allocate(parameter_length + 2));
  if (entry == nullptr) return nullptr;
  entry[0] = letter;
  if (parameter_length != 0) std::memcpy(entry + 1, parameter, parameter_length);
  entry[parameter_length + 1] = '\0';
  return entry;
}

static bool add_entry(option_list& list, char letter, const char* parameter, entry_allocator allocate) {
  char* entry = make_entry(letter, parameter, allocate);
  if (entry != nullptr && append_pointer(list, entry)) return true;
  std::free(entry);
  return false;
}

static option_list fail(option_list& list, int& argc, scan_failure* failure, scan_fault fault, char letter) {
  free_option_list(list);
  argc = 0;
  if (failure != nullptr) *failure = {fault, letter};
  return nullptr;
}

// Reads the group of option letters in argv[r]; advances r past a parameter
// taken from the next word. Returns scan_ok or the fault that stops scanning.
static scan_fault scan_group(option_list& list, int argc, char** argv, int& r,
                             const char* parameter_letters, entry_allocator allocate, char& letter) {
  for (const char* p = argv[r] + 1; *p != '\0'; ++p) {
    // Set before anything can fail, so that the caller can report the letter.
    letter = *p;
    if (std::strchr(parameter_letters, letter) == nullptr) {
      if (!add_entry(list, letter, nullptr, allocate)) return scan_out_of_memory;
      continue;
    }
    const char* parameter = p + 1;
    if (*parameter == '\0') {
      if (r + 1 >= argc) return scan_missing_parameter;
      // Leaves r on the parameter word, so the caller's ++r steps over it and it is never examined
      // as an option.
      parameter = argv[++r];
    }
    return add_entry(list, letter, parameter, allocate) ? scan_ok : scan_out_of_memory;
  }
  return scan_ok;
}

option_list scan_options(int& argc, char** argv, const char* parameter_letters, scan_failure* failure,
                         entry_allocator allocate) {
  option_list list = nullptr;
  int w = 1;
  int r = 1;
  for (; r < argc; ++r) {
    const char* word = argv[r];
    if (word[0] != '-') {
      // w never passes r, so no unread word is overwritten.
      argv[w++] = argv[r];
    } else if (word[1] == '\0') {
      for (++r; r < argc; ++r) argv[w++] = argv[r];
    } else {
      char letter = 0;
      scan_fault fault = scan_group(list, argc, argv, r, parameter_letters, allocate, letter);
      if (fault != scan_ok) return fail(list, argc, failure, fault, letter);
    }
  }
  // Appended even when there are no options, so a null result always means failure.
  if (!append_pointer(list, nullptr)) return fail(list, argc, failure, scan_out_of_memory, 0);
  // With argc 0, w is still 1; the smaller value keeps argc at 0.
  argc = w < argc ? w : argc;
  if (failure != nullptr) *failure = {scan_ok, 0};
  return list;
}

void free_option_list(option_list& list) {
  int32_t length = grow_array_length(list);
  // The closing null is counted too, and free ignores it.
  for (int32_t i = 0; i < length; ++i) std::free(list[i]);
  grow_array_free(list);
}

}  // namespace vxlforge
