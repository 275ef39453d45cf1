#include "gallery/gallery_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "files/output_directory.h"
#include "files/safe_output.h"

#if defined(_WIN32)
// Windows: no symbolic links are made here and files have no owner, so a
// file's own status serves, and every file counts as the caller's.
static int lstat(const char* path, struct stat* info) { return stat(path, info); }
static int geteuid() { return 0; }
// Nor are descriptors inherited by children; the list is written as bytes.
static constexpr int list_flags = O_WRONLY | O_APPEND | O_BINARY;
#else
static constexpr int list_flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
#endif

namespace vxlforge {

const char gallery_manifest_name[] = "vxlseeds-files.txt";
const char gallery_manifest_header[] =
    "# vxlseeds gallery: the files it wrote here; a new gallery replaces them and removes those it no longer uses";

bool is_gallery_file_name(const std::string& name) {
  if (name == "index.html" || name == gallery_manifest_name) return true;
  if (name.rfind("seed-", 0) != 0 || name.find('/') != std::string::npos) return false;
  size_t digits = name[5] == '-' ? 6 : 5;  // a negative seed: "seed--5-top.png"
  size_t end = name.find_first_not_of("0123456789", digits);
  return end != digits && end != std::string::npos && (name[end] == '-' || name[end] == '.') && end + 1 < name.size();
}

std::string gallery_file_path(const std::string& dir, const std::string& name) {
  return (std::filesystem::path(dir) / name).string();
}

// The folder above `dir`, for messages: "." for a plain name.
static std::string parent_of(const std::string& dir) {
  std::string trimmed = dir;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : trimmed.substr(0, slash);
}

// Makes `dir` itself, never its parents, under the output-path rules
// (files/output_directory.h): a missing parent fails, and so does a link
// planted in a shared directory on the way.
static bool make_gallery_directory(const std::string& dir, std::string& error) {
  std::string reason;
  if (make_output_directory(dir.c_str(), reason)) return true;
  if (errno == ENOENT)
    error = dir + ": its parent folder " + parent_of(dir) + " does not exist (only the gallery folder itself is made)";
  else
    error = dir + ": " + reason;
  return false;
}

// Reads the earlier manifest, if there is one.
static bool read_manifest(gallery_files& f, std::string& error) {
  std::string path = gallery_file_path(f.dir, gallery_manifest_name);
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return true;
    error = path + ": " + std::strerror(errno);
    return false;
  }
  // Only a list that the caller or the folder's owner wrote is trusted, as
  // links are followed (files/output_path.h): in a shared folder another
  // user's list must not choose what a run removes.
  struct stat folder {};
  if (stat(f.dir.c_str(), &folder) != 0 || (info.st_uid != geteuid() && info.st_uid != folder.st_uid)) {
    error = path + ": belongs to another user; not trusted, the folder is not replaced";
    return false;
  }
  std::ifstream in(path);
  std::string line;
  if (!S_ISREG(info.st_mode) || !std::getline(in, line) || line != gallery_manifest_header) {
    error = path + ": not a vxlseeds gallery's list of files; the folder is not replaced";
    return false;
  }
  while (std::getline(in, line))
    if (is_gallery_file_name(line)) f.earlier.insert(line);
  return true;
}

// Only the caller's own folder: in another user's, its owner could put a
// link or a FIFO at any name the gallery writes, between a look at the name
// and the write.
static bool check_folder_owner(const std::string& dir, std::string& error) {
  struct stat folder {};
  if (stat(dir.c_str(), &folder) != 0) {
    error = dir + ": " + std::strerror(errno);
    return false;
  }
  if (folder.st_uid == geteuid()) return true;
  error = dir + ": belongs to another user; a gallery is written only into a folder of one's own";
  return false;
}

static bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// The list is kept current while the run writes: opened for appending at
// the first new name (made, with its header, when there is none), it gets
// each name before its file is written, so that a run killed or stopped part way leaves every file it
// made on the list, and the next run knows them as the gallery's own.
static bool open_running_list(gallery_files& f, std::string& error) {
  std::string path = gallery_file_path(f.dir, gallery_manifest_name);
  f.list_fd = open(path.c_str(), list_flags);
  if (f.list_fd < 0 && errno == ENOENT) {
    f.list_fd = open(path.c_str(), list_flags | O_CREAT | O_EXCL, 0666);
    if (f.list_fd >= 0 && !write_all(f.list_fd, std::string(gallery_manifest_header) + "\n")) {
      error = path + ": " + std::strerror(errno);
      return false;
    }
  }
  if (f.list_fd >= 0) return true;
  error = path + ": " + std::strerror(errno);
  return false;
}

static void close_running_list(gallery_files& f) {
  if (f.list_fd >= 0) close(f.list_fd);
  f.list_fd = -1;
}

bool open_gallery_folder(gallery_files& f, const std::string& dir, std::string& error) {
  f.dir = dir;
  f.earlier.clear();
  f.written.clear();
  close_running_list(f);
  return make_gallery_directory(dir, error) && check_folder_owner(dir, error) && read_manifest(f, error);
}

bool claim_gallery_file(gallery_files& f, const std::string& name, std::string& error) {
  struct stat info {};
  std::string path = gallery_file_path(f.dir, name);
  std::lock_guard<std::mutex> hold(f.lock);
  // This run's own names count too: work done again (a worker that ran out
  // of memory part way) writes them again.
  bool ours = name == gallery_manifest_name || f.earlier.count(name) != 0 || f.written.count(name) != 0;
  if (!ours && lstat(path.c_str(), &info) == 0) {
    error = path + ": not written by a gallery here; not replaced (move it away or choose another folder)";
    return false;
  }
  if (!ours && f.list_fd < 0 && !open_running_list(f, error)) return false;
  if (!ours && !write_all(f.list_fd, name + "\n")) {
    error = gallery_file_path(f.dir, gallery_manifest_name) + ": " + std::strerror(errno);
    return false;
  }
  f.written.insert(name);
  return true;
}

static bool write_manifest(const gallery_files& f, const std::set<std::string>& names, std::string& error) {
  std::string text = std::string(gallery_manifest_header) + "\n";
  for (const std::string& name : names) text += name + "\n";
  std::string path = gallery_file_path(f.dir, gallery_manifest_name);
  safe_output out;
  if (!open_safe_output(path.c_str(), out)) {
    error = path + ": " + out.error;
    return false;
  }
  bool written = write_safe_output(out, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  if (finish_safe_output(out, written) && written) return true;
  error = path + ": " + out.error;
  return false;
}

bool finish_gallery_folder(gallery_files& f, const std::vector<std::string>& used, bool published,
                           std::string& error) {
  close_running_list(f);
  std::set<std::string> all = f.earlier;
  all.insert(f.written.begin(), f.written.end());
  if (!published) return write_manifest(f, all, error);
  std::set<std::string> kept(used.begin(), used.end());
  kept.insert(gallery_manifest_name);
  if (!write_manifest(f, kept, error)) return false;
  for (const std::string& name : all) {
    if (kept.count(name) != 0) continue;
    std::string path = gallery_file_path(f.dir, name);
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && unlink(path.c_str()) != 0 && errno != ENOENT) {
      error = path + ": cannot remove: " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

}  // namespace vxlforge
