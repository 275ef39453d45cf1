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
#pragma once

#include <system_error>
#include <thread>

namespace vxlforge {

template <class Work>
void in_two_halves(int first, int middle, int last, const Work& work) {
  if (middle <= first || middle >= last) {
    work(first, last);
    return;
  }
  std::thread other;
  try {
    other = std::thread([&work, middle, last] { work(middle, last); });
  } catch (const std::system_error&) {
    work(first, last);  // no thread to be had: the caller does all of it
    return;
  }
  work(first, middle);
  other.join();
}

}  // namespace vxlforge
