// Files written whole or not at all. Every file qor writes (CODE files, the
// JSON document, CSV tables, graphs, output data sets) goes to a temporary
// file beside its target and is renamed over the target once all of it is
// written, so that a failure, a full disk or a killed run never leaves a
// target cut short: it stays as it was.
//
// A temporary is named ".<target's name>.<process id>.<16 hex digits>.tmp".
// The process number lets a later run remove the temporaries of runs that
// were killed, as it removes their WORK folders.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

namespace qor {

class WholeFile {
 public:
  WholeFile() = default;
  ~WholeFile() { discard(); }
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;
  // The file, written or finished, changes hands.
  WholeFile(WholeFile&& other) noexcept { *this = std::move(other); }
  WholeFile& operator=(WholeFile&& other) noexcept;

  // Makes the temporary file for target, created exclusively (an existing
  // file or link of its name is never written through), with the
  // permissions of the file it replaces. With keep_content the target's
  // present bytes come first (a file appended to). False when it cannot be
  // made.
  bool start(const std::string& target, bool keep_content = false);
  bool started() const { return fd_ >= 0 || finished_; }
  // Appends text, written to the file in large blocks; false once any write
  // has failed.
  bool append(std::string_view text);
  // Writes what is left and closes the temporary, which stays until commit
  // or discard; false when a write failed (the temporary is then removed).
  bool finish();
  // Opens a finished temporary again to append to it.
  bool reopen();
  // Finishes the file and renames it over the target; false when any of
  // that failed (the temporary is then removed and the target left as it
  // was).
  bool commit();
  // Closes and removes the temporary file; the target is left as it was.
  void discard();
  const std::string& target() const { return target_; }
  const std::string& temporary_path() const { return temporary_; }

 private:
  bool flush();
  int fd_ = -1;
  bool failed_ = false;
  bool finished_ = false;
  std::string target_;
  std::string temporary_;
  std::string buffer_;
};

// Writes bytes to target through a temporary file. False, with the reason in
// *error when given, when it could not be written whole.
bool write_file_whole(const std::string& target, std::string_view bytes,
                      std::string* error = nullptr);

// Removes the temporaries of whole files in dir that runs now gone left
// behind: regular files of this user named as above whose process no longer
// exists. Returns how many it removed. A run does this for each library it
// maps and for each directory it first writes a file into.
int remove_dead_temporaries(const std::string& dir);

// Whether the entry at path, which process pid made, was left by a run that
// is gone: an entry of this user (a directory or a regular file as asked,
// never a link) whose process no longer exists. A process this user may not
// signal counts as running.
bool left_by_dead_run(const std::string& path, pid_t pid, bool directory);

}  // namespace qor
