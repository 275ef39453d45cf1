// The progress line on standard error: seeds done, seeds per second and the
// time left, redrawn in place while a survey runs on a terminal.
//
//   progress_text(done, total, seconds)   "1200/65536 seeds  48.2 seeds/s  22m14s left"
//   start_progress(p, total, enabled)      begin timing; draw nothing when not enabled
//   update_progress(p, done)               redraw, at most 5 times a second
//   clear_progress(p)                      erase the line (before printing a result line,
//                                          and at the end)
//
// The caller enables it only when standard error is a terminal and -q was
// not given, so logs and pipes never see it. The line is drawn with a
// carriage return and erased with "\r\033[K", so result lines printed to the
// same terminal stay whole.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vxlforge {

struct progress_line {
  bool enabled = false;                           // draw at all
  bool shown = false;                             // a line is on the screen now
  uint64_t total = 0;                             // seeds in the survey
  std::chrono::steady_clock::time_point start{};  // when the survey began
  std::chrono::steady_clock::time_point drawn{};  // when the line was last drawn
};

std::string progress_text(uint64_t done, uint64_t total, double seconds);
void start_progress(progress_line& p, uint64_t total, bool enabled);
void update_progress(progress_line& p, uint64_t done);
void clear_progress(progress_line& p);

}  // namespace vxlforge
