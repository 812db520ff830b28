/*
 * Shared groundwork for the commands: it starts the plugin host, turns arguments into a list of
 * files, spreads work over threads, draws progress on standard error and writes the output.
 * Session::Start has to succeed before Invoice is used. RunOrdered gives each worker a slot
 * number, which fits the slot that ProgressBar::SetFraction expects, and hands results to its emit
 * callback in input order. OutputSink buffers text, and output going to a named file takes effect
 * only through Commit.
 */
#include "cli/app.h"

#include "cli/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>

namespace fs = std::filesystem;

namespace cli {

// A log file that cannot be opened is reported but does not stop the command.
Session::Session(const GlobalOptions& options) : options_(options) {
  TQLogger& log = host_.Logger();
  log.SetLevel(options.logLevel);
  if (!options.logFile.empty() && !log.OpenFile(options.logFile.c_str()))
    std::cerr << "billtally: cannot write the log file " << options.logFile << "; logging to standard error\n";
}

// Load errors are printed even when other plugins load. Start fails only if no plugin loaded, the
// OFD invoice interface is absent, or documents are needed and there is no document manager.
bool Session::Start(bool needDocuments) {
  std::vector<std::string> errors;
  int n = host_.LoadPlugins(options_.pluginFolder, &errors);
  for (const std::string& e : errors) std::cerr << "billtally: " << e << "\n";
  invoice_ = host_.GetInvoiceInterface(TQ_DOC_OFD);
  if (n == 0 || !invoice_) {
    std::cerr << "billtally: the invoice plugin is not available (looked in "
              << (options_.pluginFolder.empty() ? TQHost::DefaultPluginFolder() : options_.pluginFolder)
              << "); reinstall billtally or pass --plugins with the folder that holds libbilltally.so\n";
    return false;
  }
  if (needDocuments && !host_.GetDocumentManager()) {
    std::cerr << "billtally: this host library was built without its OFD engine\n";
    return false;
  }
  return true;
}

// The interface chosen for the context comes first; the OFD one fetched by Start is the fallback.
ITQApiInvoice_Dev* Session::Invoice(ITQApiContext* ctx) const {
  ITQApiInvoice_Dev* forType = TQInvoiceInterfaceFor(host_, ctx);
  return forType ? forType : invoice_;
}

namespace {

// Walks folder for *.ofd and *.pdf files, depth first; links to folders are not followed.
void WalkFolder(const fs::path& folder, std::vector<std::string>& found, int* unreadable,
                const std::optional<FileIdentity>& skip, int depth) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) {
    std::cerr << "billtally: cannot read the folder " << folder.string() << ": " << ec.message()
              << "; its files are left out\n";
    if (unreadable) ++*unreadable;
    return;
  }
  // Subfolders are set aside and walked after the loop. By then the iterator has reached its end
  // and released its directory, so a deep tree does not hold one open handle per level.
  std::vector<fs::path> subfolders;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code e;
    // symlink_status looks at the link itself, so a linked folder is not taken for a directory and
    // cycles cannot arise. The is_regular_file test below does follow links, so a link to a file
    // is accepted.
    const fs::file_status link = it->symlink_status(e);
    if (e) {
      // An entry that cannot even be looked at (its path too long, gone meanwhile).
      std::cerr << "billtally: cannot read " << it->path().string() << ": " << e.message() << "; it is left out\n";
      if (unreadable) ++*unreadable;
      continue;
    }
    if (fs::is_directory(link)) {
      subfolders.push_back(it->path());
      continue;
    }
    if (!it->is_regular_file(e)) continue;
    std::string ext = it->path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext != ".ofd" && ext != ".pdf") continue;
    if (skip && IdentityOf(it->path().string()) == skip) continue;  // the command's own output
    found.push_back(it->path().string());
  }
  if (ec) {
    std::cerr << "billtally: cannot read the folder " << folder.string() << " to its end: " << ec.message()
              << "; the rest of its files are left out\n";
    if (unreadable) ++*unreadable;
  }
  // The starting folder has depth 0. Folders down to depth 65 are read and nothing below them is
  // entered, which bounds the recursion.
  if (depth > 64) return;
  for (const fs::path& sub : subfolders) WalkFolder(sub, found, unreadable, skip, depth + 1);
}

}  // namespace

// Arguments keep their order, and only the files found inside a folder are sorted, since directory
// order is unspecified. An argument that is not a folder passes through unchecked, whatever its
// extension and even if it equals skip. Duplicates stay.
std::vector<std::string> ExpandInputs(const std::vector<std::string>& args, int* unreadable, const std::string& skip) {
  std::vector<std::string> out;
  const std::optional<FileIdentity> skipId = IdentityOf(skip);
  for (const std::string& a : args) {
    std::error_code ec;
    if (fs::is_directory(a, ec)) {
      std::vector<std::string> found;
      WalkFolder(a, found, unreadable, skipId, 0);
      std::sort(found.begin(), found.end());
      out.insert(out.end(), found.begin(), found.end());
    } else {
      out.push_back(a);
    }
  }
  return out;
}

// hardware_concurrency may return 0, hence the floor of 1. With 8 requested and 3 inputs the
// result is 3; with 0 requested, 4 hardware threads and 10 inputs it is 4.
int ResolveJobs(int requested, size_t inputs) {
  int n = requested > 0 ? requested : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  if (inputs > 0 && static_cast<size_t>(n) > inputs) n = static_cast<int>(inputs);
  return std::max(1, n);
}

// 0 turns the bar off and 1 turns it on; other values show it only for several inputs on a
// terminal.
bool ShouldShowProgress(int setting, size_t inputs) {
  if (setting == 0) return false;
  if (setting == 1) return true;
  return inputs > 1 && isatty(STDERR_FILENO);
}

// The array size is read from fractionCount_, and members are initialised in declaration order, so
// the class must declare fractionCount_ before fractions_.
ProgressBar::ProgressBar(size_t total, bool enabled)
    : enabled_(enabled),
      total_(total),
      fractionCount_(std::max<size_t>(64, std::thread::hardware_concurrency())),
      fractions_(new std::atomic<double>[fractionCount_]) {
  for (size_t i = 0; i < fractionCount_; ++i) fractions_[i].store(0.0, std::memory_order_relaxed);
}

ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::SetFraction(size_t slot, double fraction) {
  if (!enabled_) return;
  // A worker never waits for the bar: when another thread is drawing, this update is skipped
  // (the next one, or the end of the file, draws again).
  if (slot < fractionCount_) fractions_[slot].store(std::clamp(fraction, 0.0, 1.0), std::memory_order_relaxed);
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  Draw(false);
}

// This does not clear the worker's fraction. The caller has to set it back to 0, or the finished
// file is counted twice in the sum.
void ProgressBar::FileDone() {
  if (!enabled_) return;
  // The atomic increment lets exactly one thread see the total. That thread waits for the lock,
  // because no later update would draw the final state.
  bool last = ++done_ == total_;
  std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
  if (last)
    lock.lock();
  else if (!lock.try_lock())
    return;
  Draw(last);
}

// Clears the bar's line and stops further drawing; a repeated call, such as the destructor's, does
// nothing.
void ProgressBar::Finish() {
  if (!enabled_ || finished_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  finished_ = true;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
}

// print runs with the mutex held, so it must not call back into the bar. The forced redraw then
// restores the line straight away.
void ProgressBar::Interrupt(const std::function<void()>& print) {
  if (!enabled_ || finished_) {
    print();
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  print();
  Draw(true);
}

// Callers hold mutex_. With 4 files, 1 done and two in flight at 0.5 each, the value is (1 + 1) /
// 4 = 0.5, drawn as 15 of 30 marks and 50%. An unforced frame also needs a gain of at least 0.005,
// so a value that falls back is not drawn.
void ProgressBar::Draw(bool force) {
  if (finished_ || total_ == 0) return;
  double inflight = 0;
  for (size_t i = 0; i < fractionCount_; ++i) inflight += fractions_[i].load(std::memory_order_relaxed);
  double value = (static_cast<double>(done_.load()) + inflight) / static_cast<double>(total_);
  value = std::clamp(value, 0.0, 1.0);
  auto now = std::chrono::steady_clock::now();
  // At most one frame per 50 ms, each a write to the terminal, unless asked for one.
  if (!force && (value - lastDrawn_ < 0.005 || now - lastDrawTime_ < std::chrono::milliseconds(50))) return;
  lastDrawn_ = value;
  lastDrawTime_ = now;
  const int width = 30;
  int filled = static_cast<int>(value * width + 0.5);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(width - filled), '.');
  std::fprintf(stderr, "\r[%s] %3d%%  %zu/%zu files", bar.c_str(), static_cast<int>(value * 100 + 0.5), done_.load(),
               total_);
  std::fflush(stderr);
}

// work runs concurrently without the lock, while emit runs under it, one index at a time. If item
// 2 finishes first it waits; once 0 is done, 0 is emitted, and the thread that finishes 1 emits
// both 1 and 2. Neither callback may throw on a worker thread, as that would end the process.
void RunOrdered(size_t count, int jobs, const std::function<void(size_t, size_t)>& work,
                const std::function<void(size_t)>& emit) {
  std::mutex mutex;
  std::vector<bool> finished(count, false);
  size_t nextToEmit = 0;
  std::atomic<size_t> nextToTake{0};
  auto worker = [&](size_t slot) {
    for (;;) {
      size_t i = nextToTake++;
      if (i >= count) return;
      work(i, slot);
      std::lock_guard<std::mutex> lock(mutex);
      // vector<bool> packs its flags into shared words, so even writes to different indexes need
      // the lock.
      finished[i] = true;
      while (nextToEmit < count && finished[nextToEmit]) emit(nextToEmit++);
    }
  };
  // A single worker runs on the calling thread as slot 0.
  if (jobs <= 1 || count <= 1) {
    worker(0);
    return;
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < jobs; ++t) threads.emplace_back(worker, static_cast<size_t>(t));
  for (auto& t : threads) t.join();
}

OutputSink::OutputSink(const std::string& path) : path_(path) {
  if (!path.empty() && path != "-") {
    staged_ = std::make_unique<StagedFile>(path);
    file_ = staged_->Stream();
    owned_ = true;
  } else {
    file_ = stdout;
  }
  buffer_.reserve(kFlushBytes * 2);
  lastFlush_ = std::chrono::steady_clock::now();
}

// An uncommitted file is removed with its StagedFile: the old output stays.
OutputSink::~OutputSink() {
  // Only standard output is flushed here, and the result is dropped; a caller that must know about
  // failures uses Commit.
  if (!owned_) Flush();
}

std::string OutputSink::Error() const { return staged_ ? staged_->Error() : std::string(); }

// The age of the buffer is checked only on a write, so text from the last call may wait until
// Flush or Commit.
void OutputSink::Write(std::string_view text) {
  buffer_.append(text.data(), text.size());
  if (buffer_.size() >= kFlushBytes || std::chrono::steady_clock::now() - lastFlush_ >= kFlushAfter) Flush();
}

// failed_ is not reset here, so one failed write makes each later Flush, and the Commit, fail too.
// The buffer is cleared even after a short write.
bool OutputSink::Flush() {
  if (!file_) return false;
  if (!buffer_.empty()) {
    if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) failed_ = true;
    buffer_.clear();
  }
  if (std::fflush(file_) != 0) failed_ = true;
  lastFlush_ = std::chrono::steady_clock::now();
  return !failed_;
}

// Meant to be called once. For a file it sets file_ to null either way, so a second call fails in
// Flush.
bool OutputSink::Commit(std::string* error) {
  const bool flushed = Flush();
  if (!owned_) {
    if (!flushed && error) *error = std::strerror(errno);
    return flushed;
  }
  if (!flushed) {
    // The failure may date from an earlier flush, leaving errno at 0; EIO then stands in so that
    // the message does not report success.
    if (error) *error = std::strerror(errno ? errno : EIO);
    staged_.reset();
    file_ = nullptr;
    return false;
  }
  file_ = nullptr;
  return staged_->Commit(error);
}

bool OutputSink::CommitOrReport() {
  std::string error;
  if (Commit(&error)) return true;
  if (owned_)
    std::cerr << "billtally: cannot write " << path_ << ": " << error
              << "; the old file, if any, is left as it was\n";
  else
    std::cerr << "billtally: cannot write standard output: " << error << "\n";
  return false;
}

std::string JsonEscape(const std::string& s) {
  std::string out;
  out.reserve(s.size() + 2);
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

// Uppercase hexadecimal without padding: 26 gives 0x1A.
std::string ErrorCodeText(TQErrorCode code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", code);
  return buf;
}

}  // namespace cli
