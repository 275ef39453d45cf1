// What every command-line program of the project shares: its name in error
// lines, the project's version and the last check of standard output.
//
//   vxlforge_version                  the project's version, e.g. "1.1.0"
//   tool_name(invoked, fallback)      the last part of argv[0], or fallback
//   print_version(program)            prints "<program> <version>\n" on stdout
//   noise_path_from_environment()     the noise path VXLFORGE_NOISE_PATH names
//                                     (scalar, sse2, avx2, avx512, neon) when this machine
//                                     runs it, else the best it has; a program
//                                     reads it once and passes it to the library
//   finish_standard_output(program, exit_code)
//                                     flushes and closes standard output and
//                                     returns the program's exit code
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

#include "terrain/noise_layer.h"

namespace vxlforge {

extern const char vxlforge_version[];

const char* tool_name(const char* invoked, const char* fallback);
void print_version(const char* program);
noise_path noise_path_from_environment();
int finish_standard_output(const char* program, int exit_code);

}  // namespace vxlforge
