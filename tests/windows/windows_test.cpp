// The Windows forms of the programs' file work, run under Windows (or wine):
// safe output replacing a file, keeping it when anything fails, and refusing
// each of Windows' own hazards with the old file kept and no temporary file
// left; UTF-8 names and both slash kinds; scratch files made, read back and
// removed; and the three programs' main paths (seed 1's pinned map, the
// default path, a picture, a page, a survey, a sort past its memory, a
// merge of shards).
#include <gtest/gtest.h>

#include <windows.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "files/detail/windows_files.h"
#include "files/safe_output.h"
#include "files/scratch_file.h"
#include "files/signal_cleanup.h"
#include "tests/consumer/map_digest.h"

using namespace vxlforge;

namespace {

constexpr uint64_t seed_1_digest = 0x804139d9b5ff3666;

// A fresh folder under the temporary folder, removed with what it holds.
struct scratch_folder {
  std::wstring path;
  scratch_folder() {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    for (unsigned n = GetTickCount(); path.empty(); ++n) {
      std::wstring candidate = std::wstring(base) + L"vxlforge-test-" + std::to_wstring(n);
      if (CreateDirectoryW(candidate.c_str(), nullptr)) path = candidate;
    }
  }
  ~scratch_folder() { remove_tree(path); }
  std::string file(const std::wstring& name) const { return narrow(path + L"\\" + name); }
  // The names in the folder, to see that no temporary file is left.
  std::vector<std::wstring> names() const {
    std::vector<std::wstring> found;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return found;
    do {
      std::wstring name = entry.cFileName;
      if (name != L"." && name != L"..") found.push_back(name);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return found;
  }
  static void remove_tree(const std::wstring& folder) {
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = entry.cFileName, inner = folder + L"\\" + name;
        if (name == L"." || name == L"..") continue;
        SetFileAttributesW(inner.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) remove_tree(inner);
        else DeleteFileW(inner.c_str());
      } while (FindNextFileW(search, &entry));
      FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
  }
};

std::string read_text(const std::string& path) {
  std::ifstream in(widen(path).c_str(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(widen(path).c_str(), std::ios::binary);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

// Writes `text` through safe output; the error line when it fails.
bool write_safely(const std::string& path, const std::string& text, std::string& error, bool succeed = true) {
  safe_output out;
  if (!open_safe_output(path.c_str(), out)) {
    error = out.error;
    return false;
  }
  bool ok = write_safe_output(out, reinterpret_cast<const uint8_t*>(text.data()), text.size()) && succeed;
  if (!finish_safe_output(out, ok) || !ok) {
    error = out.error;
    return false;
  }
  return true;
}

TEST(windows_safe_output, replaces_a_file_and_leaves_nothing_beside_it) {
  scratch_folder folder;
  std::string target = folder.file(L"map.vxl");
  write_text(target, "old");
  std::string error;
  ASSERT_TRUE(write_safely(target, "new bytes", error)) << error;
  EXPECT_EQ(read_text(target), "new bytes");
  EXPECT_EQ(folder.names(), std::vector<std::wstring>{L"map.vxl"});
}

TEST(windows_safe_output, a_failed_write_keeps_the_old_file) {
  scratch_folder folder;
  std::string target = folder.file(L"map.vxl");
  write_text(target, "old");
  std::string error;
  EXPECT_FALSE(write_safely(target, "half", error, false));
  EXPECT_EQ(read_text(target), "old");
  EXPECT_EQ(folder.names(), std::vector<std::wstring>{L"map.vxl"});
}

// The last step failing: another program opens the target after the new
// file is written, so the move over it is refused; the old file stays and
// the temporary file goes.
TEST(windows_safe_output, a_failed_move_keeps_the_old_file) {
  scratch_folder folder;
  std::string target = folder.file(L"map.vxl");
  write_text(target, "old");
  safe_output out;
  ASSERT_TRUE(open_safe_output(target.c_str(), out)) << out.error;
  const std::string text = "new";
  ASSERT_TRUE(write_safe_output(out, reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  HANDLE other = CreateFileW(widen(target).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(finish_safe_output(out, true));
  EXPECT_FALSE(out.error.empty());
  CloseHandle(other);
  EXPECT_EQ(read_text(target), "old");
  EXPECT_EQ(folder.names(), std::vector<std::wstring>{L"map.vxl"});
}

// Each of Windows' hazards: refused at the open with its own reason, the
// old file (where there is one) as it was, and no temporary file.
TEST(windows_safe_output, hazards_are_refused_with_the_old_file_kept) {
  scratch_folder folder;
  std::string read_only = folder.file(L"read-only.vxl"), held = folder.file(L"held.vxl");
  write_text(read_only, "old");
  write_text(held, "old");
  SetFileAttributesW(widen(read_only).c_str(), FILE_ATTRIBUTE_READONLY);
  // Another program with the file open for reading that lets no one else
  // write or delete it, as an editor or a game holding its map does.
  HANDLE other = CreateFileW(widen(held).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  struct hazard {
    std::string path;
    int error_number;
    const char* reason_part;
  };
  const hazard hazards[] = {
      {read_only, EACCES, "read-only"},
      {held, EBUSY, "open in another program"},
      {folder.file(L"missing\\map.vxl"), ENOENT, "No such file"},
      {folder.file(L"CON"), EINVAL, "reserved device name"},
      {folder.file(L"nul.vxl"), EINVAL, "reserved device name"},
      {folder.file(L"com1"), EINVAL, "reserved device name"},
      {folder.file(std::wstring(300, L'a') + L".vxl"), ENAMETOOLONG, "MAX_PATH"},
      {folder.file(L""), EISDIR, "directory"},
  };
  for (const hazard& h : hazards) {
    SCOPED_TRACE(h.path.substr(0, 120));
    std::string error;
    errno = 0;
    EXPECT_FALSE(write_safely(h.path, "new", error));
    EXPECT_EQ(errno, h.error_number);
    EXPECT_NE(error.find(h.reason_part), std::string::npos) << error;
  }
  CloseHandle(other);
  EXPECT_EQ(read_text(read_only), "old");
  EXPECT_EQ(read_text(held), "old");
  EXPECT_EQ(folder.names(), (std::vector<std::wstring>{L"held.vxl", L"read-only.vxl"}));
}

// A UTF-8 name reaches the wide API; both slash kinds and a drive letter
// lead to the same file.
TEST(windows_safe_output, utf8_names_and_either_slash) {
  scratch_folder folder;
  std::string error;
  std::string name = folder.file(L"karte-\u00fc\u00df-\u5730\u56f3.vxl");
  ASSERT_TRUE(write_safely(name, "one", error)) << error;
  EXPECT_EQ(folder.names(), std::vector<std::wstring>{L"karte-\u00fc\u00df-\u5730\u56f3.vxl"});
  std::string forward = name;
  for (char& c : forward)
    if (c == '\\') c = '/';
  ASSERT_TRUE(write_safely(forward, "two", error)) << error;
  EXPECT_EQ(read_text(name), "two");
  EXPECT_TRUE(same_file(name.c_str(), forward.c_str()));
  EXPECT_EQ(folder.names().size(), 1u);
}

// The programs, run by the command processor with the words quoted;
// standard error into a file of the scratch folder.
struct program_run {
  int exit_code;
  std::string errors;
};

std::wstring program_path(const char* built) {
  wchar_t full[MAX_PATH];
  GetFullPathNameW(widen(built).c_str(), MAX_PATH, full, nullptr);
  return full;
}

program_run run_in(const scratch_folder& folder, const std::wstring& working, const char* program,
                   const std::wstring& arguments) {
  std::wstring errors = folder.path + L"\\stderr.txt";
  std::wstring command = L"\"\"" + program_path(program) + L"\" " + arguments + L" >nul 2>\"" + errors + L"\"\"";
  wchar_t saved[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, saved);
  SetCurrentDirectoryW(working.c_str());
  int code = _wsystem(command.c_str());
  SetCurrentDirectoryW(saved);
  program_run run{code, read_text(narrow(errors))};
  DeleteFileW(errors.c_str());
  return run;
}

uint64_t file_digest(const std::string& path) {
  std::string bytes = read_text(path);
  return map_digest(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(windows_programs, main_paths) {
  scratch_folder folder;
  program_run run = run_in(folder, folder.path, VXLFORGE_BIN, L"-s 1 -o \"m\u00e4p.vxl\"");
  ASSERT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_EQ(file_digest(folder.file(L"m\u00e4p.vxl")), seed_1_digest);
  for (const wchar_t* arguments : {L"info \"m\u00e4p.vxl\"", L"png \"m\u00e4p.vxl\" top.png",
                                   L"png \"m\u00e4p.vxl\" iso.png --view iso", L"page \"m\u00e4p.vxl\" -o m.html"}) {
    run = run_in(folder, folder.path, VXLVIEW_BIN, arguments);
    EXPECT_EQ(run.exit_code, 0) << narrow(arguments) << ": " << run.errors;
  }
  EXPECT_EQ(read_text(folder.file(L"top.png")).substr(1, 3), "PNG");
  EXPECT_NE(read_text(folder.file(L"m.html")).find("m\u00e4p.vxl"), std::string::npos);
  run = run_in(folder, folder.path, VXLSEEDS_BIN, L"1-4 -q --where towers=7 --output survey.txt");
  EXPECT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_FALSE(read_text(folder.file(L"survey.txt")).empty());
  // The same seeds from a file with Windows line ends.
  write_text(folder.file(L"seeds.txt"), "1\r\n2-4\r\n");
  run = run_in(folder, folder.path, VXLSEEDS_BIN, L"--seeds-from seeds.txt -q --where towers=7 --output from-file.txt");
  EXPECT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_EQ(read_text(folder.file(L"from-file.txt")), read_text(folder.file(L"survey.txt")));
  // A sort past its memory goes through scratch files beside its output
  // and gives the bytes of the sort in memory; shards merge into the
  // unsharded bytes.
  const wchar_t* sort = L"0-19999 --sort -spread --fields seed,spread,sites.xy --output ";
  for (const wchar_t* arguments : {L"sorted.txt", L"sorted-on-disk.txt --memory 1M"}) {
    run = run_in(folder, folder.path, VXLSEEDS_BIN, std::wstring(sort) + arguments);
    EXPECT_EQ(run.exit_code, 0) << narrow(arguments) << ": " << run.errors;
  }
  EXPECT_FALSE(read_text(folder.file(L"sorted.txt")).empty());
  EXPECT_EQ(read_text(folder.file(L"sorted-on-disk.txt")), read_text(folder.file(L"sorted.txt")));
  for (const wchar_t* arguments : {L"0-199 --output whole.vxs", L"0-199 --shard 0/2 --output a.vxs",
                                   L"0-199 --shard 1/2 --output b.vxs", L"merge whole.vxs --output whole.txt",
                                   L"merge a.vxs b.vxs --output merged.txt"}) {
    run = run_in(folder, folder.path, VXLSEEDS_BIN, arguments);
    EXPECT_EQ(run.exit_code, 0) << narrow(arguments) << ": " << run.errors;
  }
  EXPECT_FALSE(read_text(folder.file(L"whole.txt")).empty());
  EXPECT_EQ(read_text(folder.file(L"merged.txt")), read_text(folder.file(L"whole.txt")));
  for (const std::wstring& name : folder.names()) EXPECT_NE(name.find(L".vxlseeds-scratch-"), 0u) << narrow(name);
  // A map that cannot be written: one line, exit 1, nothing lost.
  run = run_in(folder, folder.path, VXLFORGE_BIN, L"-s 1 -o missing\\m.vxl");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.errors, "vxlforge: cannot write map: missing\\m.vxl: No such file or directory\r\n");
}

// With no -o the map goes to \program files\tessaroon\vxl\vokmap.vxl on the
// working folder's drive; where that folder is missing, one line says so
// and names -o.
TEST(windows_programs, the_default_path) {
  scratch_folder folder;
  std::wstring drive = folder.path.substr(0, 3);  // "C:\"
  std::wstring vxl_folder = drive + L"program files\\tessaroon\\vxl";
  if (GetFileAttributesW(vxl_folder.c_str()) != INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP() << narrow(vxl_folder) << " exists already";
  program_run run = run_in(folder, folder.path, VXLFORGE_BIN, L"-s 1");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.errors.find("does not exist"), std::string::npos) << run.errors;
  EXPECT_NE(run.errors.find("-o"), std::string::npos) << run.errors;
  EXPECT_EQ(run.errors.find('\n'), run.errors.size() - 1) << run.errors;
  if (GetFileAttributesW((drive + L"program files").c_str()) == INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP() << "no Program Files folder on " << narrow(drive);
  CreateDirectoryW((drive + L"program files\\tessaroon").c_str(), nullptr);
  ASSERT_TRUE(CreateDirectoryW(vxl_folder.c_str(), nullptr));
  run = run_in(folder, folder.path, VXLFORGE_BIN, L"-s 1");
  std::string written = narrow(vxl_folder + L"\\vokmap.vxl");
  EXPECT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_EQ(file_digest(written), seed_1_digest);
  scratch_folder::remove_tree(drive + L"program files\\tessaroon");
}

// Scratch files: beside the output (a drive's root keeps its slash), made
// in the space with their bytes as written, read back from the start,
// removed by their owner or by the console handler's cleanup.
TEST(windows_scratch_files, made_read_back_and_removed) {
  const std::pair<const char*, const char*> folders[] = {
      {"C:\\x.vxs", "C:\\"}, {"a\\b\\c.vxs", "a\\b"}, {"a/b.vxs", "a"}, {"b.vxs", "."}};
  for (const auto& [output, expected] : folders) EXPECT_EQ(scratch_directory_for(output), expected) << output;
  EXPECT_FALSE(scratch_directory_for("").empty());
  scratch_folder folder;
  scratch_space space;
  std::string error;
  ASSERT_TRUE(open_scratch_space(narrow(folder.path), space, error)) << error;
  scratch_file kept, dropped;
  int fd = -1;
  ASSERT_TRUE(create_scratch_file(space, kept, fd, error)) << error;
  EXPECT_EQ(kept.name.rfind(".vxlseeds-scratch-", 0), 0u) << kept.name;
  const std::string bytes = "line\nnext\r\n\x1a end\n";
  ASSERT_EQ(_write(fd, bytes.data(), unsigned(bytes.size())), int(bytes.size()));
  EXPECT_EQ(_close(fd), 0);
  fd = reopen_scratch_file(space, kept);
  ASSERT_GE(fd, 0);
  char back[64];
  EXPECT_EQ(std::string(back, size_t(_read(fd, back, sizeof back))), bytes);
  _close(fd);
  EXPECT_EQ(read_text(folder.file(widen(kept.name))), bytes);
  remove_scratch_file(space, kept);
  EXPECT_TRUE(folder.names().empty());
  // One still open when the handler cleans up goes once its handle closes.
  ASSERT_TRUE(create_scratch_file(space, dropped, fd, error)) << error;
  EXPECT_EQ(folder.names().size(), 1u);
  remove_temporary_files();
  _close(fd);
  EXPECT_TRUE(folder.names().empty());
  remove_scratch_file(space, dropped);
  EXPECT_EQ(space.files, 0);
  close_scratch_space(space);
  EXPECT_EQ(space.dir_fd, -1);
}

}  // namespace

namespace {

// What the console handler does on Ctrl-C or Ctrl-Break before the program
// ends: every registered temporary file goes, the target stays as it was.
// (Wine cannot send a console event to a program whose output is a pipe, so
// the event itself is not sent here.)
TEST(windows_safe_output, the_cleanup_removes_open_temporary_files) {
  scratch_folder folder;
  std::string first = folder.file(L"a.vxl"), second = folder.file(L"b.vxl");
  write_text(first, "old");
  safe_output a, b;
  ASSERT_TRUE(open_safe_output(first.c_str(), a)) << a.error;
  ASSERT_TRUE(open_safe_output(second.c_str(), b)) << b.error;
  EXPECT_EQ(folder.names().size(), 3u);
  remove_temporary_files();
  // The files are deleted once their handles close, as they do when the
  // handler ends the program; the outputs' own removal is kept out of it.
  a.temp_name.clear();
  b.temp_name.clear();
  finish_safe_output(a, false);
  finish_safe_output(b, false);
  EXPECT_EQ(folder.names(), std::vector<std::wstring>{L"a.vxl"});
  EXPECT_EQ(read_text(first), "old");
}

}  // namespace
