#include "cli/app.h"

#include "host/ca_stream.h"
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

Session::Session(const GlobalOptions& options) : options_(options) {
  TQLogger& log = host_.Logger();
  log.SetLevel(options.logLevel);
  if (!options.logFile.empty() && !log.OpenFile(options.logFile.c_str()))
    std::cerr << "billtally: cannot write the log file " << options.logFile << "; logging to standard error\n";
}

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

ITQApiInvoice_Dev* Session::Invoice(ITQApiContext* ctx) const {
  IG_Document* doc = ctx ? ctx->GetDocument() : nullptr;
  ITQApiInvoice_Dev* forType = doc ? host_.GetInvoiceInterface(doc->GetDocType()) : nullptr;
  return forType ? forType : invoice_;
}

namespace {

// A file read whole into memory, for the engine to open from there.
class FileBytes : public ICA_StreamReader {
 public:
  size_t GetSize() override { return bytes_.size; }
  bool ReadBlock(void* buffer, size_t offset, size_t size) override {
    if (offset > bytes_.size || size > bytes_.size - offset) return false;
    if (size) std::memcpy(buffer, bytes_.data.get() + offset, size);
    return true;
  }
  const uint8_t* GetData() override { return reinterpret_cast<const uint8_t*>(bytes_.data.get()); }
  Session::FileBuffer& Bytes() { return bytes_; }

 private:
  Session::FileBuffer bytes_;
};

// Files above this size are left to the engine's own file reader and its limits.
constexpr off_t kReadWholeLimit = 16 << 20;

}  // namespace

Session::QuickRead Session::ReadWhole(const std::string& path, FileBuffer& bytes) {
  // O_NONBLOCK: a FIFO given by name is left to the slower path below, not waited for here.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return QuickRead::kUnsure;
  struct stat st;
  QuickRead result = QuickRead::kUnsure;
  if (::fstat(fd, &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      result = QuickRead::kDirectory;
    } else if (S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= kReadWholeLimit) {
      const size_t size = static_cast<size_t>(st.st_size);
      bytes.data = std::make_unique_for_overwrite<char[]>(size);
      size_t got = 0;
      while (got < size) {
        ssize_t n = ::read(fd, bytes.data.get() + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      bytes.size = got;
      result = got == size ? QuickRead::kRead : QuickRead::kUnsure;
    }
  }
  ::close(fd);
  return result;
}

namespace {

bool StartsAsPdf(const char* bytes, size_t size) { return size >= 5 && std::memcmp(bytes, "%PDF-", 5) == 0; }

// The first bytes of a regular file, for telling a PDF from an OFD package.
bool FileStartsAsPdf(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  char head[5];
  ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  return n == 5 && StartsAsPdf(head, 5);
}

}  // namespace

Session::Opened Session::Open(const std::string& path) {
  Opened r;
  // Only regular files are read: a device would be read without end, a FIFO waited for.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    r.error = err == ENOENT ? "no such file" : std::strerror(err);
    r.code = err == ENOENT ? TQ_ERR_NOT_FOUND : TQ_ERR_IO;
    return r;
  }
  if (S_ISDIR(st.st_mode)) {
    r.error = "is a directory";
    r.code = TQ_ERR_INVALID;
    return r;
  }
  if (!S_ISREG(st.st_mode)) {
    r.error = "not a regular file (a device, FIFO or socket); give an OFD file";
    r.code = TQ_ERR_INVALID;
    return r;
  }
  // The common case costs one open, fstat, read and close. Anything unusual (a name that
  // cannot be opened, an empty or very large file, a short read) takes the path below.
  FileBytes file;
  QuickRead quick = ReadWhole(path, file.Bytes());
  if (quick == QuickRead::kDirectory) {
    r.error = "is a directory";
    r.code = TQ_ERR_INVALID;
    return r;
  }
  // PDFs are read by the host's PDF module; when one cannot be read, the host's message says
  // why (the module missing from this installation, encrypted, scanned) without OFD advice.
  const bool pdf =
      quick == QuickRead::kRead ? StartsAsPdf(file.Bytes().data.get(), file.Bytes().size) : FileStartsAsPdf(path);
  TQContext* ctx = host_.CreateContext(0);
  ITQApiDocumentManager* manager = host_.GetDocumentManager();
  IG_Document* doc = quick == QuickRead::kRead
                         ? manager->OpenDocumentFromStream(ctx, &file, 0, nullptr)
                         : manager->OpenDocument(ctx, CCA_StringConverter::utf8_to_unicode(path.c_str()), nullptr);
  if (!doc) {
    r.code = ctx->LastErrorCode() ? ctx->LastErrorCode() : TQ_ERR_FORMAT;
    r.error = ctx->LastErrorMessage().empty() ? "not a readable OFD document" : ctx->LastErrorMessage();
    r.unsupported = pdf;
    host_.ReleaseContext(&ctx);
    return r;
  }
  ctx->ClearErrors();
  r.ctx = ctx;
  return r;
}

void Session::Close(TQContext*& ctx) {
  if (!ctx) return;
  host_.GetDocumentManager()->CloseDocument(ctx);
  host_.ReleaseContext(&ctx);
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
  std::vector<fs::path> subfolders;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code e;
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
  if (depth > 64) return;
  for (const fs::path& sub : subfolders) WalkFolder(sub, found, unreadable, skip, depth + 1);
}

}  // namespace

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

int ResolveJobs(int requested, size_t inputs) {
  int n = requested > 0 ? requested : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  if (inputs > 0 && static_cast<size_t>(n) > inputs) n = static_cast<int>(inputs);
  return std::max(1, n);
}

bool ShouldShowProgress(int setting, size_t inputs) {
  if (setting == 0) return false;
  if (setting == 1) return true;
  return inputs > 1 && isatty(STDERR_FILENO);
}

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

void ProgressBar::FileDone() {
  if (!enabled_) return;
  bool last = ++done_ == total_;
  std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
  if (last)
    lock.lock();
  else if (!lock.try_lock())
    return;
  Draw(last);
}

void ProgressBar::Finish() {
  if (!enabled_ || finished_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  finished_ = true;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
}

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
      finished[i] = true;
      while (nextToEmit < count && finished[nextToEmit]) emit(nextToEmit++);
    }
  };
  if (jobs <= 1 || count <= 1) {
    worker(0);
    return;
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < jobs; ++t) threads.emplace_back(worker, static_cast<size_t>(t));
  for (auto& t : threads) t.join();
}

OutputSink::OutputSink(const std::string& path) {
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
  if (!owned_) Flush();
}

std::string OutputSink::Error() const { return staged_ ? staged_->Error() : std::string(); }

void OutputSink::Write(std::string_view text) {
  buffer_.append(text.data(), text.size());
  if (buffer_.size() >= kFlushBytes || std::chrono::steady_clock::now() - lastFlush_ >= kFlushAfter) Flush();
}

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

bool OutputSink::Commit(std::string* error) {
  const bool flushed = Flush();
  if (!owned_) {
    if (!flushed && error) *error = std::strerror(errno);
    return flushed;
  }
  if (!flushed) {
    if (error) *error = std::strerror(errno ? errno : EIO);
    staged_.reset();
    file_ = nullptr;
    return false;
  }
  file_ = nullptr;
  return staged_->Commit(error);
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

std::string ErrorCodeText(TQErrorCode code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", code);
  return buf;
}

}  // namespace cli
