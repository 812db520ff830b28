// The host logger's level query: a line is reported enabled exactly when writing it puts it
// somewhere (the stream, or the kept lines), for every level setting and line level.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "runtime/tq_host.h"

namespace {

// Writes one line at level and tells whether it reached the stream or the kept lines.
bool LineLanded(TQLogger& logger, FILE* stream, int level) {
  logger.ClearLines();
  std::fseek(stream, 0, SEEK_END);
  const long before = std::ftell(stream);
  switch (level) {
    case ITQLogger::kError:
      logger.LogError("line %d", level);
      break;
    case ITQLogger::kInfo:
      logger.LogInfo("line %d", level);
      break;
    default:
      logger.LogDebug("line %d", level);
      break;
  }
  std::fseek(stream, 0, SEEK_END);
  const bool written = std::ftell(stream) != before;
  return written || !logger.Lines().empty();
}

TEST(LoggerLevel, EnabledExactlyWhenALineLands) {
  FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  int enabledCount = 0, disabledCount = 0;
  for (int setting : {-1, 0, 1, 2}) {
    for (bool keep : {false, true}) {
      TQLogger logger;
      logger.SetStream(stream);
      logger.SetLevel(setting);
      logger.SetKeepLines(keep);
      for (int level : {ITQLogger::kError, ITQLogger::kInfo, ITQLogger::kDebug}) {
        const bool enabled = logger.IsEnabled(level);
        EXPECT_EQ(enabled, LineLanded(logger, stream, level))
            << "setting " << setting << " keep " << keep << " level " << level;
        EXPECT_EQ(enabled, keep || level <= setting) << "setting " << setting << " keep " << keep << " level " << level;
        (enabled ? enabledCount : disabledCount)++;
      }
    }
  }
  // Both answers occur, so the table tells them apart.
  EXPECT_GT(enabledCount, 0);
  EXPECT_GT(disabledCount, 0);
  std::fclose(stream);
}

// A logger that does not override the query is asked to write every line.
TEST(LoggerLevel, ALoggerWithoutTheQueryTakesEveryLine) {
  struct Plain : ITQLogger {
    void Log(int, const char*, va_list) override {}
  } logger;
  for (int level : {ITQLogger::kError, ITQLogger::kInfo, ITQLogger::kDebug}) EXPECT_TRUE(logger.IsEnabled(level));
}

}  // namespace
