// The host logger.
#pragma once

#include <cstdarg>

#include "host/tq_types.h"

class TQ_API ITQLogger {
 public:
  enum Level : int { kError = 0, kInfo = 1, kDebug = 2 };
  virtual ~ITQLogger() = default;
  virtual void Log(int level, const char* fmt, va_list args) = 0;

  void LogError(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    va_list a; va_start(a, fmt); Log(kError, fmt, a); va_end(a);
  }
  void LogInfo(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    va_list a; va_start(a, fmt); Log(kInfo, fmt, a); va_end(a);
  }
  void LogDebug(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    va_list a; va_start(a, fmt); Log(kDebug, fmt, a); va_end(a);
  }
};
