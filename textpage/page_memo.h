// What one operation call derives from the text of a page, kept for the rest of that call.
//
// An operation reads the same page several times: the title search, the interface classifier,
// the page step and its look-ahead each read the page items and classify them. Within one
// call on one document the page text does not change, so the first reading is kept and the
// later ones take it, with the log lines the first reading wrote written again in order.
//
// A ReadingScope lives on the stack of the outermost operation of a call; operations called
// from inside it on the same document share its memo. Nothing outlives the scope, and each
// thread has its own (the invoice object serves concurrent calls).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "textpage/text_item.h"
#include "textpage/wide_page.h"

class IG_Document;

namespace billtally {

struct LoggedLine {
  int level;
  std::string text;
};
using LogTape = std::vector<LoggedLine>;

// Writes a line to the plugin's logger (none: nothing), and keeps it on the tape recorded on
// this thread, if any.
void LogLine(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Writes the lines of a tape again, in order, at their levels.
void ReplayLog(const LogTape& tape);

// Keeps every line LogLine writes on this thread on tape while it lives. Recorders nest: an
// inner recorder's lines are kept on the outer tape too, since they were written inside it.
class TapeRecorder {
 public:
  explicit TapeRecorder(LogTape& tape);
  ~TapeRecorder();
  TapeRecorder(const TapeRecorder&) = delete;
  TapeRecorder& operator=(const TapeRecorder&) = delete;
  // Appends line to the tape of every recorder alive on this thread.
  static void Keep(const LoggedLine& line);

 private:
  LogTape* tape_;
  TapeRecorder* outer_;
};

// One classification of a page's items with the classifier's preset embedded flag.
struct PageClass {
  bool done = false;
  int type = 0;
  bool embedded = false;  // the flag as the classifier left it
  TextItemList items;     // the page items as the classifier left them, when it added some
  bool added = false;     // items holds the classifier's list (else it is the page items)
  LogTape log;            // what the classifier logged
};

// What is derived from one text page of a page (by page index and whether the text page
// merges the text objects of a line).
struct PageTextMemo {
  bool itemsRead = false;
  TextItemList items;    // GetPageTextItems, normalised
  PageClass classes[2];  // by the preset embedded flag (false, true)
  bool titleRead = false;
  CCA_String title;  // the title read from the page into an empty title
  // A page that reads as no invoice and is wider than the form: the page seen at the form's
  // width (widthRead: its page size was looked at; frame null when it is not wider).
  bool widthRead = false;
  std::unique_ptr<ScaledTextPage> frame;
  bool frameItemsRead = false;
  TextItemList frameItems;  // GetPageTextItems of the frame
  PageClass frameClasses[2];
};

class ReadingMemo {
 public:
  PageTextMemo& Page(int pageIndex, bool merged) { return pages_[{pageIndex, merged}]; }
  size_t PageCount() const { return pages_.size(); }
  // The pieces of region on page pageIndex (GetRectTextItems). Region reads take the text
  // objects of the page, whichever kind of text page they go through, so both kinds share
  // them. found tells whether the list was read before; a new one is empty.
  TextItemList& Region(int pageIndex, const CCA_GRect& region, bool& found);
  size_t RegionCount() const { return regions_.size(); }
  // Drops what was kept of page pageIndex (a later request reads it again, with the same
  // result): a call that walks a long document keeps only the pages it still needs.
  void Forget(int pageIndex);

 private:
  // A region by the bits of its edges: exact, and total even for NaN edges.
  using RegionKey = std::tuple<int, uint32_t, uint32_t, uint32_t, uint32_t>;
  std::map<std::pair<int, bool>, PageTextMemo> pages_;  // node-based: references stay valid
  std::map<RegionKey, TextItemList> regions_;
};

class ReadingScope {
 public:
  explicit ReadingScope(IG_Document* document);
  ~ReadingScope();
  ReadingScope(const ReadingScope&) = delete;
  ReadingScope& operator=(const ReadingScope&) = delete;

  // The memo of the innermost scope on this thread when it is for document; null otherwise
  // (no operation running, or the running one reads another document).
  static ReadingMemo* Current(IG_Document* document);

 private:
  IG_Document* document_;
  ReadingScope* outer_;
  ReadingMemo own_;
  ReadingMemo* memo_;  // own_, or the enclosing scope's memo for the same document
};

}  // namespace billtally
