#include "host/invoice_record.h"
#include "host/short_decimal.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace {

// Field tables: JSON/XML name and member pointer, in declaration order.
struct StrField {
  const char* name;
  CCA_String G_InvoiceInfoData::*member;
};
const StrField kHeadStrings[] = {
    {"InvoiceCode", &G_InvoiceInfoData::InvoiceCode},
    {"InvoiceNo", &G_InvoiceInfoData::InvoiceNo},
    {"TypeCode", &G_InvoiceInfoData::TypeCode},
    {"MachineNo", &G_InvoiceInfoData::MachineNo},
    {"IssueDate", &G_InvoiceInfoData::IssueDate},
    {"TaxControlCode", &G_InvoiceInfoData::TaxControlCode},
    {"InvoiceCheckCode", &G_InvoiceInfoData::InvoiceCheckCode},
    {"GraphCode", &G_InvoiceInfoData::GraphCode},
    {"InvoiceSIA1", &G_InvoiceInfoData::InvoiceSIA1},
    {"InvoiceSIA2", &G_InvoiceInfoData::InvoiceSIA2},
    {"Payee", &G_InvoiceInfoData::Payee},
    {"Checker", &G_InvoiceInfoData::Checker},
    {"InvoiceClerk", &G_InvoiceInfoData::InvoiceClerk},
    {"InvoiceTitle", &G_InvoiceInfoData::InvoiceTitle},
    {"Note", &G_InvoiceInfoData::Note},
};
const StrField kTailStrings[] = {
    {"Signature", &G_InvoiceInfoData::Signature},
};
struct NumField {
  const char* name;
  double G_InvoiceInfoData::*member;
};
const NumField kAmounts[] = {
    {"TaxInclusiveTotalAmount", &G_InvoiceInfoData::TaxInclusiveTotalAmount},
    {"TaxExclusiveTotalAmount", &G_InvoiceInfoData::TaxExclusiveTotalAmount},
    {"TaxTotalAmount", &G_InvoiceInfoData::TaxTotalAmount},
};

struct GoodsStr {
  const char* name;
  CCA_String G_GoodsInfosData::*member;
};
template <class Party>
struct PartyField {
  const char* name;
  CCA_String Party::*member;
};
const PartyField<G_SellerInfoData> kSellerFields[] = {
    {"SellerTaxID", &G_SellerInfoData::SellerTaxID},
    {"SellerName", &G_SellerInfoData::SellerName},
    {"SellerAddrTel", &G_SellerInfoData::SellerAddrTel},
    {"SellerFinancialAccount", &G_SellerInfoData::SellerFinancialAccount},
};
const PartyField<G_BuyerInfoData> kBuyerFields[] = {
    {"BuyerTaxID", &G_BuyerInfoData::BuyerTaxID},
    {"BuyerName", &G_BuyerInfoData::BuyerName},
    {"BuyerAddrTel", &G_BuyerInfoData::BuyerAddrTel},
    {"BuyerFinancialAccount", &G_BuyerInfoData::BuyerFinancialAccount},
};

const GoodsStr kGoodsStrings[] = {
    {"Item", &G_GoodsInfosData::Item},
    {"Specification", &G_GoodsInfosData::Specification},
    {"MeasurementDimension", &G_GoodsInfosData::MeasurementDimension},
    {"Quantity", &G_GoodsInfosData::Quantity},
    {"Price", &G_GoodsInfosData::Price},
    {"TaxScheme", &G_GoodsInfosData::TaxScheme},
};

// The fields of a goods line in the issuer's XML: its texts, then its two amounts.
struct GoodsField {
  const char* name;
  CCA_String G_GoodsInfosData::*text;  // null for an amount
  double G_GoodsInfosData::*number;
};
const GoodsField kGoodsFields[] = {
    {"Item", &G_GoodsInfosData::Item, nullptr},
    {"Specification", &G_GoodsInfosData::Specification, nullptr},
    {"MeasurementDimension", &G_GoodsInfosData::MeasurementDimension, nullptr},
    {"Quantity", &G_GoodsInfosData::Quantity, nullptr},
    {"Price", &G_GoodsInfosData::Price, nullptr},
    {"TaxScheme", &G_GoodsInfosData::TaxScheme, nullptr},
    {"Amount", nullptr, &G_GoodsInfosData::Amount},
    {"TaxAmount", nullptr, &G_GoodsInfosData::TaxAmount},
};
// Amounts are printed with two decimals in the issuer's XML; keep that form so that the text
// round-trips and matches what is printed.
std::string AmountText(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// The value atof gives the text: a plain decimal ("10000.00", "-526.00", ".5", "7.") with
// nothing after it is read exactly (host/short_decimal.h), any other text goes to atof.
double Number(const CCA_String& s) {
  const char* const text = s.c_str();
  if (!*text) return 0.0;
  double v;
  const char* end = tq::ReadShortDecimal(text, false, v);
  return end && *end == '\0' ? v : std::atof(text);
}

// A JSON value as text: strings as they are, numbers in their shortest form, the custom-tag
// node shape {"Value": text} through its value.
CCA_String JsonText(const TQSharedPtr<TQJson>& v) {
  if (!v) return CCA_String();
  switch (v->GetType()) {
    case TQJson::kString:
      return v->AsString();
    case TQJson::kInt: {
      CCA_String s;
      s.Format("%lld", static_cast<long long>(v->AsDouble()));
      return s;
    }
    case TQJson::kDouble: {
      CCA_String s;
      s.Format("%.15g", v->AsDouble());
      return s;
    }
    case TQJson::kObject:
      return JsonText(v->GetMember("Value"));
    default:
      return CCA_String();
  }
}

double JsonNumber(const TQSharedPtr<TQJson>& v) {
  if (!v) return 0;
  if (v->IsNumber()) return v->AsDouble();
  CCA_String t = JsonText(v);
  // Custom-tag amounts may carry the yuan sign the page prints.
  const char* p = t.c_str();
  while (*p && !(*p >= '0' && *p <= '9') && *p != '-' && *p != '.') ++p;
  return *p ? std::atof(p) : 0.0;
}

// The custom-tag shape: {"SubNode": [{"Name": node}, ...]} is read as the members it lists.
// Members of the object itself come first; sub-nodes fill the rest.
TQSharedPtr<TQJson> Flatten(const TQSharedPtr<TQJson>& node);

void FlattenInto(const TQSharedPtr<TQJson>& node, const TQSharedPtr<TQJson>& out) {
  for (const auto& [key, value] : node->Members()) {
    if (key == "SubNode" && value && value->IsArray()) {
      for (int i = 0; i < value->GetArraySize(); ++i) {
        auto element = value->GetArrayItem(i);
        if (!element || !element->IsObject()) continue;
        for (const auto& [name, sub] : element->Members()) {
          if (!sub) continue;
          auto flat = Flatten(sub);
          // Repeated names (one GoodsInfo per line) become arrays.
          if (auto existing = out->GetMember(name.c_str())) {
            if (existing->IsArray() && existing->GetMember("") == nullptr && name == "GoodsInfo") {
              existing->InsertArrayItem(-1, flat);
              continue;
            }
            if (name == "GoodsInfo") {
              auto arr = TQJson::NewArray();
              arr->InsertArrayItem(-1, existing);
              arr->InsertArrayItem(-1, flat);
              out->SetObject(name.c_str(), arr);
              continue;
            }
            // A repeated text field (a name printed on two runs) is joined.
            CCA_String joined = JsonText(existing);
            joined += JsonText(flat);
            out->SetString(name.c_str(), joined);
            continue;
          }
          out->SetObject(name.c_str(), flat);
        }
      }
    } else if (!out->HasMember(key.c_str())) {
      out->SetObject(key.c_str(), value);
    }
  }
}

TQSharedPtr<TQJson> Flatten(const TQSharedPtr<TQJson>& node) {
  if (!node || !node->IsObject() || !node->HasMember("SubNode")) return node;
  auto out = TQJson::NewObject();
  FlattenInto(node, out);
  if (!out->HasMember("Value") && node->HasMember("Value")) out->SetObject("Value", node->GetMember("Value"));
  return out;
}

// The scalar values of one JSON object, made in one allocation instead of one each. A value
// handed out shares the block's count, so the block lives while any of its values is held;
// each value is still a node of its own that can be read and written as any other.
template <size_t N>
class ValueBlock {
 public:
  TQSharedPtr<TQJson> String(const CCA_String& s) {
    TQJson& v = Next();
    v.SetValueString(s);
    return TQSharedPtr<TQJson>(block_, &v);
  }
  TQSharedPtr<TQJson> Double(double d) {
    TQJson& v = Next();
    v.SetValueDouble(d);
    return TQSharedPtr<TQJson>(block_, &v);
  }

 private:
  TQJson& Next() {
    if (used_ == N) std::abort();  // a writer asked for more values than it made room for
    return (*block_)[used_++];
  }
  std::shared_ptr<std::array<TQJson, N>> block_ = std::make_shared<std::array<TQJson, N>>();
  size_t used_ = 0;
};

template <class Party, size_t N>
TQSharedPtr<TQJson> PartyToJson(const Party& party, const PartyField<Party> (&fields)[N]) {
  auto j = TQJson::NewObject();
  j->ReserveMembers(N);
  ValueBlock<N> values;
  // The names of a party's table are distinct.
  for (const auto& f : fields) j->AppendMember(f.name, values.String(party.*f.member));
  return j;
}

template <class Party, size_t N>
void PartyFromJson(Party& party, const TQJson& j, const PartyField<Party> (&fields)[N]) {
  for (const auto& f : fields)
    if (j.HasMember(f.name)) party.*f.member = JsonText(j.GetMember(f.name));
}

// Whether an element's local name (read from a zero-terminated name, so holding no zero byte)
// is name; a mismatch is found at the first differing byte, with no length measured.
bool NameIs(const CCA_String& local, const char* name) { return std::strcmp(local.c_str(), name) == 0; }

// The children of the party's XML element; those the party has no field for are kept in the
// extension as "<prefix>/<name>".
template <class Party, size_t N>
void PartyFromXml(Party& party, const ICA_XMLNode& node, const PartyField<Party> (&fields)[N], const char* prefix,
                  G_ExtentionInfoData& extention) {
  for (ICA_XMLNode n = node.FirstChildNode(); n; n = n.NextSiblingNode()) {
    CCA_String ln = n.GetLocalName();
    bool known = false;
    for (const auto& f : fields)
      if (NameIs(ln, f.name)) {
        party.*f.member = n.GetContent();
        known = true;
        break;
      }
    if (!known) extention.fields.emplace_back(CCA_String(prefix) + ln, n.GetContent());
  }
}

}  // namespace

// ---- Parties --------------------------------------------------------------------------------

TQSharedPtr<TQJson> G_SellerInfoData::ToJson() const { return PartyToJson(*this, kSellerFields); }

void G_SellerInfoData::FromJson(const TQJson& j) { PartyFromJson(*this, j, kSellerFields); }

TQSharedPtr<TQJson> G_BuyerInfoData::ToJson() const { return PartyToJson(*this, kBuyerFields); }

void G_BuyerInfoData::FromJson(const TQJson& j) { PartyFromJson(*this, j, kBuyerFields); }

// ---- Goods lines ----------------------------------------------------------------------------

void G_GoodsInfosData::FromJson(const TQJson& j) {
  for (const auto& f : kGoodsStrings)
    if (j.HasMember(f.name)) this->*f.member = JsonText(j.GetMember(f.name));
  // Toll layout names.
  if (j.HasMember("PlateNo")) Specification = JsonText(j.GetMember("PlateNo"));
  if (j.HasMember("Type") && !j.GetMember("Type")->IsNumber()) MeasurementDimension = JsonText(j.GetMember("Type"));
  if (j.HasMember("TrafficDateStart")) Quantity = JsonText(j.GetMember("TrafficDateStart"));
  if (j.HasMember("TrafficDateEnd")) Price = JsonText(j.GetMember("TrafficDateEnd"));
  if (j.HasMember("Amount")) Amount = JsonNumber(j.GetMember("Amount"));
  if (j.HasMember("TaxAmount")) TaxAmount = JsonNumber(j.GetMember("TaxAmount"));
  if (j.HasMember("ExtraJson")) ExtraJson = JsonText(j.GetMember("ExtraJson"));
  if (j.HasMember("ExtraJsonType")) ExtraJsonType = JsonText(j.GetMember("ExtraJsonType"));
}

namespace {

// A goods line in a layout (see G_GoodsInfosData::ToJson), with its page kind when withExtra.
TQSharedPtr<TQJson> GoodsLineJson(const G_GoodsInfosData& line, InvoicePageType layout, bool withExtra) {
  constexpr size_t kMembers = 10;
  auto j = TQJson::NewObject();
  j->ReserveMembers(withExtra ? kMembers : kMembers - 2);
  ValueBlock<kMembers> v;
  // Each name below is written once.
  j->AppendMember("Item", v.String(line.Item));
  if (layout == 3) {
    // Toll invoices print plate number, vehicle type and the travel dates in the columns of
    // model, unit, quantity and price.
    j->AppendMember("PlateNo", v.String(line.Specification));
    j->AppendMember("Type", v.String(line.MeasurementDimension));
    j->AppendMember("TrafficDateStart", v.String(line.Quantity));
    j->AppendMember("TrafficDateEnd", v.String(line.Price));
  } else {
    j->AppendMember("Specification", v.String(line.Specification));
    j->AppendMember("MeasurementDimension", v.String(line.MeasurementDimension));
    j->AppendMember("Quantity", v.String(line.Quantity));
    j->AppendMember("Price", v.String(line.Price));
  }
  j->AppendMember("Amount", v.Double(line.Amount));
  j->AppendMember("TaxScheme", v.String(line.TaxScheme));
  j->AppendMember("TaxAmount", v.Double(line.TaxAmount));
  if (withExtra) {
    j->AppendMember("ExtraJson", v.String(line.ExtraJson));
    j->AppendMember("ExtraJsonType", v.String(line.ExtraJsonType));
  }
  return j;
}

}  // namespace

TQSharedPtr<TQJson> G_GoodsInfosData::ToJson() const {
  // The ordinary layout, then the line's page kind.
  return GoodsLineJson(*this, 1, true);
}

TQSharedPtr<TQJson> G_GoodsInfosData::ToJson(InvoicePageType layout) const {
  return GoodsLineJson(*this, layout, false);
}

bool G_GoodsInfosData::operator==(const G_GoodsInfosData& o) const {
  return Item == o.Item && Specification == o.Specification && MeasurementDimension == o.MeasurementDimension &&
         Quantity == o.Quantity && Price == o.Price && Amount == o.Amount && TaxScheme == o.TaxScheme &&
         TaxAmount == o.TaxAmount && ExtraJson == o.ExtraJson && ExtraJsonType == o.ExtraJsonType;
}

// ---- Extension --------------------------------------------------------------------------------

TQSharedPtr<TQJson> G_ExtentionInfoData::ToJson() const {
  auto j = TQJson::NewObject();
  j->ReserveMembers(fields.size());
  for (const auto& [k, v] : fields) j->SetString(k.c_str(), v);
  return j;
}

void G_ExtentionInfoData::FromJson(const TQJson& j) {
  fields.clear();
  for (const auto& [k, v] : j.Members()) fields.emplace_back(CCA_String(k), JsonText(v));
}

// ---- Record -----------------------------------------------------------------------------------

bool G_InvoiceInfoData::operator==(const G_InvoiceInfoData& o) const {
  for (const auto& f : kHeadStrings)
    if (!(this->*f.member == o.*f.member)) return false;
  for (const auto& f : kAmounts)
    if (this->*f.member != o.*f.member) return false;
  if (!(Seller == o.Seller) || !(Buyer == o.Buyer) || !(Extention == o.Extention)) return false;
  if (GoodsInfos.GetSize() != o.GoodsInfos.GetSize()) return false;
  for (int i = 0; i < GoodsInfos.GetSize(); ++i)
    if (!(GoodsInfos[i] == o.GoodsInfos[i])) return false;
  return Signature == o.Signature && _version == o._version && _namespace == o._namespace;
}

bool G_InvoiceInfoData::FromXml(const ICA_XMLNode& root) {
  if (root.IsNull()) return false;
  const size_t firstExtention = Extention.fields.size();
  CCA_String version = root.GetAttribute("Version");
  if (version.IsEmpty()) version = root.GetAttribute("version");
  if (!version.IsEmpty()) _version = version;
  // The namespace of the invoice elements: the one the "fp" prefix (or the first prefix)
  // is bound to on the root.
  for (const char* attr : {"xmlns:fp", "xmlns"}) {
    CCA_String ns = root.GetAttribute(attr);
    if (!ns.IsEmpty()) {
      _namespace = ns;
      break;
    }
  }
  for (ICA_XMLNode child = root.FirstChildNode(); child; child = child.NextSiblingNode()) {
    CCA_String name = child.GetLocalName();
    // The field tables share no name: the first match is the only one.
    auto known = [&]() {
      for (const auto& f : kHeadStrings)
        if (NameIs(name, f.name)) {
          this->*f.member = child.GetContent();
          return true;
        }
      for (const auto& f : kTailStrings)
        if (NameIs(name, f.name)) {
          this->*f.member = child.GetContent();
          return true;
        }
      for (const auto& f : kAmounts)
        if (NameIs(name, f.name)) {
          this->*f.member = Number(child.GetContent());
          return true;
        }
      return false;
    };
    if (known()) continue;
    if (name == "Seller") {
      PartyFromXml(Seller, child, kSellerFields, "Seller/", Extention);
    } else if (name == "Buyer") {
      PartyFromXml(Buyer, child, kBuyerFields, "Buyer/", Extention);
    } else if (name == "GoodsInfos") {
      for (ICA_XMLNode g = child.FirstChildNode(); g; g = g.NextSiblingNode()) {
        if (std::strcmp(g.LocalNameText(), "GoodsInfo") != 0) continue;
        G_GoodsInfosData line;
        // The names are compared where the document keeps them. They are all different, so
        // the first match is the only one, whichever name is tried first: the search for an
        // element starts at the field after the one the element before it matched (issuers
        // write the fields of every line in one order).
        size_t from = 0;
        for (ICA_XMLNode f = g.FirstChildNode(); f; f = f.NextSiblingNode()) {
          const char* ln = f.LocalNameText();
          for (size_t k = 0, i = from; k < std::size(kGoodsFields);
               ++k, i = i + 1 == std::size(kGoodsFields) ? 0 : i + 1) {
            const GoodsField& field = kGoodsFields[i];
            if (std::strcmp(ln, field.name) != 0) continue;
            if (field.text)
              line.*field.text = f.GetContent();
            else
              line.*field.number = Number(f.GetContent());
            from = i + 1 == std::size(kGoodsFields) ? 0 : i + 1;
            break;
          }
        }
        GoodsInfos.Add(std::move(line));
      }
    } else {
      Extention.fields.emplace_back(name, child.GetContent());
    }
  }
  // ToXml writes the kept elements of the root, then those of Seller, then those of Buyer;
  // keep them in that order here too, so that the XML form reads back to the same record.
  auto group = [](const std::pair<CCA_String, CCA_String>& f) {
    const std::string& k = f.first.str();
    return k.rfind("Seller/", 0) == 0 ? 1 : k.rfind("Buyer/", 0) == 0 ? 2 : 0;
  };
  std::stable_sort(Extention.fields.begin() + static_cast<std::ptrdiff_t>(firstExtention), Extention.fields.end(),
                   [&](const auto& a, const auto& b) { return group(a) < group(b); });
  return true;
}

ICA_XMLNode G_InvoiceInfoData::ToXml(CCA_XMLFactory* factory) const {
  ICA_XMLNode root = factory->CreateNode("eInvoice");
  root.SetAttribute("xmlns:fp",
                    _namespace.IsEmpty() ? "http://www.edrm.org.cn/schema/e-invoice/2019" : _namespace.c_str());
  if (!_version.IsEmpty()) root.SetAttribute("Version", _version.c_str());
  auto text = [](ICA_XMLNode parent, const char* name, const CCA_String& value) {
    std::string q = std::string("fp:") + name;
    parent.CreateChildNode(q.c_str()).SetContent(value.c_str());
  };
  for (const auto& f : kHeadStrings) text(root, f.name, this->*f.member);
  for (const auto& f : kAmounts) text(root, f.name, CCA_String(AmountText(this->*f.member)));
  ICA_XMLNode seller = root.CreateChildNode("fp:Seller");
  for (const auto& f : kSellerFields) text(seller, f.name, Seller.*f.member);
  ICA_XMLNode buyer = root.CreateChildNode("fp:Buyer");
  for (const auto& f : kBuyerFields) text(buyer, f.name, Buyer.*f.member);
  for (const auto& [k, v] : Extention.fields) {
    std::string key = k.str();
    ICA_XMLNode parent = root;
    if (key.rfind("Seller/", 0) == 0) {
      parent = seller;
      key = key.substr(7);
    } else if (key.rfind("Buyer/", 0) == 0) {
      parent = buyer;
      key = key.substr(6);
    }
    text(parent, key.c_str(), v);
  }
  ICA_XMLNode goods = root.CreateChildNode("fp:GoodsInfos");
  for (const G_GoodsInfosData& line : GoodsInfos) {
    ICA_XMLNode g = goods.CreateChildNode("fp:GoodsInfo");
    for (const auto& gs : kGoodsStrings) text(g, gs.name, line.*gs.member);
    text(g, "Amount", CCA_String(AmountText(line.Amount)));
    text(g, "TaxAmount", CCA_String(AmountText(line.TaxAmount)));
  }
  for (const auto& f : kTailStrings) text(root, f.name, this->*f.member);
  return root;
}

bool G_InvoiceInfoData::FromJson(const TQJson& input) {
  TQSharedPtr<TQJson> holder;
  const TQJson* j = &input;
  // The custom-tag shape: {"eInvoice": node}, nodes listing their children under "SubNode".
  if (auto e = input.GetMember("eInvoice"); e && e->IsObject()) {
    holder = Flatten(e);
    j = holder.get();
  } else if (input.HasMember("SubNode")) {
    holder = Flatten(std::const_pointer_cast<TQJson>(input.Clone()));
    j = holder.get();
  }
  if (!j->IsObject()) return false;
  for (const auto& f : kHeadStrings)
    if (j->HasMember(f.name)) this->*f.member = JsonText(j->GetMember(f.name));
  for (const auto& f : kTailStrings)
    if (j->HasMember(f.name)) this->*f.member = JsonText(j->GetMember(f.name));
  for (const auto& f : kAmounts)
    if (j->HasMember(f.name)) this->*f.member = JsonNumber(j->GetMember(f.name));
  if (j->HasMember("_version")) _version = JsonText(j->GetMember("_version"));
  if (j->HasMember("_namespace")) _namespace = JsonText(j->GetMember("_namespace"));
  if (auto s = j->GetMember("Seller"); s && s->IsObject()) Seller.FromJson(*Flatten(s));
  if (auto b = j->GetMember("Buyer"); b && b->IsObject()) Buyer.FromJson(*Flatten(b));
  if (auto x = j->GetMember("Extention"); x && x->IsObject()) Extention.FromJson(*x);
  if (auto g = j->GetMember("GoodsInfos")) {
    TQSharedPtr<TQJson> lines = g;
    if (g->IsObject()) lines = Flatten(g)->GetMember("GoodsInfo");
    auto addLine = [&](const TQSharedPtr<TQJson>& item) {
      if (!item || !item->IsObject()) return;
      G_GoodsInfosData line;
      line.FromJson(*Flatten(item));
      GoodsInfos.Add(std::move(line));
    };
    if (lines && lines->IsArray())
      for (int i = 0; i < lines->GetArraySize(); ++i) addLine(lines->GetArrayItem(i));
    else if (lines && lines->IsObject())
      addLine(lines);
  }
  return true;
}

TQSharedPtr<TQJson> G_InvoiceInfoData::ToJson() const {
  return ToJson([](const G_GoodsInfosData& line) { return line.ToJson(); });
}

TQSharedPtr<TQJson> G_InvoiceInfoData::ToJson(
    const std::function<TQSharedPtr<TQJson>(const G_GoodsInfosData&)>& goodsLine) const {
  constexpr size_t kHeads = std::size(kHeadStrings), kTails = std::size(kTailStrings), kNums = std::size(kAmounts);
  constexpr size_t kValues = kHeads + kNums + kTails + 2;
  auto j = TQJson::NewObject();
  j->ReserveMembers(kValues + 4);
  ValueBlock<kValues> v;
  // The names of the tables and the fixed names below are distinct: each is written once.
  for (const auto& f : kHeadStrings) j->AppendMember(f.name, v.String(this->*f.member));
  for (const auto& f : kAmounts) j->AppendMember(f.name, v.Double(this->*f.member));
  j->AppendMember("Seller", Seller.ToJson());
  j->AppendMember("Buyer", Buyer.ToJson());
  j->AppendMember("Extention", Extention.ToJson());
  auto goods = TQJson::NewArray();
  j->AppendMember("GoodsInfos", goods);
  goods->ReserveItems(static_cast<size_t>(GoodsInfos.GetSize()));
  for (const G_GoodsInfosData& line : GoodsInfos)
    if (TQSharedPtr<TQJson> item = goodsLine(line)) goods->InsertArrayItem(-1, std::move(item));
  for (const auto& f : kTailStrings) j->AppendMember(f.name, v.String(this->*f.member));
  j->AppendMember("_version", v.String(_version));
  j->AppendMember("_namespace", v.String(_namespace));
  return j;
}
