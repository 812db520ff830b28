/*
 * Guards a command's output path and puts a finished file in its place in one step. The check
 * functions look at the path with stat and print or return the reason for a refusal; they are
 * meant to run before any work is done. A StagedFile then writes to a temporary name beside the
 * target, and Commit renames it over the target. The temporary names also sit in a small slot
 * table shared with the signal handler, so an interrupted process can remove them. The order for a
 * writer is construct, test ok, write through Stream or TempPath, then Commit.
 */
#include "cli/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <random>

namespace cli {

// Any stat failure gives no identity, not only a missing file. Callers read that as "not the same
// file".
std::optional<FileIdentity> IdentityOf(const std::string& path) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

// "a/b.json" gives "a", "/b.json" gives "/" and "b.json" gives ".". The root needs its own case
// because cutting at position 0 would leave an empty name.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool OutputIsNotInput(const std::string& output, const std::vector<std::string>& inputs, const char* role) {
  std::optional<FileIdentity> out = IdentityOf(output);
  if (!out) return true;  // a file that does not exist yet is none of the inputs
  for (const std::string& in : inputs) {
    // An input that cannot be read by stat has no identity and so never equals out, which is known
    // to be set here.
    if (IdentityOf(in) == out) {
      std::cerr << "billtally: the output " << output << " is the " << role << " " << in
                << "; choose another output file\n";
      return false;
    }
  }
  return true;
}

bool OutputIsNotDocument(const std::string& output, const char* command, const char* kind, bool zipLike) {
  struct stat st;
  // A missing target, a folder or a device passes: only an existing regular file can be a document
  // worth protecting.
  if (::stat(output.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
  std::string ext;
  // The dot counts only in the last path component. For "a.ofd/list" a slash follows the dot, so
  // ext stays empty and the first bytes decide instead.
  if (std::size_t dot = output.find_last_of('.');
      dot != std::string::npos && output.find('/', dot) == std::string::npos)
    ext = output.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  bool document = ext == ".ofd" || ext == ".pdf";
  if (!document) {
    char head[5] = {};
    // O_NONBLOCK keeps the open from hanging if the name has become a FIFO without a writer since
    // the stat. A file that cannot be opened counts as no document.
    int fd = ::open(output.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
      ssize_t n = ::read(fd, head, sizeof head);
      ::close(fd);
      // The length tests keep a shorter file from matching on the zero bytes left in head. zipLike
      // has to be false for a command whose own output is a zip package, such as .xlsx, or it
      // would refuse to replace its earlier result.
      document =
          (n == 5 && std::memcmp(head, "%PDF-", 5) == 0) || (zipLike && n >= 4 && std::memcmp(head, "PK\3\4", 4) == 0);
    }
  }
  if (!document) return true;
  std::cerr << "billtally: the output " << output << " is an invoice document; " << command << " writes " << kind
            << ": choose another output file\n";
  return false;
}

bool OutputFolderUsable(const std::string& output, std::string& error, bool regularOnly) {
  const std::string folder = FolderOf(output);
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) {
    error = "cannot write " + output + ": the folder " + folder + " does not exist (" + std::strerror(errno) + ")";
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    error = "cannot write " + output + ": " + folder + " is not a folder";
    return false;
  }
  struct stat target;
  // A target that does not exist yet is fine, so a failed stat is no error here, unlike the one
  // for the folder.
  if (::stat(output.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
    error = "cannot write " + output + ": it is a folder; name the file to write";
    return false;
  }
  if (regularOnly && ::stat(output.c_str(), &target) == 0 && !S_ISREG(target.st_mode)) {
    error = "cannot write " + output + ": it is not a regular file (a device, FIFO or socket)";
    return false;
  }
  return true;
}

// ---- Temporary files removed on signals ------------------------------------------------------

namespace {

constexpr int kSlots = 8;
constexpr std::size_t kPathMax = 4096;
// Fixed arrays, because the signal handler may not allocate or take locks. They cover at most
// eight temporary files at a time.
char g_paths[kSlots][kPathMax];
std::atomic<bool> g_used[kSlots];

// Copies the name into a free slot and returns its index, or -1 when the name does not fit with
// its final zero or all slots are taken. The exchange lets only one thread claim a slot. With -1
// the file is still written, but the handler does not know it.
int Register(const std::string& path) {
  if (path.size() >= kPathMax) return -1;
  for (int i = 0; i < kSlots; ++i) {
    bool expected = false;
    if (g_used[i].load() || !g_used[i].compare_exchange_strong(expected, true)) continue;
    // Marked used before the name is complete: the handler then removes a name not yet made.
    std::memcpy(g_paths[i], path.c_str(), path.size() + 1);
    return i;
  }
  return -1;
}

// Clears only the flag; the old name stays in the array until the next Register overwrites it.
// Slot -1 is accepted, so callers need not test for it.
void Unregister(int slot) {
  if (slot >= 0) g_used[slot].store(false);
}

// Uses only calls allowed in a signal handler. After the unlinks it restores the default action
// and raises the signal again, so the parent sees a death by that signal: a shell reports 143 for
// SIGTERM, which is 128 + 15.
void OnSignal(int sig) {
  for (int i = 0; i < kSlots; ++i)
    if (g_used[i].load()) ::unlink(g_paths[i]);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

void InstallCleanupHandlers() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction old;
    // A signal the caller ignores (nohup) stays ignored.
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &sa, nullptr);
  }
}

HeldSignals::HeldSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, &old_);
}

// Puts back the saved mask instead of unblocking the three signals, so a holder inside another one
// leaves them blocked until the outer one ends.
HeldSignals::~HeldSignals() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

// ---- StagedFile ------------------------------------------------------------------------------

StagedFile::StagedFile(std::string target) : target_(std::move(target)) {
  struct stat st;
  if (::stat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    // A device or a FIFO (/dev/stdout, a pipe) is written as it is: there is no file to replace.
    fd_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) error_ = std::strerror(errno);
    direct_ = true;
    return;
  }
  // The temporary file must share the target's folder, since rename cannot cross file systems.
  const std::size_t slash = target_.find_last_of('/');
  const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  const std::string folder = FolderOf(target_);
  // A target such as "out/" has no file name. ok() then stays false and Error() gives the reason.
  if (base.empty()) {
    error_ = std::strerror(EISDIR);
    return;
  }
  std::random_device rd;
  // Only a name collision leads to another try with a new suffix; any other error ends the loop at
  // once.
  for (int attempt = 0; attempt < 64; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(rd()));
    // For "/data/list.json" and the suffix 0a1b2c3d this gives "/data/.list.json.0a1b2c3d.part".
    std::string name = (folder == "/" ? "/" : folder + "/") + "." + base + "." + suffix + ".part";
    // Registered before the open, so a signal that arrives just after the file is created already
    // finds its name.
    int slot = Register(name);
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      // The new file keeps the permissions of the one it replaces (a private list stays private).
      struct stat old;
      if (::stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd, old.st_mode & 07777);
      fd_ = fd;
      temp_ = std::move(name);
      slot_ = slot;
      return;
    }
    const int err = errno;
    Unregister(slot);
    if (err != EEXIST) {
      error_ = std::strerror(err);
      return;
    }
  }
  error_ = std::strerror(EEXIST);
}

StagedFile::~StagedFile() {
  if (!committed_) Remove();
}

// Closes the stream or the descriptor, never both, because the stream owns the descriptor once
// Stream has made it. After a failed Commit this runs again in the destructor; the reset members
// prevent a second close.
void StagedFile::Remove() {
  if (stream_)
    std::fclose(stream_);
  else if (fd_ >= 0)
    ::close(fd_);
  stream_ = nullptr;
  fd_ = -1;
  if (!temp_.empty() && !direct_) ::unlink(temp_.c_str());
  Unregister(slot_);
  slot_ = -1;
}

// fdopen hands the descriptor to the stream, so fd_ is given up. Later calls return the same
// stream; the result is null when nothing is open or fdopen fails.
FILE* StagedFile::Stream() {
  if (!stream_ && fd_ >= 0) {
    stream_ = ::fdopen(fd_, "wb");
    if (stream_) fd_ = -1;
  }
  return stream_;
}

// The order carries the guarantee: flush, sync, close, rename, then sync the folder. Renaming
// before the data is on the disk could leave a damaged target after a crash.
bool StagedFile::Commit(std::string* error) {
  // The error number is passed in as an argument, so it is read before Remove closes and unlinks,
  // which may change errno.
  auto fail = [&](int err) {
    if (error) *error = std::strerror(err);
    Remove();
    return false;
  };
  if (!ok()) return fail(EBADF);
  if (stream_ && std::fflush(stream_) != 0) return fail(errno);
  if (direct_) {
    int closed = stream_ ? std::fclose(stream_) : ::close(fd_);
    stream_ = nullptr;
    fd_ = -1;
    committed_ = true;
    if (closed != 0) return fail(errno);
    return true;
  }
  int fd = stream_ ? ::fileno(stream_) : fd_;
  // The file may have been written under its name by another writer (the Excel library opens
  // the temporary name itself): what is on the disk under the name is what is synced.
  int byName = ::open(temp_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (byName < 0) return fail(errno);
  const bool synced = ::fsync(byName) == 0 && ::fsync(fd) == 0;
  // Saved here because the close that follows may overwrite errno.
  const int syncErr = errno;
  ::close(byName);
  if (!synced) return fail(syncErr);
  int closed = stream_ ? std::fclose(stream_) : ::close(fd_);
  // Reset before the result is tested: even a failed close has used up the handle, and Remove must
  // not close it again.
  stream_ = nullptr;
  fd_ = -1;
  if (closed != 0) return fail(errno);
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail(errno);
  committed_ = true;
  Unregister(slot_);
  slot_ = -1;
  // Syncing the folder makes the rename itself last through a power loss. Its result is ignored
  // because the new file is already in place.
  int dir = ::open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace cli
