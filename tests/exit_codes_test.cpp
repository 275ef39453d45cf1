// The exit codes of each program, as the README's tables, the manual pages
// and the usage texts give them: the same codes in the same order, so that
// one cannot change without the others.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;

using codes = std::vector<std::string>;

const fs::path project_dir = VXLFORGE_SOURCE_DIR;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The first cells of the table after "<!-- exit-codes <program> -->".
codes readme_codes(const std::string& program) {
  std::vector<std::string> lines = lines_of(test_support::read_file_text(project_dir / "README.md"));
  codes found;
  bool in_table = false;
  for (const std::string& line : lines) {
    if (line == "<!-- exit-codes " + program + " -->") {
      in_table = true;
      continue;
    }
    if (!in_table) continue;
    if (line.rfind("| ", 0) != 0) {
      if (!found.empty()) break;
      continue;
    }
    std::string cell = line.substr(2, line.find(" |", 2) - 2);
    if (cell != "code" && cell.find("---") == std::string::npos) found.push_back(cell);
  }
  return found;
}

// The tags of the EXIT STATUS section: each ".B <code>" after ".TP".
codes manual_codes(const std::string& program) {
  std::vector<std::string> lines =
      lines_of(test_support::read_file_text(project_dir / "docs" / "man" / (program + ".1")));
  codes found;
  bool in_section = false, tag_next = false;
  for (const std::string& line : lines) {
    if (line.rfind(".SH", 0) == 0) in_section = line == ".SH EXIT STATUS";
    if (!in_section) continue;
    if (tag_next && line.rfind(".B ", 0) == 0) found.push_back(line.substr(3));
    tag_next = line == ".TP";
  }
  return found;
}

// The codes after "exit codes:" in a usage text: each item of the
// comma-separated list (commas inside parentheses do not count) starts with
// its code, "N" or "N + n".
codes usage_codes(const std::string& usage) {
  size_t at = usage.find("exit codes:");
  if (at == std::string::npos) return {};
  std::string list;
  for (const std::string& line : lines_of(usage.substr(at + 11))) list += " " + line;
  codes found;
  int depth = 0;
  std::string item;
  auto take = [&] {
    size_t first = item.find_first_not_of(' ');
    if (first == std::string::npos) return;
    size_t end = item.find_first_not_of("0123456789", first);
    std::string code = item.substr(first, end - first);
    if (item.compare(end, 4, " + n") == 0) code += " + n";
    found.push_back(code);
    item.clear();
  };
  for (char c : list) {
    depth += c == '(' ? 1 : c == ')' ? -1 : 0;
    if (c == ',' && depth == 0) take();
    else item += c;
  }
  take();
  return found;
}

}  // namespace

TEST(exit_codes, manual_pages_and_usage_texts_agree_with_the_readme) {
  const struct {
    std::string program;
    codes expected;  // also pins the tables themselves
    const char* binary;  // null: the usage text lists no exit codes
  } programs[] = {
      {"vxlforge", {"0", "1", "2", "128 + n"}, nullptr},
      {"vxlview", {"0", "1", "2", "3", "128 + n"}, VXLVIEW_BIN},
      {"vxlseeds", {"0", "1", "2", "128 + n", "141"}, VXLSEEDS_BIN},
  };
  for (const auto& p : programs) {
    SCOPED_TRACE(p.program);
    EXPECT_EQ(readme_codes(p.program), p.expected);
    EXPECT_EQ(manual_codes(p.program), readme_codes(p.program));
    if (p.binary == nullptr) continue;
    test_support::program_run help = test_support::run_program(p.binary, {"--help"});
    ASSERT_EQ(help.exit_code, 0) << help.err;
    EXPECT_EQ(usage_codes(help.out), readme_codes(p.program)) << help.out;
  }
}
