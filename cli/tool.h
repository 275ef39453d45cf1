// What every command-line program of the project shares: its start, its name
// in error lines, the project's version, what it does when resources run out
// and the last check of standard output.
//
//   utf8_arguments(argc, argv)        on Windows, argv as the command line's
//                                     words in UTF-8 (the C runtime's are in
//                                     the ANSI code page); elsewhere nothing
//   start_program(program)            the first call of main: reserves closed
//                                     standard descriptors, has SIGXFSZ
//                                     reported and SIGPIPE ignored; false
//                                     when that fails
//   run_reporting_exhaustion(program, run)
//                                     returns run(), or 1 with one line when
//                                     memory or another resource runs out
//   vxlforge_version                  the project's version, e.g. "2.0.0"
//   tool_name(invoked, fallback)      the last part of argv[0], or fallback
//   print_version(program)            prints "<program> <version>\n" on stdout
//   noise_path_request()              the noise path a user asks for: the value
//                                     of VXLFORGE_NOISE_PATH (scalar, sse2, avx2,
//                                     avx512, neon, simd128), or null; a program reads it
//                                     once and passes noise_path_chosen of it
//                                     (terrain/noise_layer.h) to the library
//   finish_standard_output(program, exit_code)
//                                     flushes and closes standard output and
//                                     returns the program's exit code
//
// Standard descriptors: a program started with descriptor 0, 1 or 2 closed
// would hand that number to the first file it opens, and then its own
// output, or its error messages, would land in that file. start_program
// puts a reservation on each closed one: an O_PATH descriptor of an epoll
// instance, which every read and write refuses with EBADF just as a closed
// descriptor would, and which cannot be opened again through /proc (so
// /dev/stdout leads nowhere either). Output meant for a closed stream is
// therefore still a failed write, reported as below. It then gives the
// signal cleanup (files/signal_cleanup.h) the programs' exit codes for
// signals (cli/exit_codes.h: 128 + the signal's number) and calls
// report_file_size_limit, so that a file size limit ends the program with
// one line and 153, not with the status alone.
// And it ignores SIGPIPE: a reader that closed its end of a pipe is then a
// write that fails with EPIPE, so no program dies of it halfway through its
// work (vxlforge still writes its map); the failure is reported at the end
// as below ("Broken pipe"), or, in vxlseeds, ends the survey quietly.
//
// Running out: run_reporting_exhaustion calls run and catches what escapes
// it when memory runs out (std::bad_alloc) or the system refuses a resource
// (std::system_error: threads, locks). It removes the named temporary files
// of outputs still open (the files at their paths stay as they were), prints
// "<program>: out of memory" or "<program>: out of system resources:
// <reason>" and returns 1, the input/output failure code, where the program
// would otherwise abort with 134. A program that can go on with less (fewer
// threads) catches the failure nearer to it and never gets here.
//
// A program's main ends with `return finish_standard_output(name, code);`.
// When anything written to standard output was lost (a full disk, a closed
// or broken descriptor), it prints one line on standard error,
// "<program>: cannot write standard output: <reason>", and returns 1, the
// input/output failure code, whatever `exit_code` was: the output the user
// asked for did not arrive. Otherwise it returns `exit_code` unchanged. A
// closed standard output that nothing was written to is not a failure.
// Nothing may be written to standard output after the call.
//
// The version comes from the project's CMake version, passed to this
// module's source file alone as a compile definition, so a new version
// rebuilds one file.
#pragma once

#include <functional>

namespace vxlforge {

extern const char vxlforge_version[];

#if defined(_WIN32)
void utf8_arguments(int& argc, char**& argv);
#else
inline void utf8_arguments(int&, char**&) {}
#endif
bool start_program(const char* program);
int run_reporting_exhaustion(const char* program, const std::function<int()>& run);
const char* tool_name(const char* invoked, const char* fallback);
void print_version(const char* program);
const char* noise_path_request();
int finish_standard_output(const char* program, int exit_code);

}  // namespace vxlforge
