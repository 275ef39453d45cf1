// vxlseeds merge: the shard files of one request (shards/shard_file.h)
// joined into the lines the unsharded survey prints, byte for byte.
//
//   run_merge(request, out)   prints to `out` (or request.output); returns the exit code
//
// Checks first, before a line is printed: every file is a shard file with
// its end line (a file without one was cut short: a node that died while
// copying it, a full disk), all come from the same request, version and
// number of shards N, no shard is there twice and none is missing (with
// --as-shard some may be: a part holds some shards of the request). The
// first fault found is one line on standard error, "vxlseeds: merge:
// <file>: <what>", and the exit code is 2. The missing shards are listed as
// Slurm's --array takes them ("3,17,20-23"), so that exactly those can be
// run again.
//
// Files at once: the soft RLIMIT_NOFILE is raised towards the hard one as
// far as the files need; when even that is too few (less 16 kept for the
// rest, and at most 1,024 files at once), groups of files are merged first
// into scratch files beside --output (in $TMPDIR, else /tmp, for standard
// output; files/scratch_file.h), as many passes as needed, each a part of
// the same form as --as-shard writes; the bytes come out the same. The
// scratch files are removed before merge ends, by a signal too.
//
// --as-shard (with --output PART) writes the merged files as one shard
// file instead of lines: its first line holds every shard of its files
// ("shard=0-249/1000"), its records theirs in order (cut at --top N), its
// end line the sums of their counts. Merge takes it like any shard file,
// so that a merge of thousands of shards can be a tree of jobs; a missing
// shard is still named by its own number. merge --where cannot be given
// with it (a part holds every seed its shards kept).
//
// Each file is read through one buffer (64 KiB; a first line may take up
// to 1 MiB), and refused, with exit code 2, as soon as it is not what a
// shard file of the request is: a line longer than any record, a first
// line that is not a shard's, a second first line, data after the end
// line, a record's position outside the request's seeds or outside the
// file's own shards (a record copied from another shard), a position seen
// twice, a first line whose seeds= is not what its shards of the request
// hold, and end-line counts that disagree with the records or the request
// (every seed of a shard surveyed, every passing seed recorded, the first N
// with --top N, unless --top without --sort stopped the shard at its N-th).
//
// Then the files (those of the last pass) are read side by side: each holds its seeds in the
// order of the request (--sort's order, or survey order), so a heap of the
// N files' next records gives the lines of the whole request in order,
// ties broken by the seeds' positions in the whole sequence, as the
// unsharded survey breaks them. --top N stops after N records (merge
// --where then narrows those N). Memory is a read buffer per file open at
// once (at most 1,024 of 64 KiB), whatever the files hold.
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
// "vxlseeds: merged N shards: S seeds surveyed, P passed, L printed", the
// counts the unsharded survey prints: with --top without --sort that
// survey stopped at the N-th passing seed, so S is the position of the
// last record taken plus one and P is N; otherwise they are the sums of
// the files' end lines. A file read through a pipe and left before its end
// line (--top) leaves them unknown: then only L is printed.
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
  bool as_shard = false;                    // --as-shard: request.output is one shard file of the parts
};

int run_merge(const merge_request& request, std::FILE* out);

}  // namespace vxlforge
