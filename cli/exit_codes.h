// The exit codes of the three programs, in one place. Each program's manual
// page lists the ones it uses; the meanings are the same in all three.
//
//   exit_success         0    done (vxlview diff: the maps are identical)
//   exit_failure         1    input/output failure: a file or standard output
//                             could not be read or written, a bad map, or
//                             memory ran out
//   exit_usage           2    command-line error
//   exit_maps_differ     3    vxlview diff: the maps differ
//   exit_on_signal(n)    128 + n   ended by signal n, as a shell reports it
//                             (130 SIGINT, 143 SIGTERM, 129 SIGHUP, 153 SIGXFSZ)
//   exit_interrupted     130  exit_on_signal(SIGINT): stopped by Ctrl-C
//   exit_closed_output   141  exit_on_signal(SIGPIPE): vxlseeds' standard
//                             output was closed by its reader. Only
//                             vxlseeds returns it (the survey stops
//                             quietly); no program dies of SIGPIPE, which
//                             every one ignores, and for vxlforge and
//                             vxlview a closed pipe is an output failure
//                             like any other: exit_failure with one line
//
// Header only, and the top of the layers: any module above files/ may
// include it. files/ includes nothing of cli/: start_program hands its
// signal handlers exit_signal_base (files/signal_cleanup.h).
#pragma once

#include <csignal>

namespace vxlforge {

constexpr int exit_success = 0;
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;
constexpr int exit_maps_differ = 3;

constexpr int exit_signal_base = 128;

inline constexpr int exit_on_signal(int signal_number) { return exit_signal_base + signal_number; }

constexpr int exit_interrupted = exit_on_signal(SIGINT);
#if defined(SIGPIPE)
constexpr int exit_closed_output = exit_on_signal(SIGPIPE);
#else
constexpr int exit_closed_output = exit_signal_base + 13;  // Windows has no SIGPIPE: its POSIX number
#endif

}  // namespace vxlforge
