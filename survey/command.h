// The vxlseeds command line, turned into a survey_request.
//
//   parse_survey_command(argc, argv, default_jobs, request, error)
//   survey_usage            the text of vxlseeds --help
//   request_words(request)  the canonical words of what decides the lines
//   request_selection(request)  its seeds and --where conditions alone, each
//                           condition shell-quoted: what the gallery's command starts with
//   parse_merge_command(argc, argv, request, error)
//                           "vxlseeds merge FILE... [--where EXPR] [--output FILE] [--as-shard] [-q]"
//
// request_words: the seeds as "A" or "A-B", then --where conditions as given
// (values in %.17g, so they read back exactly), --fields, --count, --sort,
// --top, the format flag and --allow-repeats, each only when set; not the options that change no line (--jobs,
// -q, --progress, --gallery, --shard, --output, --memory). Parsed again they give the same
// request: the shard file (shards/shard_file.h) records it and merge reads
// it back.
//
// Words: SEEDS (single seeds and ranges, survey/seed_list.h; a word that
// starts with '-' and a digit is a seed, "-5--1"), and the options below,
// each value either the next word or after '=' ("--top 5", "--top=5"). "--"
// ends the options: every later word is a seed.
//
//   --where EXPR   keep seeds whose facts pass EXPR (repeatable, all must hold)
//   --sort KEY     order by a fact, "-KEY" for descending
//   --top N        the first N (after sorting), N >= 1
//   --memory SIZE  --sort without --top: memory before sorted runs go to disk
//                  (bytes, or K, M, G, T: binary units; at least 1M)
//   --json, --csv  JSON Lines or CSV instead of the text table
//   --gallery DIR  write DIR/index.html and the cards' pictures
//   --maps         also the .vxl map of every card (needs --gallery)
//   --start-regions  maps and pictures with the start regions (needs --gallery)
//   --jobs N       worker threads, 1..1024 (default: the cores it may run on)
//   --seeds-from FILE  seeds and ranges one a line (survey/seed_list.h:
//                  parse_seed_line), "-" for standard input; read at once, in
//                  place among the seed words
//   --shard K/N    every N-th seed from the K-th
//   --output FILE  a shard file for vxlseeds merge instead of printing
//   --allow-repeats  more than 2^32 seeds (refused without it: they repeat)
//   --progress N   a progress log line every N seconds without a terminal (0..86400)
//   -q, --quiet    no progress line
//   -h, --help     usage
//   --version      the program's version (printed by the caller)
//
// More than 2^32 seeds (seed_space) repeat, modulo 2^32: without
// --allow-repeats such a request is an error.
//
// Merge: --as-shard needs --output and takes no --where (survey/merge.h).
//
// Errors are one line for standard error without the program's name:
// "<what>: <option or word>: <reason>". The request's title is "vxlseeds"
// and the words as given, each shell-quoted where a shell would read it
// otherwise, for the gallery page: pasted into a shell it reruns the request.
#pragma once

#include <string>

#include "survey/merge.h"
#include "survey/survey.h"

namespace vxlforge {

enum command_outcome { command_run, command_help, command_version, command_error };

extern const char survey_usage[];

command_outcome parse_survey_command(int argc, char** argv, int default_jobs, survey_request& request,
                                     std::string& error);
std::string request_words(const survey_request& request);
std::string request_selection(const survey_request& request);
command_outcome parse_merge_command(int argc, char** argv, merge_request& request, std::string& error);

}  // namespace vxlforge
