// A whole survey: generate every seed of a list in parallel, keep those that
// pass, print their facts in order and, on request, write the gallery.
//
//   run_survey(request, out, interrupt)   the survey; returns the exit code
//
// Stages: the request needs terrain when a printed field, a condition or
// the sort key is a terrain fact (facts/facts.h) or a gallery is made; else
// it needs placement only. The work follows the stage each seed is in, not
// the kind of request: the seeds go to the worker threads in blocks of up to
// 2048 (at least 8 blocks a job when the survey is small; with terrain, of
// about 4 / p seeds, p the share of a sample of up to 4096 seeds spread over
// the list that passes the placement conditions, so that a block hands about
// one batch on and its lines come soon), and a worker runs
// the placement stage for its whole block (generate/placement_stage.h, in
// SIMD lanes) and tests the placement conditions. When terrain is needed,
// only the seeds that pass them are handed on, in batches of up to 4
// (survey/runner.h), to whichever worker is free, which builds each seed's
// layout (generate/generate.h: generate_layout), adds the terrain facts and
// tests the rest. A block none of whose seeds pass therefore costs one
// hand-off, as in a placement-only survey. A seed's facts are the same
// whichever stage made them. Each worker owns one
// world and the terrain builder's scratch and generates into them again and
// again, so memory is one world per job plus a window of block results (the
// passing seeds' facts only), however many seeds there are. A seed that gets
// a gallery card is then generated whole into the same world for its
// pictures and map. Lines go to `out` in survey order, each whole and
// flushed as soon as every block before it is done; the same request prints
// the same bytes for any number of jobs.
//
// Progress: unless quiet, survey/progress.h's line on a terminal, or a log
// line every --progress N seconds elsewhere. A survey whose estimate
// (estimate_survey_seconds) exceeds ten minutes first says so on standard
// error: "vxlseeds: estimated 2h05m for 50000000 seeds (0.0 % of them to the
// terrain stage) on 15 jobs"; "at most" with --top and no --sort.
//
// --count prints only the number of passing seeds. Unless quiet or failed
// (then the failure is the one line), the survey ends with one line on
// standard error: "vxlseeds: N seeds surveyed, M
// passed" (", K printed" when --top printed fewer, and "(placement stage
// only)" when no terrain was built).
//
// --sort prints nothing until the survey is done, because the order needs
// every passing seed. With --top N it keeps at most 2N seeds' facts. Without
// --top (and without a gallery) it keeps each passing seed's line and sort
// key (every fact's exact value with --output) in at most request.memory
// bytes, and beyond that writes sorted runs beside --output (in $TMPDIR,
// else /tmp, for standard output) and merges them at the end
// (survey/sort_runs.h): the same bytes as a sort in memory; the runs are
// removed on every way out. With a gallery it keeps every passing seed's
// facts (about 320 bytes each). --top without --sort stops the survey at
// the N-th passing seed.
//
// Gallery: without --sort and --top, each passing seed's pictures (and
// map) are written by the worker that surveyed it, straight from its world,
// and its card is added to the page in order. With --sort or --top the
// chosen seeds are only known at the end: they are generated again, in the
// same way, after the survey.
//
// Interrupt (Ctrl-C, through `interrupt`): the survey stops at the next
// block boundary; what was printed stays whole, sorted results found so far
// are printed, a note goes to standard error and the exit code is 130. The
// gallery page shows every printed seed and says it is partial: with --sort
// or --top the printed seeds' cards are still made then, without
// `interrupt` (a second signal ends the program, vxlseeds.cpp); stopped
// while those cards are made, the rest get cards without pictures.
//
// Standard output closed by its reader (a pipe into head) stops the survey
// the same way, without a note; the gallery page is partial too.
//
// Output file (--output FILE): the lines go into a shard file
// (shards/shard_file.h) instead of `out`, with the request's words and the
// counts around them, for `vxlseeds merge`. The file is opened before the
// first seed, so a path that cannot be written fails at once, and it takes
// its name only when the survey finished: a failed or interrupted survey
// leaves whatever stood at the path.
//
// Running out: memory (std::bad_alloc) or another system resource
// (std::system_error) running out in any thread stops the survey with one
// line, "vxlseeds: out of memory", and exit code 1; the gallery page and the
// output file being written are dropped, so what stood before stays. Threads
// that cannot be started only make the survey use fewer (survey/runner.h).
//
// Exit codes: 0 done, 1 a file could not be written or memory ran out (one
// line on standard error naming it), 130 interrupted, 141 standard output
// was closed (a pipe reader quit; nothing is reported).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "facts/query.h"
#include "terrain/noise_layer.h"
#include "report/report.h"
#include "survey/seed_list.h"
#include "survey/sort_runs.h"

namespace vxlforge {

// How a survey's work was split, for tests and benchmarks that hold the
// plan to the stages (survey_request.tally).
struct survey_tally {
  uint64_t handoffs = 0;        // pieces of work handed to a thread: blocks and terrain batches
  uint64_t batches = 0;         // of them, terrain batches
  uint64_t terrain_builds = 0;  // seed layouts built (terrain stage), gallery cards not counted
};

struct survey_request {
  seed_list seeds;                          // what to survey
  std::vector<where_condition> conditions;  // --where, all must hold
  sort_order order;                         // --sort
  uint64_t top = 0;                         // --top N; 0: no cut
  report_format format = format_text;       // --json, --csv
  std::vector<const report_field*> fields;  // --fields, in order; empty: the format's default
  bool count = false;                       // --count: print only how many seeds passed
  std::string gallery;                      // --gallery DIR; empty: none
  bool maps = false;                        // --maps: .vxl files in the gallery
  bool pages = false;                       // --pages: a 3-D page per card (seed-N-3d.html)
  bool start_regions = false;               // --start-regions: maps and pictures as vxlforge -d
  noise_path path = noise_path_best();      // the terrain's SIMD path (same facts and maps on each)
  int jobs = 1;                             // --jobs N
  bool quiet = false;                       // -q: no progress line, estimate or summary
  int progress_seconds = 60;                // --progress N: a log line every N s without a terminal; 0: none
  std::string title;                        // the gallery page's title (the command line)
  std::string output;                       // --output FILE: a shard file instead of printing
  std::string words;                        // the request's canonical words (survey/command.h)
  bool allow_repeats = false;               // --allow-repeats: more than seed_space seeds
  survey_tally* tally = nullptr;            // filled at the end when not null
  uint64_t memory = default_sort_memory;    // --memory: bytes --sort without --top keeps before it writes runs
};

constexpr uint64_t seed_space = uint64_t(1) << 32;  // distinct seeds; more would repeat

int run_survey(const survey_request& request, std::FILE* out, const std::atomic<bool>* interrupt);

// The survey's expected wall time in seconds, from rough per-seed costs of
// each stage on one core and the share of seeds that pass the placement
// conditions in a sample of up to 4096 seeds spread over the list (run
// through the placement stage here, a few milliseconds), over the jobs
// that the cores can run at once. Gallery cards count at their cost too.
// With --top and no --sort the survey may stop far sooner.
double estimate_survey_seconds(const survey_request& request);

// Whether the request's seeds are generated as far as the terrain: a printed
// field (without --count), a --where condition or the --sort key is a
// terrain fact, or there is a gallery. Otherwise only the placement stage
// runs, and the terrain facts of its seeds are not worked out.
bool request_needs_terrain(const survey_request& request, const report_layout& layout);

}  // namespace vxlforge
