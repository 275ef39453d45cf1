// Internal to the thread team (threads/row_team.h): the hand-over of one
// piece of work to one helper, which in_row_chunks and offer_optional are
// built on, and a split in two halves built on it, for the team's own file
// and the tests.
//
//   in_two_halves(helper, first, middle, last, work)
//        work(middle, last) offered to the (first) helper and work(first,
//        middle) on the caller's thread, then waits for both. A second half
//        that the helper has not begun by the time the caller's half is done
//        is taken back and done by the caller, so a helper that waits for a
//        core (a loaded machine, a helper still starting) costs the caller
//        only the hand-over. With no helper, a helper still busy with
//        optional work, or a half empty: work(first, last) on the caller
//        alone.
#pragma once

#include "threads/row_team.h"

namespace vxlforge {

// The hand-over under in_two_halves: offers the half (false when the helper
// is still busy with optional work), or takes it back and reports whether
// it did (then the caller runs it).
bool offer_half(row_helper& h, void (*run)(const void*, int, int), const void* work, int first, int last);
bool take_back_or_wait(row_helper& h);
void rethrow_half_failure(row_helper& h);  // what the helper's half threw, if it did

template <class Work>
void in_two_halves(row_helper* helper, int first, int middle, int last, const Work& work) {
  if (helper == nullptr || middle <= first || middle >= last) {
    work(first, last);
    return;
  }
  auto run = [](const void* w, int a, int b) { (*static_cast<const Work*>(w))(a, b); };
  if (!offer_half(*helper, run, &work, middle, last)) {
    work(first, last);
    return;
  }
  try {
    work(first, middle);
  } catch (...) {
    take_back_or_wait(*helper);  // the helper lets go of `work` before it goes
    throw;
  }
  if (take_back_or_wait(*helper)) work(middle, last);
  rethrow_half_failure(*helper);
}

}  // namespace vxlforge
