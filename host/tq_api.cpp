#include "host/tq_api.h"

#include <algorithm>

IG_PageManager::IG_PageManager(IG_Document* document, int index) {
  if (document && index >= 0 && index < document->GetPageCount()) page_ = document->OpenPage(index);
}

IG_PageManager::~IG_PageManager() { delete page_; }

void G_MetaDatas::Set(const CCA_String& name, const CCA_String& value) {
  for (auto& item : items_)
    if (item.first.Compare(name) == 0) {
      item.second = value;
      return;
    }
  items_.emplace_back(name, value);
}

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
  if (!TQFailed(code)) registered_.push_back(iface);
  return code;
}

void ITQApiPluginCommon::UnregisterAllInterface() {
  std::vector<ITQApi_DevInterface*> all;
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
  if (!doc) return false;
  return doc->GetTextByRect(rect, pageIndex, out);
}
