/*
 * Turns the command lines of the survey and of the merge into request structures, and a survey
 * request back into canonical text. The survey parser walks the words once: seeds go to the seed
 * list, flags and valued options to their own helpers, and checks on combinations wait until the
 * last word is read. Those checks also settle the output format, so the canonical text is built
 * after them. Failures put one line into `error` and end the parse at the first problem. The merge
 * parser follows the same pattern with fewer options and takes its plain words as file names.
 */
#include "survey/command.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <stdio.h>  // getline

namespace vxlforge {

// The parsers below don't read this text. An option added or changed in takes_value, apply_flag,
// apply_value or the merge parser has to be changed here by hand, limits and defaults included.
const char survey_usage[] =
    "usage: vxlseeds SEEDS... [options]\n"
    "\n"
    "Generates every seed in memory, prints its facts (one line per seed, in seed\n"
    "order) and keeps the seeds that pass. SEEDS are seeds and ranges: 42 1-1000\n"
    "-5--1 0-4294967295 (taken modulo 2^32 as vxlforge -s takes them).\n"
    "\n"
    "  --where EXPR     keep seeds whose facts pass EXPR, e.g. towers=7, water<0.05;\n"
    "                   operators = != < <= > >=; repeatable, all must hold\n"
    "  --sort KEY       order by a fact (-KEY: descending); needs memory per passing seed\n"
    "  --top N          only the first N (after --sort)\n"
    "  --memory SIZE    --sort without --top keeps at most SIZE in memory (default\n"
    "                   1G), then sorts on disk beside --output or in $TMPDIR\n"
    "  --fields KEYS    print these fields, comma-separated, in this order\n"
    "  --count          print only how many seeds passed\n"
    "  --json           JSON Lines, one object per seed\n"
    "  --csv            CSV with a header row\n"
    "  --gallery DIR    write DIR/index.html: a card with pictures, facts and the\n"
    "                   vxlforge command for every seed (DIR's parent must exist)\n"
    "  --maps           with --gallery: also each seed's .vxl map, as vxlforge -s SEED\n"
    "  --pages          with --gallery: also each seed's 3-D page, seed-SEED-3d.html\n"
    "  --start-regions  with --gallery: maps and pictures as vxlforge -d -s SEED\n"
    "  --jobs N         worker threads (default: the cores it may run on)\n"
    "  --seeds-from FILE  also the seeds and ranges in FILE (- for standard input),\n"
    "                   one a line; text after ',' or '#' is ignored, so a --csv\n"
    "                   file whose first field is seed can be read back\n"
    "  --shard K/N      only every N-th seed, starting at the K-th (0 <= K < N)\n"
    "  --allow-repeats  survey more than 2^32 seeds, which repeat (modulo 2^32)\n"
    "  --output FILE    write a shard file for vxlseeds merge instead of printing;\n"
    "                   FILE appears only once the survey is complete\n"
    "  --progress N     without a terminal, a progress line every N seconds on\n"
    "                   standard error (default 60; 0: none)\n"
    "  -q, --quiet      no progress, no estimate and no summary on standard error\n"
    "  -h, --help       this text\n"
    "  --version        the program's name and version\n"
    "\n"
    "vxlseeds merge FILE... [--where EXPR] [--output FILE] [--as-shard] [-q]\n"
    "  joins the shard files of one request (--shard K/N --output FILE) into the\n"
    "  lines the unsharded survey prints, with --sort and --top across all shards;\n"
    "  --where narrows them further, --output writes them to FILE safely;\n"
    "  --as-shard --output PART writes one shard file that merge takes again\n"
    "\n"
    "keys: seed towers attempts spread ground_max ground_mean water blue.mean\n"
    "      blue.water blue.nearest_tower blue.sd blue.towers green.mean green.water\n"
    "      green.nearest_tower green.sd green.towers balance fairness; --fields also\n"
    "      takes sites (x:y:top of each tower) and sites.xy (x:y). Placement facts,\n"
    "      fast: seed towers attempts spread sites.xy blue.nearest_tower\n"
    "      green.nearest_tower blue.towers green.towers; the others need the terrain.\n"
    "\n"
    "exit codes: 0 success, 1 a file or standard output could not be written or\n"
    "            memory ran out, 2 command-line error (merge: also files that do not\n"
    "            make one whole request: another request, a missing or repeated\n"
    "            shard, a file cut short), 128 + n stopped by signal n (130 Ctrl-C,\n"
    "            143 SIGTERM), 141 standard output closed by its reader\n";

// A '-' followed by a digit starts a negative seed, so "-5--1" is a seed word while "-q" and
// "--json" are options. A lone "-" is no seed word: word[1] is then the terminating NUL, which may
// still be read. An empty word counts as a seed word and is left to the seed parser to judge.
static bool is_seed_word(const char* word) {
  return word[0] != '-' || (word[1] >= '0' && word[1] <= '9');
}

// A whole decimal number in first..last, nothing else.
static bool parse_count(const std::string& text, uint64_t first, uint64_t last, uint64_t& value) {
  // strtoull would skip leading blanks and accept a sign, turning "-1" into a huge number, so
  // anything but digits is turned away first.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  // strtoull sets errno on overflow but does not clear it on success; an old ERANGE would
  // otherwise reject a good number.
  errno = 0;
  unsigned long long parsed = std::strtoull(text.c_str(), nullptr, 10);
  // `value` is written only after the range check, so it keeps its old content on failure.
  if (errno == ERANGE || parsed < first || parsed > last) return false;
  value = parsed;
  return true;
}

// "64M", "4G", "500K" or a number of bytes; binary units, at least 1 MiB.
static bool parse_size(const std::string& text, uint64_t& bytes) {
  // The place in this string gives the power of 1024: K is 0, M is 1, G is 2, T is 3.
  static const std::string units = "KMGT";
  size_t digits = text.find_first_not_of("0123456789");
  size_t unit = digits == std::string::npos ? std::string::npos : units.find(text[digits]);
  // Refuses a unit without a number ("M"), an unknown unit ("4X") and anything after the unit
  // ("4GB"). Text of digits alone passes with `digits` at npos, and so does empty text, which
  // parse_count then refuses.
  if (digits == 0 || (digits != std::string::npos && (unit == std::string::npos || digits + 1 != text.size())))
    return false;
  uint64_t number = 0;
  if (!parse_count(text.substr(0, digits), 1, uint64_t(1) << 50, number)) return false;
  // "4G" has its unit at index 2, so the shift is 30 and the result 4 << 30 = 4294967296 bytes.
  int shift = unit == std::string::npos ? 0 : 10 * int(unit + 1);
  // Compares before shifting, with the 2^60 limit moved down by the same shift, so the shift in
  // the next step cannot overflow.
  if (number > (uint64_t(1) << 60) >> shift) return false;
  bytes = number << shift;
  // `bytes` is already set when a size below the minimum fails here; the caller must go by the
  // result, not by the value.
  return bytes >= least_sort_memory;
}

// Returns false in each case, so a bool function can fail with `return bad(...)`. The command
// parsers write `bad(...), command_error` instead: the comma operator drops the false and returns
// the outcome.
static bool bad(std::string& error, const std::string& what, const std::string& subject, const std::string& reason) {
  error = what + ": " + subject + ": " + reason;
  return false;
}

#if defined(_WIN32)
// POSIX getline, which the Windows C runtime lacks: the line with its '\n'
// into a buffer grown with realloc; -1 at the end or on a read error.
static ssize_t getline(char** line, size_t* capacity, std::FILE* in) {
  size_t length = 0;
  for (int c; (c = std::fgetc(in)) != EOF;) {
    // Two bytes are needed beyond `length`: one for this character and one for the NUL stored
    // after the loop.
    if (length + 2 > *capacity) {
      size_t grown = *capacity < 128 ? 128 : *capacity * 2;
      char* bigger = static_cast<char*>(std::realloc(*line, grown));
      // A failed realloc leaves the old block allocated and `*line` pointing to it, so the
      // caller's free still releases it.
      if (bigger == nullptr) return -1;
      *line = bigger;
      *capacity = grown;
    }
    (*line)[length++] = char(c);
    if (c == '\n') break;
  }
  // Zero bytes means nothing was left to read. A last line without '\n' has a length above 0 and
  // is returned like the others.
  if (length == 0) return -1;
  (*line)[length] = '\0';
  return ssize_t(length);
}
#endif

// Adds the seeds of --seeds-from FILE ("-": standard input), line by line.
static bool read_seed_file(const std::string& name, seed_list& seeds, std::string& error) {
  bool standard_input = name == "-";
  std::FILE* in = standard_input ? stdin : std::fopen(name.c_str(), "r");
  // errno is read while building the message, right after fopen failed, before other calls can
  // change it.
  if (in == nullptr) return bad(error, "cannot read seeds", "--seeds-from", name + ": " + std::strerror(errno));
  char* line = nullptr;
  size_t capacity = 0;
  std::string reason;
  bool ok = true;
  ssize_t length = 0;
  // getline reuses and grows one buffer for all lines. `number` counts from 1 and serves only the
  // "name:line" part of the messages.
  for (uint64_t number = 1; ok && (length = getline(&line, &capacity, in)) >= 0; ++number) {
    std::string where = name + ":" + std::to_string(number);
    // parse_seed_line gets a C string and would see only what stands before a NUL byte. A strlen
    // shorter than the length getline reports reveals such a line.
    if (std::strlen(line) != size_t(length)) ok = bad(error, "bad seeds", where, "the line holds a NUL byte");
    else if (!parse_seed_line(line, seeds, reason)) ok = bad(error, "bad seeds", where, reason);
  }
  // getline gives -1 at the end and on a read error alike; ferror tells them apart. The test on
  // `ok` keeps an earlier message about a bad line from being replaced.
  if (ok && std::ferror(in)) ok = bad(error, "cannot read seeds", "--seeds-from", name + ": " + std::strerror(errno));
  // Runs on failure too, since getline may have allocated by then; free accepts the null pointer
  // of an untouched buffer.
  std::free(line);
  // Standard input belongs to the process and stays open.
  if (!standard_input) std::fclose(in);
  return ok;
}

// Applies one option that takes a value.
static bool apply_value(const std::string& name, const std::string& value, survey_request& r, std::string& error) {
  // Expects a name that takes_value accepts. The last branch takes whatever is left as --gallery
  // without testing it, so a new valued option needs a branch of its own before that one.
  std::string reason;
  uint64_t number = 0;
  if (name == "--where") {
    where_condition condition;
    if (!parse_where(value.c_str(), condition, reason)) return bad(error, "bad expression", "--where", reason);
    // Conditions pile up over repeated --where options, whereas a repeated --top, --jobs, --output
    // or --gallery replaces the earlier value.
    r.conditions.push_back(condition);
  } else if (name == "--fields") {
    if (!parse_fields(value.c_str(), r.fields, reason)) return bad(error, "bad option", "--fields", reason);
  } else if (name == "--sort") {
    if (!parse_sort(value.c_str(), r.order, reason)) return bad(error, "bad option", "--sort", reason);
  } else if (name == "--top") {
    // 0 is refused because `top` == 0 stands for "no --top given" in check_request and
    // request_words.
    if (!parse_count(value, 1, uint64_t(1) << 40, number))
      return bad(error, "bad option", "--top", "'" + value + "' is not a whole number of at least 1");
    r.top = number;
  } else if (name == "--progress") {
    // Here 0 is a valid choice, for no progress lines. The upper bound also keeps the conversion
    // to int exact.
    if (!parse_count(value, 0, 86400, number))
      return bad(error, "bad option", "--progress", "'" + value + "' is not a whole number of seconds from 0 to 86400");
    r.progress_seconds = int(number);
  } else if (name == "--jobs") {
    if (!parse_count(value, 1, 1024, number))
      return bad(error, "bad option", "--jobs", "'" + value + "' is not a whole number from 1 to 1024");
    r.jobs = int(number);
  } else if (name == "--shard") {
    if (!parse_shard(value.c_str(), r.seeds, reason)) return bad(error, "bad option", "--shard", reason);
  } else if (name == "--output") {
    if (value.empty()) return bad(error, "bad option", "--output", "the file name is empty");
    r.output = value;
  } else if (name == "--seeds-from") {
    if (value.empty()) return bad(error, "bad option", "--seeds-from", "the file name is empty");
    // The file is read while the command line is still being parsed, so a bad line in it is
    // reported before any problem in later words.
    return read_seed_file(value, r.seeds, error);
  } else if (name == "--memory") {
    if (!parse_size(value, r.memory))
      return bad(error, "bad option", "--memory", "'" + value + "' is not a size of at least 1M (e.g. 512M, 4G)");
  } else {  // --gallery
    if (value.empty()) return bad(error, "bad option", "--gallery", "the directory name is empty");
    r.gallery = value;
  }
  return true;
}

// Applies a flag; false when `name` is none.
static bool apply_flag(const std::string& name, survey_request& r, bool& json, bool& csv) {
  // `json` and `csv` stay outside the request until check_request has seen both; storing a format
  // at once would let the later flag hide the conflict.
  if (name == "--json") json = true;
  else if (name == "--csv") csv = true;
  else if (name == "--count") r.count = true;
  else if (name == "--maps") r.maps = true;
  else if (name == "--pages") r.pages = true;
  else if (name == "--start-regions") r.start_regions = true;
  else if (name == "-q" || name == "--quiet") r.quiet = true;
  else if (name == "--allow-repeats") r.allow_repeats = true;
  else return false;
  return true;
}

// Decides whether the parser consumes the next word as a value. A name listed here does not reach
// apply_flag.
static bool takes_value(const std::string& name) {
  return name == "--where" || name == "--fields" || name == "--sort" || name == "--top" || name == "--jobs" || name == "--shard" ||
         name == "--gallery" || name == "--output" || name == "--seeds-from" || name == "--progress" ||
         name == "--memory";
}

// Checks what only the whole command line shows.
static bool check_request(survey_request& r, bool json, bool csv, std::string& error) {
  // Tested after the whole command line, since the seeds may come from words, from --seeds-from or
  // from both, in any position.
  if (r.seeds.spans.empty()) {
    error = "missing seeds: give seeds or ranges, e.g. 1-64";
    return false;
  }
  if (r.seeds.total > seed_space && !r.allow_repeats)
    return bad(error, "too many seeds", std::to_string(r.seeds.total) + " requested",
               "only 4294967296 seeds differ (they are taken modulo 2^32), so these would repeat; add "
               "--allow-repeats to survey them anyway");
  if (json && csv) return bad(error, "conflicting options", "--json, --csv", "choose one output format");
  // Set only once --json with --csv is ruled out, and before request_words runs, which reads
  // `format`.
  r.format = json ? format_json : csv ? format_csv : format_text;
  // The raw flags and the "not given" values (no fields, null key, 0, empty name) show which
  // options were used, wherever they stood relative to --count.
  if (r.count && (json || csv || !r.fields.empty() || r.order.key != nullptr || r.top != 0 || !r.gallery.empty()))
    return bad(error, "conflicting options", "--count", "prints only a number: no --fields, --json, --csv, --sort, --top or --gallery");
  // These three act on gallery files alone. With several of them given, the message names the
  // first in the order --maps, --start-regions, --pages.
  if (r.gallery.empty() && (r.maps || r.start_regions || r.pages))
    return bad(error, "bad option", r.maps ? "--maps" : r.start_regions ? "--start-regions" : "--pages",
               "needs --gallery DIR");
  return true;
}

// The word as a shell reads it back: as it is when it holds only letters,
// digits and signs no shell gives a meaning to, else in single quotes.
static std::string shell_word(const std::string& word) {
  // '<', '>', '!', '*' and the blank are absent, so "towers=7" stays bare while "water<0.05" is
  // quoted; unquoted, a shell would take the '<' as a redirection.
  static const char plain[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_@%+=:,./-";
  if (!word.empty() && word.find_first_not_of(plain) == std::string::npos) return word;
  // An empty word also comes this way and becomes '', which a shell still passes on as an
  // argument. A word such as it's becomes 'it'\''s'.
  std::string quoted(1, '\'');
  for (char c : word) {
    if (c == '\'') quoted.append("'\\''");  // close, an escaped quote, open again
    else quoted.push_back(c);
  }
  quoted.push_back('\'');
  return quoted;
}

// "1,2,3" reads as one word: the reason says how to give three seeds.
static std::string seed_word_reason(const std::string& word, const std::string& reason) {
  // A reason for a word without commas passes unchanged; for "1,2,3" the hint "1 2 3" is added.
  if (word.find(',') == std::string::npos) return reason;
  std::string spaced = word;
  for (char& c : spaced) c = c == ',' ? ' ' : c;
  return reason + " (separate seeds with spaces: " + spaced + ")";
}

command_outcome parse_survey_command(int argc, char** argv, int default_jobs, survey_request& request,
                                     std::string& error) {
  // Starts from defaults, so nothing from an earlier parse into the same object survives. The
  // default for `jobs` goes in before the loop so that --jobs can override it.
  request = survey_request{};
  request.jobs = default_jobs;
  request.title = "vxlseeds";
  bool json = false, csv = false, options_ended = false;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    // The title rebuilds the command word by word, quoted for a shell. A value in a word of its
    // own is added further down; one joined with '=' is already part of this word.
    request.title.append(" ").append(shell_word(word));
    // Help and version win at once over words to their right, even wrong ones, but an error to
    // their left has already ended the parse.
    if (!options_ended && (word == "-h" || word == "--help")) return command_help;
    if (!options_ended && word == "--version") return command_version;
    if (!options_ended && word == "--") {
      options_ended = true;
      continue;
    }
    // After "--" each word is taken as a seed, even one that looks like an option.
    if (options_ended || is_seed_word(argv[i])) {
      std::string reason;
      if (!parse_seed_word(argv[i], request.seeds, reason))
        return bad(error, "bad seeds", word, seed_word_reason(word, reason)), command_error;
      continue;
    }
    // Cuts at the first '=' only: "--where=towers=7" gives the name "--where" and the value
    // "towers=7". Without '=' find returns npos and the name is the whole word.
    std::string name = word.substr(0, word.find('='));
    bool inline_value = name.size() < word.size();
    if (!takes_value(name)) {
      // A flag with a value attached, such as "--json=1", is refused as unknown rather than having
      // its value ignored.
      if (inline_value || !apply_flag(name, request, json, csv))
        return bad(error, "unknown option", word, "see vxlseeds --help"), command_error;
      continue;
    }
    if (!inline_value && i + 1 >= argc) return bad(error, "missing value", name, "see vxlseeds --help"), command_error;
    // Takes the next word whatever it starts with, which lets "--sort -towers" ask for descending
    // order. The ++i keeps the loop from reading the value again as an option.
    std::string value = inline_value ? word.substr(name.size() + 1) : argv[++i];
    if (!inline_value) request.title.append(" ").append(shell_word(value));
    if (!apply_value(name, value, request, error)) return command_error;
  }
  if (!check_request(request, json, csv, error)) return command_error;
  // Comes last because the text depends on every option and on the format that check_request sets.
  request.words = request_words(request);
  return command_run;
}

// Indexed by the enum's value, so the order here must stay that of compare_op; a new operator
// needs its symbol at the matching place.
static const char* operator_symbol(compare_op op) {
  static const char* const symbols[] = {"=", "!=", "<", "<=", ">", ">="};
  return symbols[op];
}

// Spans hold a first seed and a count, while the word names both ends, hence count - 1: first -5
// with count 5 gives "-5--1".
static std::string seed_word(const seed_span& span) {
  std::string word = std::to_string(span.first);
  if (span.count == 1) return word;
  // In unsigned arithmetic: a range may span more than int64_t can add.
  return word + "-" + std::to_string(int64_t(uint64_t(span.first) + (span.count - 1)));
}

// The seeds and the --where conditions; `quote` shell-quotes each condition.
static std::string selection_words(const survey_request& r, bool quote) {
  std::string words;
  // Only the first span goes without a leading blank. The conditions put one before themselves
  // unconditionally, relying on check_request having refused a request without seeds.
  for (const seed_span& span : r.seeds.spans) words.append(words.empty() ? "" : " ").append(seed_word(span));
  char number[40];
  for (const where_condition& c : r.conditions) {
    // 17 significant digits bring back the same double, so "0.05" and "5e-2" both become
    // 0.050000000000000003 and give equal text. The longest such number has 24 characters, well
    // within the buffer.
    std::snprintf(number, sizeof number, "%.17g", c.value);
    std::string condition = std::string(c.key->name) + operator_symbol(c.op) + number;
    words.append(" --where ").append(quote ? shell_word(condition) : condition);
  }
  return words;
}

// The quoted form, to be pasted into a shell; request_words uses the bare one.
std::string request_selection(const survey_request& r) { return selection_words(r, true); }

// Writes the options in a fixed order: "--top=5 --json 1-64" and "1-64 --json --top 5" both give
// "1-64 --top 5 --json". Seeds, conditions and fields keep the order they were given in. No
// --shard, --jobs or --output word is written, since shards of one request must carry the same
// text.
std::string request_words(const survey_request& r) {
  std::string words = selection_words(r, false);
  if (!r.fields.empty()) {
    words.append(" --fields ");
    for (size_t i = 0; i < r.fields.size(); ++i) words.append(i == 0 ? "" : ",").append(r.fields[i]->name);
  }
  if (r.count) words.append(" --count");
  if (r.order.key != nullptr) words.append(" --sort ").append(r.order.descending ? "-" : "").append(r.order.key->name);
  if (r.top != 0) words.append(" --top ").append(std::to_string(r.top));
  // Plain text is the default and adds no word.
  if (r.format != format_text) words.append(r.format == format_json ? " --json" : " --csv");
  if (r.allow_repeats) words.append(" --allow-repeats");
  return words;
}

// vxlseeds merge: the words after "merge".
command_outcome parse_merge_command(int argc, char** argv, merge_request& request, std::string& error) {
  request = merge_request{};
  bool options_ended = false;
  // Starts at 2 because argv[1] is the word "merge" itself.
  for (int i = 2; i < argc; ++i) {
    std::string word = argv[i];
    if (!options_ended && (word == "-h" || word == "--help")) return command_help;
    // The empty test comes first and makes an empty word a file name. A file whose name starts
    // with '-' can be given only after "--".
    if (options_ended || word.empty() || word[0] != '-') {
      request.files.push_back(word);
      continue;
    }
    if (word == "--") {
      options_ended = true;
      continue;
    }
    // The conditional yields the field itself, not a copy, so the assignment sets `as_shard` or
    // `quiet`.
    if (word == "-q" || word == "--quiet" || word == "--as-shard") {
      (word == "--as-shard" ? request.as_shard : request.quiet) = true;
      continue;
    }
    std::string name = word.substr(0, word.find('='));
    bool inline_value = name.size() < word.size();
    if (name != "--where" && name != "--output")
      return bad(error, "unknown option", word, "see vxlseeds --help"), command_error;
    if (!inline_value && i + 1 >= argc) return bad(error, "missing value", name, "see vxlseeds --help"), command_error;
    std::string value = inline_value ? word.substr(name.size() + 1) : argv[++i];
    where_condition condition;
    std::string reason;
    // An empty name has to fail here, because the check after the loop reads an empty `output` as
    // "no --output".
    if (name == "--output" && value.empty()) return bad(error, "bad option", "--output", "the file name is empty"), command_error;
    if (name == "--output") request.output = value;
    else if (parse_where(value.c_str(), condition, reason)) request.conditions.push_back(condition);
    else return bad(error, "bad expression", "--where", reason), command_error;
  }
  if (request.files.empty()) return bad(error, "missing files", "vxlseeds merge", "give the shard files"), command_error;
  // Checked after the loop, so --as-shard and --output may come in either order.
  if (request.as_shard && request.output.empty())
    return bad(error, "missing value", "--as-shard", "give the part's file with --output FILE"), command_error;
  if (request.as_shard && !request.conditions.empty())
    return bad(error, "conflicting options", "--as-shard, --where",
               "a part holds every seed its shards kept; narrow the last merge"), command_error;
  return command_run;
}

}  // namespace vxlforge
