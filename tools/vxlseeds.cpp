// vxlseeds: survey many seeds, keep the ones that pass, print their facts and
// on request write a gallery page. This file only parses the command line
// (survey/command.h), sets up Ctrl-C, and calls run_survey (survey/survey.h);
// standard output is checked once the survey is over (cli/tool.h).
//
// Exit codes: 0 success, 1 a file or standard output could not be written,
// 2 command-line error, 128 + n stopped by signal n (130 Ctrl-C, 143
// SIGTERM, 129 SIGHUP), 141 standard output closed by its reader (a pipe
// into head: the survey stops quietly).
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>

#include "cli/exit_codes.h"
#include "cli/tool.h"
#include "files/signal_cleanup.h"
#include "survey/command.h"
#include "survey/merge.h"
#include "survey/survey.h"

using namespace vxlforge;

static std::atomic<bool> interrupt_requested{false};
static std::atomic<int> interrupt_signal{SIGINT};  // the first signal that stopped the survey

// The first Ctrl-C (or SIGTERM, SIGHUP) asks the survey to stop at the next
// seed boundary, so that every output is finished properly; a second one
// ends the program at once, removing the temporary files of the outputs
// still open (files/signal_cleanup.h), with 128 + the signal's number.
static void on_interrupt(int signal_number) {
  if (!interrupt_requested.exchange(true)) {
    interrupt_signal = signal_number;
    interrupt_outputs();  // a worker waiting for a slow reader gives up
    return;
  }
  remove_temporary_files();
  _exit(exit_on_signal(signal_number));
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
  std::signal(SIGPIPE, SIG_IGN);  // a closed pipe shows as EPIPE and ends the merge quietly
  return run_merge(request, stdout);
}

// The cores this process may run on (its CPU affinity: a Slurm task's, a
// taskset's, a container's cpuset), else the online ones.
static int usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  long cores = sysconf(_SC_NPROCESSORS_ONLN);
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
  request.path = noise_path_from_environment();
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal_number, on_interrupt);
  std::signal(SIGPIPE, SIG_IGN);  // a closed pipe shows as EPIPE and ends the survey quietly
  return run_survey(request, stdout, &interrupt_requested);
}

int main(int argc, char** argv) {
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
