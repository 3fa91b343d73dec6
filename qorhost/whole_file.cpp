/*
 * Replaces a file's content in one step by writing to a temporary beside it and renaming that over
 * the target. Data goes from append into a memory buffer, from there to the descriptor in flush,
 * and reaches the target's name in commit. An object is idle, open (fd_ set) or finished (closed,
 * temporary kept), and discard leads back to idle from each of these. The first start in a
 * directory also removes temporaries there whose process is gone, which it learns from the process
 * number in their names.
 */
#include "qorhost/whole_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <utility>

namespace qor {

namespace fs = std::filesystem;

namespace {

// Text is written to the file in blocks of this size.
constexpr size_t kBlockBytes = size_t{1} << 20;
constexpr std::string_view kSuffix = ".tmp";
constexpr size_t kRandomDigits = 16;

// A random part of a temporary file's name: 16 hexadecimal digits.
std::string random_name_part() {
  // One generator per thread, so drawing a name needs no lock. The process number is mixed into
  // the seed besides the device's values.
  static thread_local std::mt19937_64 generator{[] {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device() ^ static_cast<uint64_t>(::getpid());
  }()};
  // Sixteen digits and the closing null; the format pads with zeros, so the length that
  // temporary_owner relies on is fixed.
  char text[kRandomDigits + 1];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
  return text;
}

// ".<name>.<pid>.<random>.tmp" beside the target: a name that starts with a
// point is no data set's file.
std::string temporary_name(const fs::path& target) {
  // For out/a.csv in process 4321 this gives a name such as out/.a.csv.4321.0123456789abcdef.tmp.
  // The same directory also means the same file system in the usual case, which rename needs.
  return (target.parent_path() /
          ("." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
           random_name_part() + std::string(kSuffix)))
      .string();
}

// The process number of a temporary's name, or 0 when the name is not one a
// run makes.
pid_t temporary_owner(const std::string& name) {
  // The shortest name possible has 25 characters: the leading point, one character of the target,
  // a point, one digit, a point, 16 digits and the suffix. The test also keeps the subtractions
  // below from wrapping around.
  if (name.size() < 1 + kRandomDigits + kSuffix.size() + 4 || name[0] != '.' ||
      name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
    return 0;
  }
  // The name is parsed from its end, because the target's own name may hold points and digits.
  const size_t random_start = name.size() - kSuffix.size() - kRandomDigits;
  for (size_t i = random_start; i < random_start + kRandomDigits; ++i) {
    if (std::isxdigit(static_cast<unsigned char>(name[i])) == 0) return 0;
  }
  if (name[random_start - 1] != '.') return 0;
  const size_t pid_end = random_start - 1;
  size_t pid_start = pid_end;
  while (pid_start > 0 && name[pid_start - 1] >= '0' && name[pid_start - 1] <= '9') --pid_start;
  // At least one character of the target's name before the process number.
  if (pid_start == pid_end || pid_end - pid_start > 9 || pid_start < 3 ||
      name[pid_start - 1] != '.') {
    return 0;
  }
  pid_t pid = 0;
  // At most nine digits were let through, so the sum stays below 2^31.
  for (size_t i = pid_start; i < pid_end; ++i) pid = pid * 10 + (name[i] - '0');
  return pid;
}

// Each directory is swept once per run, when the run first writes into it.
void sweep_once(const fs::path& dir) {
  static std::mutex lock;
  static std::set<std::string> swept;
  // The parent of a bare file name is empty, which stands for the current directory.
  const std::string key = dir.empty() ? std::string(".") : dir.string();
  {
    // The lock covers the set alone, not the walk through the directory, so threads do not wait
    // for each other's sweeps.
    std::lock_guard<std::mutex> hold(lock);
    if (!swept.insert(key).second) return;
  }
  remove_dead_temporaries(key);
}

}  // namespace

bool left_by_dead_run(const std::string& path, pid_t pid, bool directory) {
  // This run's own temporaries may still be in use by another WholeFile, so they are never taken
  // for leftovers.
  if (pid <= 0 || pid == ::getpid()) return false;
  struct stat st {};
  // lstat looks at a link itself, not at what it points to, so the type test below turns links
  // away.
  if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return false;
  if (directory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return false;
  // A process that exists, or that this user may not signal, still runs.
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

int remove_dead_temporaries(const std::string& dir) {
  std::error_code ec;
  int removed = 0;
  // The error code forms of the iterator do not throw: a directory that cannot be opened gives 0,
  // and an error midway ends the walk with the count so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const pid_t pid = temporary_owner(name);
    if (pid <= 0 || !left_by_dead_run(it->path().string(), pid, false)) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

WholeFile& WholeFile::operator=(WholeFile&& other) noexcept {
  if (this != &other) {
    // The temporary this object held is removed before it takes over the other's; its unsaved text
    // is lost.
    discard();
    fd_ = std::exchange(other.fd_, -1);
    failed_ = std::exchange(other.failed_, false);
    finished_ = std::exchange(other.finished_, false);
    target_ = std::move(other.target_);
    temporary_ = std::move(other.temporary_);
    buffer_ = std::move(other.buffer_);
    // A moved-from string may keep its text. Were the name left there, the other object's
    // destructor would delete the file that now belongs to this one.
    other.temporary_.clear();
    other.buffer_.clear();
  }
  return *this;
}

bool WholeFile::start(const std::string& target, bool keep_content) {
  discard();
  target_ = target;
  failed_ = false;
  finished_ = false;
  const fs::path path(target);
  sweep_once(path.parent_path());
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    const std::string name = temporary_name(path);
    // O_EXCL makes the open fail when the name exists. Just that failure is worth another random
    // name; other errors end the loop.
    fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      temporary_ = name;
    } else if (errno != EEXIST) {
      break;
    }
  }
  if (fd_ < 0) return false;
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    // The file it replaces keeps its permissions, as writing over it would.
    ::fchmod(fd_, existing.st_mode & 07777);
    if (keep_content) {
      const int in = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
      if (in < 0) {
        discard();
        return false;
      }
      char block[1 << 16];
      ssize_t n = 0;
      // An interrupted read is tried again. The loop ends with n at 0 at the end of the file,
      // below 0 on an error, or above 0 when append failed, which failed_ then shows.
      while ((n = ::read(in, block, sizeof block)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0 && !append(std::string_view(block, static_cast<size_t>(n)))) break;
      }
      ::close(in);
      if (n < 0 || failed_) {
        discard();
        return false;
      }
    }
  }
  return true;
}

bool WholeFile::flush() {
  size_t done = 0;
  while (!failed_ && done < buffer_.size()) {
    // write may take fewer bytes than asked, so done moves on by what was taken and the rest is
    // sent again.
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed_ = true;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // The buffer is emptied after a failure too; failed_ then makes later appends and finish return
  // false.
  buffer_.clear();
  return !failed_;
}

bool WholeFile::append(std::string_view text) {
  if (fd_ < 0 || failed_) return false;
  buffer_.append(text);
  return buffer_.size() < kBlockBytes || flush();
}

bool WholeFile::finish() {
  if (finished_) return true;
  if (fd_ < 0 || failed_ || !flush()) {
    discard();
    return false;
  }
  const int fd = fd_;
  // Cleared before the close, so that discard does not close the same number again, which another
  // thread may have been given meanwhile.
  fd_ = -1;
  if (::close(fd) != 0) {
    discard();
    return false;
  }
  finished_ = true;
  return true;
}

bool WholeFile::reopen() {
  // A file not yet finished needs no opening; the result tells whether it can still be appended
  // to.
  if (!finished_) return fd_ >= 0 && !failed_;
  fd_ = ::open(temporary_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd_ < 0) {
    discard();
    return false;
  }
  finished_ = false;
  return true;
}

bool WholeFile::commit() {
  if (!finish()) return false;
  // From here started() is false whether or not the rename succeeds.
  finished_ = false;
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
    return false;
  }
  temporary_.clear();
  return true;
}

void WholeFile::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
  }
  finished_ = false;
  buffer_.clear();
  buffer_.shrink_to_fit();
}

bool write_file_whole(const std::string& target, std::string_view bytes, std::string* error) {
  WholeFile file;
  // When a step fails, the destructor of file removes whatever temporary is left.
  const bool written = file.start(target) && file.append(bytes) && file.commit();
  if (!written && error != nullptr) *error = "cannot write " + target;
  return written;
}

}  // namespace qor
