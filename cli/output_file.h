// What the writing commands (extract -o, excel, merge) do around their output file: refuse an
// output that is one of their inputs, and replace the output whole or not at all.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// A file as the file system knows it: two names with the same identity are one file, whatever
// links, "./" or letter case (on a file system that folds it) tell them apart.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};
// The identity of the file a name leads to (links followed); none when it does not exist.
std::optional<FileIdentity> IdentityOf(const std::string& path);

// The folder a file name is in ("." for a bare name).
std::string FolderOf(const std::string& path);

// When output names the same file as one of inputs, prints
// "billtally: the output <output> is the <role> <input>; choose another output file" and returns false.
bool OutputIsNotInput(const std::string& output, const std::vector<std::string>& inputs, const char* role);

// When output is an existing invoice document (an .ofd or .pdf name, a PDF, or with zipLike a
// zip package) that the command would overwrite with another kind of file, prints
// "billtally: the output <output> is an invoice document; <command> writes <kind>: choose
// another output file" and returns false.
bool OutputIsNotDocument(const std::string& output, const char* command, const char* kind, bool zipLike);

// False (with the reason in error) when the output's folder does not exist or is no folder, when
// the output is a folder, or, with regularOnly, when it exists and is no regular file.
bool OutputFolderUsable(const std::string& output, std::string& error, bool regularOnly = false);

// A new file that becomes `target` only when it is complete. It is made exclusively in the
// target's folder under a name of its own (".<name>.<random>.part", created with O_EXCL and
// O_NOFOLLOW, so neither an existing file nor a planted link is ever written through), and
// renamed over the target by Commit after it was flushed to the disk. Until then the target
// keeps its old bytes; the temporary file is removed by the destructor, and by SIGTERM, SIGINT
// and SIGHUP once InstallCleanupHandlers has run. A target that is a device or a FIFO is
// written in place (there is no file to replace).
class StagedFile {
 public:
  explicit StagedFile(std::string target);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  bool ok() const { return fd_ >= 0 || stream_; }
  // Why the temporary file could not be made (errno text).
  const std::string& Error() const { return error_; }
  const std::string& Target() const { return target_; }
  const std::string& TempPath() const { return temp_; }
  // The open file as a stream; the StagedFile keeps owning it.
  FILE* Stream();
  // Flushes, syncs and renames the file over the target. False with the cause in *error; the
  // temporary file is removed then, and the target is untouched.
  bool Commit(std::string* error);

 private:
  void Remove();
  std::string target_, temp_, error_;
  int fd_ = -1;
  FILE* stream_ = nullptr;
  int slot_ = -1;
  bool committed_ = false;
  bool direct_ = false;  // the target is a device or FIFO, written in place
};

// Removes every open StagedFile's temporary file on SIGTERM, SIGINT and SIGHUP, then ends the
// process by that same signal (its default action).
void InstallCleanupHandlers();

// Holds SIGTERM, SIGINT and SIGHUP back on this thread while it lives: for the moment a writer
// outside this file has a temporary file of its own (the host's save of a merged document),
// which the handlers do not know. A signal that came meanwhile is taken when it ends.
class HeldSignals {
 public:
  HeldSignals();
  ~HeldSignals();

 private:
  sigset_t old_;
};

}  // namespace cli
