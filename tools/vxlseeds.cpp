// vxlseeds: survey many seeds, keep the ones that pass, print their facts and
// on request write a gallery page. This file only parses the command line
// (survey/command.h), sets up Ctrl-C, and calls run_survey (survey/survey.h);
// standard output is checked once the survey is over (cli/tool.h).
//
// Exit codes: 0 success, 1 a file or standard output could not be written,
// 2 command-line error, 128 + n stopped by signal n (130 Ctrl-C, 143
// SIGTERM, 129 SIGHUP), 141 standard output closed by its reader (a pipe
// into head: the survey stops quietly).
#if defined(__linux__)
#include <sched.h>
#endif
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>
#include <thread>

#include "cli/exit_codes.h"
#include "cli/tool.h"
#include "facts/query.h"
#include "files/signal_cleanup.h"
#include "survey/command.h"
#include "survey/merge.h"
#include "survey/survey.h"
#include "terrain/noise_layer.h"

using namespace vxlforge;

static std::atomic<bool> interrupt_requested{false};
static std::atomic<int> interrupt_signal{SIGINT};  // the first signal that stopped the survey

// The first Ctrl-C (or SIGTERM, SIGHUP) asks the survey to stop at the next
// seed boundary, so that every output is finished properly; a second one
// ends the program at once, removing the temporary files of the outputs
// still open (files/signal_cleanup.h), with 128 + the signal's number. A
// signal ignored at the start is left ignored.
static void on_interrupt(int signal_number) {
  if (!interrupt_requested.exchange(true)) {
    interrupt_signal = signal_number;
    interrupt_outputs();  // a worker waiting for a slow reader gives up
    return;
  }
  remove_temporary_files();
  _exit(exit_on_signal(signal_number));
}

#if defined(SIGHUP)
// A signal the survey was started with ignored (nohup, trap '') stays
// ignored: whoever started it asked for the survey to outlive that signal.
static void catch_unless_ignored(int signal_number) {
  struct sigaction current;
  if (sigaction(signal_number, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
      current.sa_handler == SIG_IGN)
    return;
  std::signal(signal_number, on_interrupt);
}
#endif

// One line for each condition that its fact's range decides alone
// (water<5: water is a share), printed even with -q: most likely a mistake.
static void warn_about_ranges(const char* name, const std::vector<where_condition>& conditions) {
  for (const where_condition& c : conditions) {
    std::string warning = where_range_warning(c);
    if (!warning.empty())
      std::fprintf(stderr, "%s: warning: --where %s: %s\n", name, where_condition_text(c).c_str(), warning.c_str());
  }
}

// vxlseeds merge FILE...: no worker threads and no stop at a seed boundary;
// an interrupt ends it at once, removing a half-written --output file.
static int run_merge_command(const char* name, int argc, char** argv) {
  merge_request request;
  std::string error;
  switch (parse_merge_command(argc, argv, request, error)) {
    case command_help: std::fputs(survey_usage, stdout); return exit_success;
    case command_error: std::fprintf(stderr, "%s: %s\n", name, error.c_str()); return exit_usage;
    default: break;
  }
#if defined(SIGPIPE)
  std::signal(SIGPIPE, SIG_IGN);  // a closed pipe shows as EPIPE and ends the merge quietly
#endif
  warn_about_ranges(name, request.conditions);
  return run_merge(request, stdout);
}

// glibc gives each thread that allocates an arena of its own, up to eight a
// processor, each reserving 64 MiB of address space: under an address-space
// limit (ulimit -v) those reservations, not the survey's worlds, use it up,
// and they stay when their threads have ended, so that the calling thread
// may find no room to go on alone when the workers ran out of memory. The
// survey's threads allocate their worlds once and reuse them, so one arena
// shared by all costs them nothing (the same speed at --jobs 15 with four).
constexpr int survey_heap_arenas = 1;

static void bound_heap_arenas() {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, survey_heap_arenas);
#endif
}

// The cores this process may run on (its CPU affinity: a Slurm task's, a
// taskset's, a container's cpuset), else the online ones.
static int usable_cores() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
#endif
  long cores = long(std::thread::hardware_concurrency());  // the online processors
  return cores > 0 ? int(cores) : 1;
}

static int run(const char* name, int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "merge") return run_merge_command(name, argc, argv);
  survey_request request;
  std::string error;
  switch (parse_survey_command(argc, argv, usable_cores(), request, error)) {
    case command_help: std::fputs(survey_usage, stdout); return exit_success;
    case command_version: print_version(name); return exit_success;
    case command_error: std::fprintf(stderr, "%s: %s\n", name, error.c_str()); return exit_usage;
    case command_run: break;
  }
  warn_about_ranges(name, request.conditions);
  bound_heap_arenas();
  request.path = noise_path_chosen(noise_path_request());
#if defined(SIGHUP)
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) catch_unless_ignored(signal_number);
  std::signal(SIGPIPE, SIG_IGN);  // a closed pipe shows as EPIPE and ends the survey quietly
#else
  std::signal(SIGINT, on_interrupt);  // Windows: Ctrl-C; a closed pipe is EPIPE already
#endif
  return run_survey(request, stdout, &interrupt_requested);
}

int main(int argc, char** argv) {
  utf8_arguments(argc, argv);
  static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
                "the signal handler stores into them");
  const char* name = tool_name(argc > 0 ? argv[0] : nullptr, "vxlseeds");
  if (!start_program(name)) return exit_failure;
  int exit_code = run_reporting_exhaustion(name, [&] { return run(name, argc, argv); });
  if (exit_code == exit_interrupted) exit_code = exit_on_signal(interrupt_signal);  // 130, 143 or 129
  if (exit_code == exit_closed_output) return exit_code;  // its reader left: nothing to report
  if (exit_code == exit_failure && std::ferror(stdout)) {
    std::fclose(stdout);  // the survey reported the failed write, with its reason
    return exit_code;
  }
  return finish_standard_output(name, exit_code);
}
