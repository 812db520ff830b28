// Records of the template catalogue and the per-request state of the page loop.
#pragma once

#include <vector>

#include "host/ca_array.h"
#include "host/ca_rect.h"
#include "host/ca_string.h"
#include "host/invoice_record.h"
#include "host/tq_api.h"
#include "textpage/text_item.h"

// One label of a template: the printed label, where it stands, and where its value stands.
struct TemplateItem {
  CCA_String name;      // "TemplateItemName"
  CCA_GRect labelRect;  // from "SelfBounbdary"; (0, 0, 0, 0) when the box is missing
  CCA_String keyName;   // "KeyName"
  CCA_GRect valueRect;  // from "ValueBounbdary"; (0, 0, 0, 0) when the box is missing
  int valueType = 3;    // 3 string, 2 number (marked by the item partitions)
};

// One entry of "TemplateFiles": its file name (which tells the kind) and its items in order.
// True for the items read as numbers: the amount columns ("数量", "金额", "税额") and the
// totals ("价税合计", "合计金额", "合计税额"). The catalogue marks them (valueType 2) when it is
// loaded, so that reading pages never writes to the shared catalogue.
bool IsNumberItemName(const CCA_String& name);

struct InvoiceTemplate {
  CCA_String fileName;
  CCA_ArrayTemplate<TemplateItem*> items;
  InvoiceTemplate() = default;
  InvoiceTemplate(const InvoiceTemplate&) = delete;
  InvoiceTemplate& operator=(const InvoiceTemplate&) = delete;
  ~InvoiceTemplate() {
    for (TemplateItem* item : items) delete item;
  }
};

// A text that must be printed inside rect for a page to be of a signature's kind.
struct SignatureLabel {
  CCA_String text;
  CCA_GRect rect;
  bool alongRow = false;  // a table's column header: printed anywhere along its header row
};

// The labels that recognise pages of one kind; typeInfo carries the kind (MainType).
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

// Per-request state of GetInvoiceData's page loop. The caller fills pageCount, the
// structured record and the request-wide fields of pageContext once, and pageIndex,
// nextPageIndex and invoiceEnds before each page; the page step keeps the rest.
struct InvoiceRunState {
  CCA_String invoiceNo;          // read from the current page
  CCA_String issueDate;          // read from the current page
  InvoiceTypeInfo typeInfo;      // kind of the current page
  CCA_String prevInvoiceNo;      // number of the pending invoice; empty when none
  CCA_String prevIssueDate;      // date of the pending invoice
  InvoiceTypeInfo prevTypeInfo;  // kind of the pending invoice
  int pageIndex = 0;
  int nextPageIndex = -1;  // next page the loop visits, -1 after the last
  int pageCount = 0;
  bool invoiceEnds = false;            // the invoice being assembled ends on this page
  int continuedOnPage = -1;            // a transport invoice of the page before ended on this page
  G_InvoiceInfoData record;            // filled by the page-text engine (standard, toll)
  G_InvoiceInfoData structuredRecord;  // the document's attachment / custom-tag invoice
  bool structuredRecordValid = false;  // structuredRecord was read and is still unused
  CCA_ArrayTemplate<int> pages;        // pages of the invoice being assembled
  InvoicePageContext pageContext;      // for the page-text engine
};

// How GetMultyData reads one table.
struct MultyDataSpec {
  CCA_String onlyKey;   // key name of the anchor column, e.g. "GoodsInfo/Amount"
  CCA_String prefix;    // removed from every JSON key of a row, e.g. "GoodsInfo/"
  CCA_String arrayKey;  // member of the invoice object holding the rows, e.g. "GoodsInfos"
  float limitY = 0;     // bottom edge of the table on this page
  int valueType = 3;    // anchor value stored as 2 number or 3 string
};
