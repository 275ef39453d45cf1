// vxlseeds merge: the shard files of one request (shards/shard_file.h)
// joined into the lines the unsharded survey prints, byte for byte.
//
//   run_merge(request, out)   prints to `out` (or request.output); returns the exit code
//
// Checks first, before a line is printed: every file is a shard file with
// its end line (a file without one was cut short: a node that died while
// copying it, a full disk), all come from the same request, version and
// number of shards N, no shard is there twice and none is missing. The
// first fault found is one line on standard error, "vxlseeds: merge:
// <file>: <what>", and the exit code is 2. The missing shards are listed as
// Slurm's --array takes them ("3,17,20-23"), so that exactly those can be
// run again.
//
// Then every file is read once, side by side: each holds its seeds in the
// order of the request (--sort's order, or survey order), so a heap of the
// N files' next records gives the lines of the whole request in order,
// ties broken by the seeds' positions in the whole sequence, as the
// unsharded survey breaks them. --top N stops after N lines. Memory is one
// line and a read buffer (32 KiB) per file, whatever the files hold.
// Records are passed through as the shard printed them; only the sort
// key's exact value, and every fact's when request.conditions are given,
// are read from each. A record out of order, or fewer records than the end
// line counts, stops the merge with exit code 2 (lines before it are
// already printed; with --output nothing is written).
//
// request.conditions (merge --where) narrow the lines: a seed is printed
// when it passes them too. With --top in the shards' request they narrow
// the top N; they cannot bring back seeds the shards left out.
//
// The summary, unless request.quiet, goes to standard error:
// "vxlseeds: merged N shards: S seeds surveyed, P passed, L printed".
//
// --output may not name one of the files (under any name: a link, a hard
// link); that is refused with exit code 2.
//
// Exit codes: 0 merged, 1 a file could not be read or the output written,
// 2 the files do not make one whole request (or a record is broken), 141
// standard output was closed by its reader.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "facts/query.h"

namespace vxlforge {

struct merge_request {
  std::vector<std::string> files;           // the shard files, in any order
  std::vector<where_condition> conditions;  // --where: narrows the merged lines
  std::string output;                       // --output FILE (written safely); empty: `out`
  bool quiet = false;                       // -q: no summary line
};

int run_merge(const merge_request& request, std::FILE* out);

}  // namespace vxlforge
