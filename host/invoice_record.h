// The host's invoice record and its parts.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "host/ca_array.h"
#include "host/ca_string.h"
#include "host/ca_xml.h"
#include "host/tq_json.h"

// Page classification of invoice pages: 0 none, 1 standard page, 2 goods-list page, 3 toll
// page, 4 toll goods-list page. Goods lines carry 1 or 2 as their "Type".
using InvoicePageType = int;

struct TQ_API G_SellerInfoData {
  CCA_String SellerTaxID;
  CCA_String SellerName;
  CCA_String SellerAddrTel;
  CCA_String SellerFinancialAccount;

  TQSharedPtr<TQJson> ToJson() const;
  void FromJson(const TQJson& json);
  bool operator==(const G_SellerInfoData&) const = default;
};

struct TQ_API G_BuyerInfoData {
  CCA_String BuyerTaxID;
  CCA_String BuyerName;
  CCA_String BuyerAddrTel;
  CCA_String BuyerFinancialAccount;

  TQSharedPtr<TQJson> ToJson() const;
  void FromJson(const TQJson& json);
  bool operator==(const G_BuyerInfoData&) const = default;
};

class TQ_API G_GoodsInfosData {
 public:
  CCA_String Item;
  CCA_String Specification;
  CCA_String MeasurementDimension;
  CCA_String Quantity;
  CCA_String Price;
  double Amount = 0;
  CCA_String TaxScheme;
  double TaxAmount = 0;
  CCA_String ExtraJson;      // text of a JSON object; its "Type" tells the page kind
  CCA_String ExtraJsonType;  // "string" whenever ExtraJson is set

  G_GoodsInfosData() = default;
  G_GoodsInfosData(const G_GoodsInfosData&) = default;
  // Lines are moved when their array grows or takes a finished line.
  G_GoodsInfosData(G_GoodsInfosData&&) noexcept = default;
  G_GoodsInfosData& operator=(const G_GoodsInfosData&) = default;
  G_GoodsInfosData& operator=(G_GoodsInfosData&&) noexcept = default;
  virtual ~G_GoodsInfosData() = default;
  virtual void FromJson(const TQJson& json);
  virtual TQSharedPtr<TQJson> ToJson() const;
  // Layout 1: the ordinary invoice layout; 3: the toll layout ("PlateNo", "Type", dates).
  virtual TQSharedPtr<TQJson> ToJson(InvoicePageType layout) const;
  bool operator==(const G_GoodsInfosData& o) const;
};

// Extension block: elements of the issuer's invoice XML that the record has no field for,
// kept in order so that the XML form round-trips.
struct TQ_API G_ExtentionInfoData {
  std::vector<std::pair<CCA_String, CCA_String>> fields;

  TQSharedPtr<TQJson> ToJson() const;
  void FromJson(const TQJson& json);
  bool operator==(const G_ExtentionInfoData&) const = default;
};

class TQ_API G_InvoiceInfoData {
 public:
  CCA_String InvoiceCode;
  CCA_String InvoiceNo;
  CCA_String TypeCode;
  CCA_String MachineNo;
  CCA_String IssueDate;
  CCA_String TaxControlCode;
  CCA_String InvoiceCheckCode;
  CCA_String GraphCode;
  CCA_String InvoiceSIA1;
  CCA_String InvoiceSIA2;
  CCA_String Payee;
  CCA_String Checker;
  CCA_String InvoiceClerk;
  CCA_String InvoiceTitle;
  CCA_String Note;
  double TaxInclusiveTotalAmount = 0;
  double TaxExclusiveTotalAmount = 0;
  double TaxTotalAmount = 0;
  G_SellerInfoData Seller;
  G_BuyerInfoData Buyer;
  CCA_ArrayTemplate<G_GoodsInfosData> GoodsInfos;
  G_ExtentionInfoData Extention;
  CCA_String Signature;
  CCA_String _version;
  CCA_String _namespace;

  G_InvoiceInfoData() = default;
  G_InvoiceInfoData(const G_InvoiceInfoData&) = default;
  G_InvoiceInfoData& operator=(const G_InvoiceInfoData&) = default;
  // A record given up (emptied by assigning a new one, returned) is moved, not copied.
  G_InvoiceInfoData(G_InvoiceInfoData&&) noexcept = default;
  G_InvoiceInfoData& operator=(G_InvoiceInfoData&&) noexcept = default;
  virtual ~G_InvoiceInfoData() = default;

  // Reads the issuer's invoice XML (root element "eInvoice", elements in any namespace,
  // matched by local name). False when root is not such an element.
  bool FromXml(const ICA_XMLNode& root);
  // The same element names under the record's namespace (prefix "fp").
  ICA_XMLNode ToXml(CCA_XMLFactory* factory) const;
  // Reads the record's own JSON and the custom-tag JSON shape (members under "eInvoice" or
  // the root, amounts as numbers or texts, goods under "GoodsInfos" as an array or an object
  // holding "GoodsInfo").
  bool FromJson(const TQJson& json);
  // The whole record; every goods line is rendered with ToJson().
  TQSharedPtr<TQJson> ToJson() const;
  // The same, each goods line rendered by `goodsLine`; a line it renders as null is left out.
  TQSharedPtr<TQJson> ToJson(const std::function<TQSharedPtr<TQJson>(const G_GoodsInfosData&)>& goodsLine) const;
  bool operator==(const G_InvoiceInfoData& o) const;
};
