// Documents, pages, text pages, search, attachments, custom tags and metadata of the host.
//
// Ownership: objects a call hands out "for the caller" (text objects, GetRectText buffers,
// search objects, attachment readers, pages held by IG_PageManager) are released by the
// caller; everything else (text pages, tag trees, custom tag lists) belongs to the document
// or page it came from.
#pragma once

#include <cstdint>
#include <vector>

#include "host/ca_array.h"
#include "host/ca_rect.h"
#include "host/ca_stream.h"
#include "host/ca_string.h"
#include "host/tq_json.h"

class IG_Document;

// One text object of a region read: just the glyphs whose box centres lie in the region.
class TQ_API IG_TextObject {
 public:
  virtual ~IG_TextObject() = default;
  virtual CCA_WString GetText() const = 0;
  virtual CCA_GRect GetBoundary() const = 0;  // the box the glyphs cover
  virtual float GetFontSize() const = 0;
};

// A piece of page text with its text in UTF-8: one text object of a region read, or one text
// block of a page with its rectangle.
struct G_TextPiece {
  CCA_String text;
  CCA_GRect rect;
  float size = 0;  // the text object's font size; 0 for a text block
};

// Option block of LoadText: eight bytes; {1, 0, 0, 1, 0, 0, 0, 0} asks for text objects with
// glyph geometry. The engine reads every page the same way whatever the block holds.
struct TQTextLoadOption {
  uint8_t bytes[8] = {1, 0, 0, 1, 0, 0, 0, 0};
};

class TQ_API IG_TextPage {
 public:
  virtual ~IG_TextPage() = default;
  virtual bool LoadText(const TQTextLoadOption* option = nullptr) = 0;
  virtual void SetTextMode(int mode) = 0;
  virtual bool IsTextLoaded() const = 0;
  // One rectangle per text block, in the page's drawing order.
  virtual void GetTextRects(std::vector<CCA_GRect>& rects) = 0;
  // The text of the block(s) inside rect as a zero-terminated UTF-16 buffer allocated with
  // malloc (the caller frees it with free); *buffer is null when there is none. Returns the
  // length in code units.
  virtual int GetRectText(const CCA_GRect& rect, char16_t** buffer) = 0;
  // Text objects with glyphs inside region (centre inclusion); the caller deletes them.
  virtual void GetTextObjectsInRect(const CCA_GRect& region, std::vector<IG_TextObject*>& objects) = 0;

  // The text objects GetTextObjectsInRect gives for region, as UTF-8 pieces with their
  // boundaries and font sizes, appended to pieces in the same order; objects without text are
  // left out. Nothing is handed out for the caller to release.
  virtual void GetTextPiecesInRect(const CCA_GRect& region, std::vector<G_TextPiece>& pieces);
  // Each rectangle of GetTextRects with the text GetRectText gives for it, as UTF-8 (ending
  // before a zero character, as the zero-terminated buffer reads), appended to blocks in the
  // same order; rectangles without text are left out.
  virtual void GetTextBlocks(std::vector<G_TextPiece>& blocks);
};

// Search option block: four flag bytes, a reserved 16-bit value and the characters a match
// skips (one space: "金额" finds "金  额").
struct TQSearchOption {
  uint8_t flags[4] = {0, 0, 0, 1};
  uint16_t reserved = 0;
  CCA_WString skipChars;
};

struct G_SearchResult {
  int pageIndex = 0;
  std::vector<CCA_GRect> rects;  // the matched glyphs' boxes, merged per text line
};

class TQ_API IG_Search {
 public:
  virtual ~IG_Search() = default;
  // Searches pages fromPage..toPage; returns the number of matches.
  virtual int Search(const CCA_WString& text, int fromPage, int toPage, int flags) = 0;
  // The same search for a text given in UTF-8 (length bytes from text). Hosts that can search
  // UTF-8 text as it is override this; the default converts it for Search.
  virtual int SearchUtf8(const char* text, int length, int fromPage, int toPage, int flags) {
    return Search(CCA_StringConverter::utf8_to_unicode(text, length), fromPage, toPage, flags);
  }
  virtual const std::vector<G_SearchResult>& GetResults() const = 0;
};

class TQ_API IG_Page {
 public:
  virtual ~IG_Page() = default;
  virtual bool IsValid() = 0;
  virtual bool IsParsed() = 0;
  virtual bool Parse() = 0;
  virtual int GetPageIndex() = 0;
  virtual float GetPageWidth() = 0;
  virtual float GetPageHeight() = 0;
  // The page's text page (owned by the page); options {"IsMerge": true} joins neighbouring
  // text objects of one line into one block. Null when the page has no content to read.
  virtual IG_TextPage* GetTextPage(TQSharedPtr<TQJson> options) = 0;
};

// Holds page index of document for the caller's scope; GetPage() is null when there is no
// such page.
class TQ_API IG_PageManager {
 public:
  IG_PageManager(IG_Document* document, int index);
  ~IG_PageManager();
  IG_PageManager(const IG_PageManager&) = delete;
  IG_PageManager& operator=(const IG_PageManager&) = delete;
  IG_Page* GetPage() const { return page_; }
  IG_Page* operator->() const { return page_; }
  explicit operator bool() const { return page_ != nullptr; }

 private:
  IG_Page* page_ = nullptr;
};

struct G_AttachmentInfo {
  CCA_String name;
  CCA_String format;
  CCA_String id;
};

// Metadata: name to value, in document order.
class TQ_API G_MetaDatas {
 public:
  void Set(const CCA_String& name, const CCA_String& value);
  const CCA_String* Lookup(const CCA_String& name) const;
  int GetCount() const { return static_cast<int>(items_.size()); }
  const std::pair<CCA_String, CCA_String>& GetAt(int i) const { return items_[static_cast<size_t>(i)]; }
  void Clear() { items_.clear(); }

 private:
  std::vector<std::pair<CCA_String, CCA_String>> items_;
};

// A node of a custom tag tree. Sub-node 0 of a tree is the tag file's root element, named by
// its local name ("eInvoice").
class TQ_API G_TreeNode {
 public:
  virtual ~G_TreeNode() = default;
  virtual int SubNodeCount() const = 0;
  virtual G_TreeNode* SubNode(int index) const = 0;
  virtual CCA_String GetName() const = 0;
  // The node's own content: its text, every ObjectRef resolved to the referenced text.
  virtual TQSharedPtr<TQJson> GetNodeJson() const = 0;
};

class TQ_API COFD_CustomTag {
 public:
  virtual ~COFD_CustomTag() = default;
  // The tag root element's name with its namespace prefix dropped and the colon kept
  // (":eInvoice" for "fp:eInvoice"); the bare name when it has no prefix.
  virtual CCA_String GetTagName() const = 0;
};

class TQ_API COFD_CustomTags {
 public:
  virtual ~COFD_CustomTags() = default;
  virtual bool Load() = 0;
  virtual int CountCustomTags() const = 0;
  virtual COFD_CustomTag* GetCustomTag(int index) const = 0;
};

class TQ_API COFD_Document {
 public:
  virtual ~COFD_Document() = default;
  virtual COFD_CustomTags* GetCustomTags() = 0;
};

// A text run of a region read, with its UTF-16 text and rectangle.
struct OFD_TextRun {
  CCA_WString text;
  CCA_GRect rect;
};
struct OFD_OfficalData {
  std::vector<OFD_TextRun> runs;  // top to bottom
};

class TQ_API IG_Document {
 public:
  virtual ~IG_Document() = default;
  virtual int GetDocType() = 0;
  virtual int GetPageCount() = 0;
  // A new page object for IG_PageManager (caller deletes); null when absent.
  virtual IG_Page* OpenPage(int index) = 0;
  // The caller deletes the search object.
  virtual IG_Search* CreateSearch(const TQSearchOption& option, TQSharedPtr<TQJson> options) = 0;

  virtual int CountAttachments() = 0;
  virtual bool GetAttachmentInfo(int index, G_AttachmentInfo& info) = 0;
  virtual ICA_StreamReader* OpenAttachment(int index) = 0;  // caller deletes

  virtual int CountCustomTagTrees() = 0;
  virtual G_TreeNode* GetCustomTagTree(int index) = 0;  // owned by the document
  virtual COFD_Document* GetOfdDocument() = 0;

  virtual CCA_String GetMetaData(const CCA_String& name) = 0;
  virtual bool GetMetaDatas(G_MetaDatas& out) = 0;

  // Region text: UTF-8 of the glyphs whose box centre lies in rect, in reading order.
  virtual CCA_String GetTextByRect(const CCA_GRect& rect, int pageIndex) = 0;
  virtual bool GetTextByRect(const CCA_GRect& rect, int pageIndex, OFD_OfficalData& out) = 0;

  // Writing (documents made by CreateDocument). Pages returned here belong to the document.
  virtual IG_Page* GetPage(int index) {
    (void)index;
    return nullptr;
  }
  virtual IG_Page* InsertPage(int index, float width, float height) {
    (void)index;
    (void)width;
    (void)height;
    return nullptr;
  }
  // Draws sourcePage into slot of targetPage: slot (0,0,0,0) is the page at its own size;
  // any other slot gets the page scaled to fit, keeping its aspect ratio, centred.
  virtual bool ImportPage(IG_Page* sourcePage, IG_Page* targetPage, const CCA_GRect& slot,
                          TQSharedPtr<TQJson> options) {
    (void)sourcePage;
    (void)targetPage;
    (void)slot;
    (void)options;
    return false;
  }
  virtual bool UpdatePage(int pageIndex, int flags) {
    (void)pageIndex;
    (void)flags;
    return false;
  }
  virtual bool SetMetadata(const CCA_String& key, const CCA_String& value) {
    (void)key;
    (void)value;
    return false;
  }
};
