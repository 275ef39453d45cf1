// Work split between two threads: the terrain fills and passes and the map
// encoder run the two halves of their rows at the same time.
//
//   in_two_halves(first, middle, last, work)
//        work(middle, last) on a new thread and work(first, middle) on the
//        caller's, then waits for both; work(first, last) on the caller's
//        alone when a half is empty or no thread can be made
//
// The halves must write disjoint data and read only what neither writes, so
// the result is the same bytes whichever runs first. The number of
// processors is not asked (that reads a file each time); on a machine with
// one, the two halves simply take turns. The thread lives only
// for the call: nothing is shared between calls or between two callers, so
// any number of generations can split their work at the same time.
//
// An exception from either half (std::bad_alloc when memory runs out) waits
// for the other half and is then rethrown in the caller's thread, so that it
// can be reported there instead of ending the program.
#pragma once

#include <exception>
#include <system_error>
#include <thread>

namespace vxlforge {

template <class Work>
void in_two_halves(int first, int middle, int last, const Work& work) {
  if (middle <= first || middle >= last) {
    work(first, last);
    return;
  }
  std::exception_ptr other_failure;
  std::thread other;
  try {
    other = std::thread([&work, &other_failure, middle, last] {
      try {
        work(middle, last);
      } catch (...) {
        other_failure = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    work(first, last);  // no thread to be had: the caller does all of it
    return;
  }
  std::exception_ptr own_failure;
  try {
    work(first, middle);
  } catch (...) {
    own_failure = std::current_exception();
  }
  other.join();
  if (own_failure) std::rethrow_exception(own_failure);
  if (other_failure) std::rethrow_exception(other_failure);
}

}  // namespace vxlforge
