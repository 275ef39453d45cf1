// libFuzzer target for the command lines of vxlforge and vxlseeds. An input
// is a command line: its first byte chooses the parser (0: vxlforge's
// options, 1: a vxlseeds survey, 2: vxlseeds merge; the rest of the byte's
// values wrap round), the other bytes are the words, separated by NUL bytes.
// What each parser promises:
//   vxlforge   read_run_settings keeps the program's word and rearranges the
//              rest, never adds words, and stops only for the usage text, a
//              missing value (of -s or -o), an empty -o or memory; a run has
//              a file name; parse_seed_text takes any word.
//   survey     an error has a text; a request that runs has 1 to 1024 jobs
//              and words (the shard file's record of it) that, parsed again,
//              ask for the same lines (seeds, conditions to the last bit,
//              fields, order, cut, format) and give the same words; every
//              --where condition has its text and a range warning or none.
//   merge      an error has a text; a request that runs names its files.
// A broken promise traps, which libFuzzer reports as a crash with its input.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/run.h"
#include "facts/query.h"
#include "survey/command.h"

using namespace vxlforge;

static void require(bool condition) {
  if (!condition) __builtin_trap();
}

// The words of the input after its first byte, each its own NUL-ended
// string, behind a program name; argv points into `storage`.
struct command_line {
  std::vector<std::string> storage;
  std::vector<char*> argv;
};

static command_line words_of(const uint8_t* data, size_t size, const char* program, const char* command) {
  command_line line;
  line.storage.emplace_back(program);
  if (command != nullptr) line.storage.emplace_back(command);
  std::string word;
  for (size_t i = 1; i < size; ++i) {
    if (data[i] != 0) {
      word.push_back(char(data[i]));
      continue;
    }
    line.storage.push_back(word);
    word.clear();
  }
  if (size > 1) line.storage.push_back(word);
  for (std::string& w : line.storage) line.argv.push_back(w.data());
  line.argv.push_back(nullptr);
  return line;
}

static void check_vxlforge(command_line& line) {
  for (size_t i = 1; i + 1 < line.argv.size(); ++i) (void)parse_seed_text(line.argv[i]);
  const int given = int(line.argv.size()) - 1;
  int argc = given;
  run_settings settings;
  settings_outcome outcome = read_run_settings(argc, line.argv.data(), 12345, settings);
  require(std::strcmp(line.argv[0], "vxlforge") == 0 || outcome == settings_out_of_memory);
  switch (outcome) {
    case settings_generate: require(!settings.output_path.empty() && argc >= 1 && argc <= given); break;
    case settings_usage: require(argc >= 1 && argc <= given); break;
    case settings_missing_value: require(settings.failed_letter == 's' || settings.failed_letter == 'o'); break;
    case settings_empty_path: require(settings.failed_letter == 'o'); break;
    case settings_out_of_memory: break;
    default: require(false);
  }
}

// The words request_words gives, behind the program's name, as a command line.
static command_line canonical_words(const std::string& words) {
  command_line line;
  line.storage.emplace_back("vxlseeds");
  size_t at = 0;
  while (at <= words.size()) {
    size_t space = words.find(' ', at);
    if (space == std::string::npos) space = words.size();
    line.storage.push_back(words.substr(at, space - at));
    at = space + 1;
  }
  for (std::string& w : line.storage) line.argv.push_back(w.data());
  line.argv.push_back(nullptr);
  return line;
}

// Whether two requests ask for the same lines: the same seeds, conditions
// (to the last bit of the value), fields, order, cut and format.
static bool same_lines_asked(const survey_request& a, const survey_request& b) {
  if (a.seeds.spans.size() != b.seeds.spans.size() || a.seeds.total != b.seeds.total) return false;
  for (size_t i = 0; i < a.seeds.spans.size(); ++i)
    if (a.seeds.spans[i].first != b.seeds.spans[i].first || a.seeds.spans[i].count != b.seeds.spans[i].count)
      return false;
  if (a.conditions.size() != b.conditions.size()) return false;
  for (size_t i = 0; i < a.conditions.size(); ++i) {
    const where_condition &x = a.conditions[i], &y = b.conditions[i];
    if (x.key != y.key || x.op != y.op || std::memcmp(&x.value, &y.value, sizeof x.value) != 0) return false;
  }
  return a.fields == b.fields && a.count == b.count && a.order.key == b.order.key &&
         a.order.descending == b.order.descending && a.top == b.top && a.format == b.format;
}

static void check_survey(command_line& line) {
  survey_request request;
  std::string error;
  command_outcome outcome = parse_survey_command(int(line.argv.size()) - 1, line.argv.data(), 4, request, error);
  if (outcome == command_error) require(!error.empty());
  if (outcome != command_run) return;
  require(request.jobs >= 1 && request.jobs <= 1024);
  require(request.title.rfind("vxlseeds", 0) == 0);
  for (const where_condition& c : request.conditions) {
    require(!where_condition_text(c).empty());
    (void)where_range_warning(c);
  }
  command_line again = canonical_words(request.words);
  survey_request reread;
  require(parse_survey_command(int(again.argv.size()) - 1, again.argv.data(), 4, reread, error) == command_run);
  require(same_lines_asked(request, reread) && reread.words == request.words);
}

static void check_merge(command_line& line) {
  merge_request request;
  std::string error;
  command_outcome outcome = parse_merge_command(int(line.argv.size()) - 1, line.argv.data(), request, error);
  if (outcome == command_error) require(!error.empty());
  if (outcome == command_run) require(!request.files.empty());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  switch (data[0] % 3) {
    case 0: {
      command_line line = words_of(data, size, "vxlforge", nullptr);
      check_vxlforge(line);
      break;
    }
    case 1: {
      command_line line = words_of(data, size, "vxlseeds", nullptr);
      check_survey(line);
      break;
    }
    default: {
      command_line line = words_of(data, size, "vxlseeds", "merge");
      check_merge(line);
      break;
    }
  }
  return 0;
}
