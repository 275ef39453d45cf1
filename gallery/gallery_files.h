// The gallery folder as the gallery's own: which files in it the gallery
// wrote, so that a re-run replaces exactly those, removes the ones it no
// longer uses, and leaves every other file alone.
//
//   open_gallery_folder(f, dir, error)      make DIR if it is missing (its parent must exist), read its manifest
//   claim_gallery_file(f, name, error)      may the gallery write DIR/name? records it as written
//   finish_gallery_folder(f, used, published, error)
//                                           write the whole manifest; when published, remove the files no longer used
//   is_gallery_file_name(name)              a name the gallery writes: index.html, the manifest, seed-N-*
//   gallery_file_path(dir, name)            DIR/name
//
// The manifest, DIR/vxlseeds-files.txt, is a text file: its first line is
// gallery_manifest_header, then one file name per line. A file of the
// folder is the gallery's when the manifest names it; only names of the
// gallery's own pattern count (index.html, vxlseeds-files.txt and
// "seed-" + the seed + a suffix, with no '/'), so a crafted manifest cannot
// aim a removal at any other file, and only a manifest that belongs to the
// caller or to the folder's owner is read at all (another's is an error).
//
// Rules:
// - DIR itself is made when it is missing (one mkdir, mode 0777 less the
//   umask); a missing parent is an error, so a mistyped path makes nothing.
//   A DIR that exists must be a directory, and the caller's own: a folder of
//   another user is refused (its owner could put a link or a FIFO at any
//   name the gallery writes between a look at the name and the write).
// - The manifest is kept current through the run: it is opened for
//   appending at the first name the run claims that it does not list (made,
//   with its header, when there is none), and each such name is appended
//   before its file is written. A run that is killed or stopped by a signal part way therefore
//   leaves every file it made named in the manifest, and the next run
//   replaces or removes them as the gallery's own.
// - A name the gallery is about to write that exists in DIR but is neither
//   in the manifest nor claimed by this run already belongs to someone else:
//   it is refused, nothing is written over it, and the run fails.
// - At the end of a run whose page was published, the manifest lists the
//   files the new page uses, and the files of the earlier manifest or of
//   this run that the page does not use are removed (regular files only).
//   When the page was not published (a failure), nothing is removed and the
//   manifest lists the earlier files and this run's together, so that a
//   later run still knows them.
// - The manifest is written through safe_output (files/safe_output.h).
//
// claim_gallery_file may be called from several threads at once; the other
// functions from one thread, before and after the claims.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vxlforge {

extern const char gallery_manifest_name[];    // "vxlseeds-files.txt"
extern const char gallery_manifest_header[];  // its first line, without the newline

struct gallery_files {
  std::string dir;                // as given
  std::set<std::string> earlier;  // the names in the earlier manifest
  std::mutex lock;                // guards `written` and the appends to list_fd
  std::set<std::string> written;  // the names this run claimed
  int list_fd = -1;               // the manifest, open for appending while the run writes
};

bool is_gallery_file_name(const std::string& name);
std::string gallery_file_path(const std::string& dir, const std::string& name);

bool open_gallery_folder(gallery_files& f, const std::string& dir, std::string& error);
bool claim_gallery_file(gallery_files& f, const std::string& name, std::string& error);
bool finish_gallery_folder(gallery_files& f, const std::vector<std::string>& used, bool published,
                           std::string& error);

}  // namespace vxlforge
