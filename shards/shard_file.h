// Shard files: what `vxlseeds SEEDS ... --output FILE` writes instead of
// printing, so that `vxlseeds merge` (survey/merge.h) can join the shards of
// one request into the very lines the unsharded survey prints.
//
//   open_shard_file(file, path, header)   start writing FILE (safely: complete or absent)
//   add_shard_record(file, position, facts, line)
//                                         one kept seed: its place, its facts, its printed line
//   shard_record_text(position, facts, line)
//                                         that record's text, without its '\n'
//   finish_shard_file(file, end, ok)      the end line, then the file takes its name (ok)
//                                         or is dropped, leaving what stood there
//   shard_header_line(header), parse_shard_header(line, header, error)
//   shard_end_line(end), parse_shard_end(line, end)
//   parse_shard_record(line, record)      a record line cut into its three parts
//   shard_parts_text(parts), parse_shard_parts(text, parts)
//                                         "0-3,5": the shards a part file holds
//   shards_in(parts, index)               whether shard `index` is one of them
//   begin_shard_file(file, fd, header)    the same format into an open descriptor
//   add_shard_line(file, line)            a record line passed through as read
//   open_shard_reader(reader, fd), read_shard_line(reader, limit, line)
//                                         lines within a fixed buffer
//   record_value(values, key_index, value)
//                                         one fact's exact value out of a record
//   record_values(values, out)            all of them, out[k] for fact_keys[k]
//
// The file is text, one '\n' after each line:
//
//   vxlseeds-shard 1 version=2.0.0 shard=3/8 seeds=128 request=1-1024 --where towers=7 --json
//   403\t403 7 518 ... 0.80553499999999995\t{"seed":403,"towers":7,...}
//   ...
//   end surveyed=128 passed=12 records=10
//
// The first line says what made the file: the format (1), the program's
// version, the shard K/N (a merged part, `vxlseeds merge --as-shard`,
// holds several: "shard=0-3,5/8", in --array's form, ascending), the seeds in this shard, and the request: the
// canonical words of everything that decides the lines (seeds, --where,
// --fields, --sort, --top, the format; survey/command.h), the same text for
// the same request however its options were written. Each record is one
// kept seed, in the order the survey prints them: its position in the whole
// request's seed sequence (the unsharded survey's order, which breaks ties
// of --sort), every fact of fact_keys as an exact decimal (%.17g, "nan"
// when it has none), and the line exactly as the survey prints it. The end
// line, last, carries the counts: seeds surveyed (fewer than seeds when
// --top without --sort stopped early), seeds that passed --where, and the
// records above it. A file without it was cut short.
//
// Reading: a shard_reader reads through one buffer of at most `limit`
// bytes a line (shard_record_limit for records, far above the longest a
// record can be; shard_header_limit for the first line, whose request
// grows with the seed words), so a file that is not a shard (/dev/zero, a
// stream without newlines) costs no more memory than a shard. The writer
// refuses a first line longer than shard_header_limit.
//
// Writing goes through safe_output (files/safe_output.h): the file appears
// under its name only when finished with ok, so a shard that failed or was
// interrupted leaves nothing, and a shard run twice at once leaves one
// complete file, the later one. Records are buffered (64 KiB) between writes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "files/safe_output.h"
#include "facts/facts.h"

namespace vxlforge {

constexpr int shard_format = 1;               // the format number on the first line
extern const char shard_magic[];              // "vxlseeds-shard"

constexpr size_t shard_record_limit = 64 * 1024;     // bytes a record line may have
constexpr size_t shard_header_limit = 1024 * 1024;   // bytes the first line may have

struct shard_range {
  uint64_t first;  // the first shard K of the range
  uint64_t last;   // the last, included
};

struct shard_header {
  int format = shard_format;   // the file's format number
  std::string version;         // the version of the vxlseeds that wrote it
  uint64_t shard_index = 0;    // K of K/N (the first of parts when read)
  std::vector<shard_range> parts{};  // the shards held, ascending; empty when writing: shard_index alone
  uint64_t shard_count = 1;    // N of K/N
  uint64_t seeds = 0;          // seeds in this shard
  std::string request;         // the request's canonical words, space-separated
};

struct shard_end {
  uint64_t surveyed = 0;  // seeds surveyed
  uint64_t passed = 0;    // seeds that passed --where
  uint64_t records = 0;   // record lines in the file
};

struct shard_record {
  uint64_t position = 0;     // the seed's place in the whole request's sequence
  std::string_view values;   // the facts' exact values, space-separated
  std::string_view line;     // the printed line, without its '\n'
  std::string_view raw;      // the whole record line, without its '\n'
};

// A file read line by line through a buffer that holds at least one line.
struct shard_reader {
  int fd = -1;                    // the file (owned: closed by close_shard_reader)
  std::unique_ptr<char[]> buffer; // `capacity` bytes
  size_t capacity = 0;
  size_t begin = 0, end = 0;      // the bytes read but not yet taken
  bool at_end = false;            // read() returned 0
  uint64_t line_number = 0;       // lines taken
};

enum shard_line_outcome {
  shard_line_read,     // `line` is the next line, without its '\n'
  shard_line_end,      // no more bytes
  shard_line_cut,      // the last bytes have no '\n'
  shard_line_long,     // a line longer than the limit
  shard_line_failed,   // read() failed; errno says why
};

struct shard_file {
  safe_output out;       // the file while it is written
  std::string buffer;    // records not yet written
  uint64_t records = 0;  // records added
};

std::string shard_header_line(const shard_header& header);
std::string shard_end_line(const shard_end& end);

bool open_shard_file(shard_file& file, const std::string& path, const shard_header& header);
bool add_shard_record(shard_file& file, uint64_t position, const seed_facts& facts, const std::string& line);
std::string shard_record_text(uint64_t position, const seed_facts& facts, std::string_view line);
bool finish_shard_file(shard_file& file, shard_end end, bool ok);
void begin_shard_file(shard_file& file, int fd, const shard_header& header);
bool add_shard_line(shard_file& file, std::string_view line);

std::string shard_parts_text(const std::vector<shard_range>& parts);
bool parse_shard_parts(std::string_view text, std::vector<shard_range>& parts);
bool shards_in(const std::vector<shard_range>& parts, uint64_t index);

// The line stays valid until the next call.
void open_shard_reader(shard_reader& reader, int fd);
shard_line_outcome read_shard_line(shard_reader& reader, size_t limit, std::string_view& line);
void close_shard_reader(shard_reader& reader);

// `line` without its '\n'. parse_shard_header fails with `error` saying why
// (not a shard file, another format, a malformed field).
bool parse_shard_header(std::string_view line, shard_header& header, std::string& error);
bool parse_shard_end(std::string_view line, shard_end& end);
bool parse_shard_record(std::string_view line, shard_record& record);
bool record_value(std::string_view values, int key_index, double& value);
bool record_values(std::string_view values, double* out);

}  // namespace vxlforge
