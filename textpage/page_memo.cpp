/*
 * Keeps two chains per thread, one of tape recorders and one of reading scopes. Each object links
 * to the one current at its construction and restores it on destruction, so they must be destroyed
 * in reverse order. LogLine and ReplayLog both write to the logger, then pass the line to Keep for
 * the tapes.
 */
#include "textpage/page_memo.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "plugin/plugin_log.h"

namespace billtally {

namespace {
thread_local TapeRecorder* tRecorder = nullptr;
thread_local ReadingScope* tScope = nullptr;
}  // namespace

namespace {
void Emit(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void Emit(int level, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  PluginLogger->Log(level, fmt, args);
  va_end(args);
}
}  // namespace

void TapeRecorder::Keep(const LoggedLine& line) {
  for (TapeRecorder* r = tRecorder; r; r = r->outer_) r->tape_->push_back(line);
}

TapeRecorder::TapeRecorder(LogTape& tape) : tape_(&tape), outer_(tRecorder) { tRecorder = this; }

TapeRecorder::~TapeRecorder() { tRecorder = outer_; }

void LogLine(int level, const char* fmt, ...) {
  // A line the logger drops is neither formatted nor kept: a replay would drop it as well.
  if (!PluginLogger || !PluginLogger->IsEnabled(level)) return;
  va_list args;
  va_start(args, fmt);
  if (!tRecorder) {
    PluginLogger->Log(level, fmt, args);
    va_end(args);
    return;
  }
  // A va_list can be consumed only once, so the line is formatted here and the logger and tapes
  // share the result.
  CCA_String text;
  text.FormatV(fmt, args);
  va_end(args);
  // Passed through "%s" so that a percent sign in the text, as in "13%", is not read as a format.
  Emit(level, "%s", text.c_str());
  TapeRecorder::Keep(LoggedLine{level, text.str()});
}

void ReplayLog(const LogTape& tape) {
  if (!PluginLogger) return;
  for (const LoggedLine& line : tape) {
    Emit(line.level, "%s", line.text.c_str());
    // A replay inside a recording belongs to that recording as well.
    if (tRecorder) TapeRecorder::Keep(line);
  }
}

TextItemList& ReadingMemo::Region(int pageIndex, const CCA_GRect& region, bool& found) {
  // Compared as bits, 0.0 and -0.0 are different edges and give separate entries.
  auto bits = [](float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
  };
  RegionKey key{pageIndex, bits(region.left), bits(region.top), bits(region.right), bits(region.bottom)};
  auto [it, inserted] = regions_.try_emplace(key);
  found = !inserted;
  return it->second;
}

void ReadingMemo::Forget(int pageIndex) {
  // false sorts before true, so the range covers both kinds of text page. References obtained
  // earlier for this page dangle afterwards.
  pages_.erase(pages_.lower_bound({pageIndex, false}), pages_.upper_bound({pageIndex, true}));
  const uint32_t all = UINT32_MAX;
  regions_.erase(regions_.lower_bound(RegionKey{pageIndex, 0, 0, 0, 0}),
                 regions_.upper_bound(RegionKey{pageIndex, all, all, all, all}));
}

ReadingScope::ReadingScope(IG_Document* document) : document_(document), outer_(tScope), memo_(&own_) {
  // Only the directly enclosing scope is compared: for documents A, B, A the innermost scope
  // starts an empty memo.
  if (outer_ && outer_->document_ == document) memo_ = outer_->memo_;
  tScope = this;
}

ReadingScope::~ReadingScope() { tScope = outer_; }

ReadingMemo* ReadingScope::Current(IG_Document* document) {
  if (!tScope || !document || tScope->document_ != document) return nullptr;
  return tScope->memo_;
}

}  // namespace billtally
