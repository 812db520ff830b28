// Records of the template catalogue and the per-request state of the page loop.
#pragma once

#include <vector>

#include "host/ca_array.h"
#include "host/ca_rect.h"
#include "host/ca_string.h"
#include "host/tq_api.h"

struct TemplateItem {
  CCA_String name;       // "TemplateItemName"
  CCA_GRect labelRect;   // from "SelfBounbdary"
  CCA_String keyName;    // "KeyName"
  CCA_GRect valueRect;   // from "ValueBounbdary"
  int valueType = 3;     // 3 string, 2 number
};

struct InvoiceTemplate {
  CCA_String fileName;
  CCA_ArrayTemplate<TemplateItem*> items;
  ~InvoiceTemplate() {
    for (TemplateItem* item : items) delete item;
  }
};

struct SignatureLabel {
  CCA_String text;
  CCA_GRect rect;
};

struct TypeSignature {
  InvoiceTypeInfo typeInfo;
  CCA_ArrayTemplate<SignatureLabel*> labels;
  TypeSignature() = default;
  TypeSignature(const TypeSignature&) = delete;
  TypeSignature& operator=(const TypeSignature&) = delete;
  ~TypeSignature() { Clear(); }
  void Clear() {
    for (SignatureLabel* label : labels) delete label;
    labels.RemoveAll();
  }
};

// Per-request state of GetInvoiceData's page loop.
struct InvoiceRunState {
  CCA_String invoiceNo;
  CCA_String issueDate;
  InvoiceTypeInfo typeInfo;
  CCA_String prevInvoiceNo;
  CCA_String prevIssueDate;
  InvoiceTypeInfo prevTypeInfo;
  int pageIndex = 0;
  int nextPageIndex = -1;
  int pageCount = 0;
  CCA_ArrayTemplate<int> pages;         // pages of the invoice being assembled
  bool invoiceEnds = false;
  ITQApiContext* callContext = nullptr;
  IG_Search* search = nullptr;
  G_InvoiceInfoData structured;         // the document's structured record, read once
  bool hasStructured = false;
};

struct MultyDataSpec;
