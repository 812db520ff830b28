// The host logger.
#pragma once

#include <cstdarg>

#include "host/tq_types.h"

class TQ_API ITQLogger {
 public:
  enum Level : int { kError = 0, kInfo = 1, kDebug = 2 };
  virtual ~ITQLogger() = default;
  virtual void Log(int level, const char* fmt, va_list args) = 0;
  // Whether a line of level would be written anywhere; callers may skip formatting a line
  // when it is not. A logger that cannot tell says yes.
  virtual bool IsEnabled(int level) const {
    (void)level;
    return true;
  }

  void LogError(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    va_list a;
    va_start(a, fmt);
    Log(kError, fmt, a);
    va_end(a);
  }
  void LogInfo(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    va_list a;
    va_start(a, fmt);
    Log(kInfo, fmt, a);
    va_end(a);
  }
  void LogDebug(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    va_list a;
    va_start(a, fmt);
    Log(kDebug, fmt, a);
    va_end(a);
  }
};
