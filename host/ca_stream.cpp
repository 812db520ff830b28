/*
 * Gives byte access to files and memory blocks behind two small interfaces, which the factory
 * functions at the end create. Readers fix their size when built and check each requested range
 * against it, so blocks can be read in any order; writers only append and count what was written.
 * The file classes own their FILE and close it when deleted, while a memory reader either owns a
 * copy or borrows the caller's buffer.
 */
#include "host/ca_stream.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

class FileReader : public ICA_StreamReader {
 public:
  explicit FileReader(FILE* f) : f_(f) {
    // The size is measured once, so later growth of the file isn't seen. A failed ftell (-1)
    // counts as size 0.
    std::fseek(f_, 0, SEEK_END);
    long n = std::ftell(f_);
    size_ = n > 0 ? static_cast<size_t>(n) : 0;
  }
  ~FileReader() override { std::fclose(f_); }
  size_t GetSize() override { return size_; }
  bool ReadBlock(void* buffer, size_t offset, size_t size) override {
    // Subtracts instead of adding, so that huge arguments can't wrap round. With size_ 10 and
    // offset 8, a size of 2 passes and 3 fails; the offset test must come first.
    if (offset > size_ || size > size_ - offset) return false;
    if (std::fseek(f_, static_cast<long>(offset), SEEK_SET) != 0) return false;
    return std::fread(buffer, 1, size, f_) == size;
  }

 private:
  FILE* f_;
  size_t size_ = 0;
};

class MemoryReader : public ICA_StreamReader {
 public:
  MemoryReader(const void* data, size_t size, bool copy) {
    if (copy) {
      own_.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
      data_ = own_.data();
    } else {
      data_ = static_cast<const uint8_t*>(data);
    }
    size_ = size;
  }
  size_t GetSize() override { return size_; }
  bool ReadBlock(void* buffer, size_t offset, size_t size) override {
    if (offset > size_ || size > size_ - offset) return false;
    // An empty reader may hold a null pointer, which memcpy must not get even for 0 bytes.
    if (size) std::memcpy(buffer, data_ + offset, size);
    return true;
  }
  const uint8_t* GetData() override { return data_; }

 private:
  std::vector<uint8_t> own_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

class MemoryWriter : public ICA_StreamWriter {
 public:
  explicit MemoryWriter(int capacity) {
    // Only a hint: -1 and 0 reserve nothing, and the buffer grows past any capacity.
    if (capacity > 0) buf_.reserve(static_cast<size_t>(capacity));
  }
  bool WriteBlock(const void* data, size_t size) override {
    const auto* p = static_cast<const uint8_t*>(data);
    buf_.insert(buf_.end(), p, p + size);
    return true;
  }
  size_t GetSize() override { return buf_.size(); }
  // Valid until the next WriteBlock, which may move the buffer.
  const uint8_t* GetBuffer() override { return buf_.data(); }

 private:
  std::vector<uint8_t> buf_;
};

class FileWriter : public ICA_StreamWriter {
 public:
  explicit FileWriter(FILE* f) : f_(f) {}
  ~FileWriter() override { std::fclose(f_); }
  bool WriteBlock(const void* data, size_t size) override {
    // After a short write the count stays as it was, though part of the block may have reached the
    // file.
    if (std::fwrite(data, 1, size, f_) != size) return false;
    size_ += size;
    return true;
  }
  size_t GetSize() override { return size_; }
  const uint8_t* GetBuffer() override { return nullptr; }
  bool Flush() override { return std::fflush(f_) == 0; }

 private:
  FILE* f_;
  size_t size_ = 0;
};

}  // namespace

ICA_StreamReader* ICA_StreamReader::CreateFileStreamReader(const char* path, int) {
  if (!path) return nullptr;
  FILE* f = std::fopen(path, "rb");
  return f ? new FileReader(f) : nullptr;
}

ICA_StreamReader* ICA_StreamReader::CreateMemoryStreamReader(const void* buffer, size_t size, int copy) {
  // A null buffer of size 0 is allowed and gives an empty reader.
  if (!buffer && size) return nullptr;
  return new MemoryReader(buffer, size, copy != 0);
}

ICA_StreamWriter* ICA_StreamWriter::CreateMemoryStreamWriter(int capacity) { return new MemoryWriter(capacity); }

ICA_StreamWriter* ICA_StreamWriter::CreateFileStreamWriter(const char* path) {
  if (!path) return nullptr;
  // Opening empties a file that already exists.
  FILE* f = std::fopen(path, "wb");
  return f ? new FileWriter(f) : nullptr;
}
