// Stream readers and writers of the host base library. Their user deletes them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/tq_types.h"

class TQ_API ICA_StreamReader {
 public:
  virtual ~ICA_StreamReader() = default;
  virtual size_t GetSize() = 0;
  // Reads size bytes at offset into buffer; false when the range is not all there.
  virtual bool ReadBlock(void* buffer, size_t offset, size_t size) = 0;
  // The whole content when it is held in memory, else null.
  virtual const uint8_t* GetData() { return nullptr; }

  // A reader over a file; null when it cannot be opened. flags is reserved (0).
  static ICA_StreamReader* CreateFileStreamReader(const char* path, int flags = 0);
  // A reader over memory. copy 1: the reader keeps its own copy; 0: buffer must outlive it.
  static ICA_StreamReader* CreateMemoryStreamReader(const void* buffer, size_t size, int copy = 1);
};

class TQ_API ICA_StreamWriter {
 public:
  virtual ~ICA_StreamWriter() = default;
  virtual bool WriteBlock(const void* data, size_t size) = 0;
  virtual size_t GetSize() = 0;
  // The bytes written so far (memory writers), else null.
  virtual const uint8_t* GetBuffer() = 0;
  virtual bool Flush() { return true; }

  // capacity -1: grow as needed.
  static ICA_StreamWriter* CreateMemoryStreamWriter(int capacity = -1);
  static ICA_StreamWriter* CreateFileStreamWriter(const char* path);
};
