/*
 * Supplies the shared, non-virtual-host parts of the API: scoped pages, default text reading,
 * metadata, plugin registration and region text. The two text defaults rest on a text page's own
 * virtual calls and turn UTF-16 results into UTF-8. Registration passes through the host first and
 * is then recorded in the plugin, so that one later call can undo it.
 */
#include "host/tq_api.h"

#include <algorithm>
#include <cstdlib>

IG_PageManager::IG_PageManager(IG_Document* document, int index) {
  // A null document or an index outside 0 to count - 1 leaves page_ null.
  if (document && index >= 0 && index < document->GetPageCount()) page_ = document->OpenPage(index);
}

IG_PageManager::~IG_PageManager() { delete page_; }

// Text pages that only hand out text objects and buffers: the pieces are read through them.
void IG_TextPage::GetTextPiecesInRect(const CCA_GRect& region, std::vector<G_TextPiece>& pieces) {
  // The destructor frees the objects on every way out, even if an append throws.
  struct Objects {
    std::vector<IG_TextObject*> list;
    ~Objects() {
      for (IG_TextObject* o : list) delete o;
    }
  } objects;
  GetTextObjectsInRect(region, objects.list);
  for (IG_TextObject* object : objects.list) {
    if (!object) continue;
    CCA_String text = CCA_StringConverter::unicode_to_utf8(object->GetText());
    if (!text.IsEmpty()) pieces.push_back(G_TextPiece{std::move(text), object->GetBoundary(), object->GetFontSize()});
  }
}

void IG_TextPage::GetTextBlocks(std::vector<G_TextPiece>& blocks) {
  std::vector<CCA_GRect> rects;
  GetTextRects(rects);
  for (const CCA_GRect& rect : rects) {
    char16_t* buffer = nullptr;
    GetRectText(rect, &buffer);
    if (!buffer) continue;
    CCA_String text = CCA_StringConverter::unicode_to_utf8(buffer, -1);
    std::free(buffer);
    if (!text.IsEmpty()) blocks.push_back(G_TextPiece{std::move(text), rect, 0.0f});
  }
}

void G_MetaDatas::Set(const CCA_String& name, const CCA_String& value) {
  // A repeated name gets its new value in its old position, so order holds and names stay unique.
  for (auto& item : items_)
    if (item.first.Compare(name) == 0) {
      item.second = value;
      return;
    }
  items_.emplace_back(name, value);
}

// The pointer is into items_: a later Set that appends, or Clear, can invalidate it.
const CCA_String* G_MetaDatas::Lookup(const CCA_String& name) const {
  for (const auto& item : items_)
    if (item.first.Compare(name) == 0) return &item.second;
  return nullptr;
}

ITQApiPluginCommon::ITQApiPluginCommon(ITQApi_Dev* host, const char* name) : host_(host), name_(name) {}

ITQApiPluginCommon::~ITQApiPluginCommon() = default;

TQErrorCode ITQApiPluginCommon::RegisterInterface(ITQApi_DevInterface* iface) {
  if (!host_ || !iface) return TQ_ERR_INVALID;
  TQErrorCode code = host_->RegisterInterface(this, iface);
  // Refused interfaces are not recorded, so they are never unregistered.
  if (!TQFailed(code)) registered_.push_back(iface);
  return code;
}

void ITQApiPluginCommon::UnregisterAllInterface() {
  std::vector<ITQApi_DevInterface*> all;
  // Emptying registered_ before calling the host makes a second call do nothing.
  all.swap(registered_);
  for (ITQApi_DevInterface* iface : all)
    if (host_) host_->UnregisterInterface(this, iface);
}

CCA_String TQApiCtxConditionGetData::GetTextByRect(const CCA_GRect& rect, int pageIndex) const {
  IG_Document* doc = ctx_ ? ctx_->GetDocument() : nullptr;
  if (!doc) return CCA_String();
  return doc->GetTextByRect(rect, pageIndex);
}

bool TQApiCtxConditionGetData::GetTextByRect(const CCA_GRect& rect, int pageIndex, OFD_OfficalData& out) const {
  IG_Document* doc = ctx_ ? ctx_->GetDocument() : nullptr;
  // Without a context or document, out is left untouched.
  if (!doc) return false;
  return doc->GetTextByRect(rect, pageIndex, out);
}
