// The progress line on standard error: seeds done, seeds per second and the
// time left, redrawn in place while a survey runs on a terminal, or written
// as a line of its own every few seconds into a log.
//
//   progress_text(done, total, seconds)   "1200/65536 seeds  48.2 seeds/s  22m14s left"
//   duration_text(seconds)                "12s", "22m14s", "3h05m", "52d07h"
//   start_progress(p, total, enabled)      begin timing; draw nothing when not enabled
//   update_progress(p, done)               redraw, at most 5 times a second (a log
//                                          line: every p.log_every seconds)
//   clear_progress(p)                      erase the line (before printing a result line,
//                                          and at the end)
//
// The caller enables it unless -q was given. On a terminal (p.terminal) the
// line is drawn with a carriage return and erased with "\r\033[K", so result
// lines printed to the same terminal stay whole. Elsewhere (a batch job's
// log, a pipe) there is nothing to erase: every p.log_every seconds (60 by
// default, --progress N; 0 writes none) one whole line
// "vxlseeds: 1.20M/50.0M seeds 2.4%  1.21M seeds/s  40s left" is written.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vxlforge {

struct progress_line {
  bool enabled = false;                           // draw at all
  bool terminal = true;                           // redraw in place; else whole log lines
  double log_every = 60;                          // seconds between log lines; 0: none
  bool shown = false;                             // a line is on the screen now
  uint64_t total = 0;                             // seeds in the survey
  std::chrono::steady_clock::time_point start{};  // when the survey began
  std::chrono::steady_clock::time_point drawn{};  // when the line was last drawn
};

std::string progress_text(uint64_t done, uint64_t total, double seconds);
std::string duration_text(double seconds);
void start_progress(progress_line& p, uint64_t total, bool enabled);
void update_progress(progress_line& p, uint64_t done);
void clear_progress(progress_line& p);

}  // namespace vxlforge
