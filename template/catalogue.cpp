// The template catalogue: loading the index beside the plugin, reading its entries into
// templates and type signatures, the key map, and the kind of a page as the signatures tell it.
#include <algorithm>
#include <cstring>
#include <memory>

#include "host/ca_stream.h"
#include "host/tq_util.h"
#include "invoice/ofd_invoice.h"
#include "plugin/plugin_log.h"
#include "template/page_frame.h"

namespace {

// Kind of a template by its file name: the first test that the name contains decides.
struct KindRule {
  // Part of a file name to look for, not the whole name. signatureLabel is compared with the item
  // names of the template, and the matching item's box tells where a page must show that label.
  const char* fileNameTest;
  int mainType;
  const char* signatureLabel;
};

// "Conventional" stands without an extension, so it covers every file name with that word in it,
// while the other tests include ".ofd". A name that passes two tests gets the kind of the earlier
// row.
const KindRule kKindRules[] = {
    {"Conventional", 3, "规格型号"},       {"Immovable.ofd", 4, "产权证书/不动产权证号"},
    {"Freightage.ofd", 5, "运输货物名称"}, {"Architectural.ofd", 6, "建筑服务发生地"},
    {"Passenger.ofd", 7, "出行人"},        {"Medical.ofd", 8, "门诊号"},
    {"SecondHandCar.ofd", 9, "车牌照号"},  {"MotorVehicle.ofd", 10, "发动机号码"},
};

// {X, Y, Width, Height} to a rectangle; the height is stretched by a quarter downward.
CCA_GRect BoxToRect(const TQSharedPtr<TQJson>& box) {
  // A missing member counts as 0, so an empty box object gives an empty rectangle at the origin.
  float x = static_cast<float>(box->GetFloat("X", 0.0));
  float y = static_cast<float>(box->GetFloat("Y", 0.0));
  float w = static_cast<float>(box->GetFloat("Width", 0.0));
  float h = static_cast<float>(box->GetFloat("Height", 0.0));
  // Y 40 with Height 8 gives a bottom of 40 + 10 = 50 instead of 48; the top and the sides stay as
  // measured.
  return CCA_GRect(x, y, x + w, y + h * 1.25f);
}

// Takes the four edges, not a width and height as the boxes of the index do. Used for the
// signatures that are built in and not read from a template.
void AddLabel(TypeSignature& signature, const char* text, float l, float t, float r, float b) {
  SignatureLabel* label = new SignatureLabel;
  label->text = text;
  label->rect = CCA_GRect(l, t, r, b);
  signature.labels.Add(label);
}

}  // namespace

// False only when the index cannot be opened, and then the built-in signatures and the key map
// stay unfilled too. An index without usable entries still gives true.
bool OFDInvoice::InitTemplate() {
  pluginFolder = GetDllPath("tqofdapi");
  pluginFolder += "plugins/";
  CCA_String path = pluginFolder;
  path += "invoice/FDEITemplate.ini";
  std::unique_ptr<ICA_StreamReader> reader(ICA_StreamReader::CreateFileStreamReader(path.c_str(), 0));
  if (!reader) {
    BT_LOG_ERROR("OFDInvoice::InitTemplate init templateFile not found. LINE:%d", 5145);
    return false;
  }
  size_t size = reader->GetSize();
  // The extra byte stays zero and ends the text, because the buffer is read as a C string below.
  char* buffer = static_cast<char*>(CA_AllocMemory(size + 1));
  if (buffer) {
    std::memset(buffer, 0, size + 1);
    if (size > 0) reader->ReadBlock(buffer, 0, size);
    CCA_String text(buffer);
    TQSharedPtr<TQJson> root = TQJsonFactory::ParseJsonString(text.c_str(), -1, nullptr);
    // Text that is not JSON parses to nothing: the index then holds no templates.
    TQSharedPtr<TQJson> files = root ? root->GetArray("TemplateFiles") : nullptr;
    if (files) {
      // The result is ignored on purpose of going on: an entry that is refused does not keep the
      // later ones from loading. The order of the index becomes the order in which the signatures
      // are tried.
      for (int i = 0; i < files->GetArraySize(); ++i) AnalysisTemplateJson(files->GetArrayItem(i));
    }
    CA_FreeMemory(buffer);
  }
  reader.reset();

  // These two are kept apart from the signatures of the index. GetTemplateInvoiceType demands the
  // first of every page before it tries any other, and uses the second only to tell the species.
  electronicSignature.typeInfo.MainType = 3;
  vatSpecialSignature.typeInfo.MainType = 3;
  AddLabel(electronicSignature, "电子发票", 50, 5, 190, 20);
  // This box and the next overlap, which does no harm: each label is searched for on its own, and
  // only its presence in the box counts.
  AddLabel(electronicSignature, "发票号码", 150, 5, 205, 20);
  AddLabel(electronicSignature, "开票日期", 150, 5, 205, 25);
  AddLabel(vatSpecialSignature, "增值税专用发票", 50, 5, 190, 20);

  InitTemplateKeyMap();
  return true;
}

void OFDInvoice::InitTemplateKeyMap() {
  // Template key name -> JSON key, in this order; a repeated key keeps its first value.
  static const char* const kSameKeys[] = {"InvoiceNo",
                                          "IssueDate",
                                          "Buyer/BuyerName",
                                          "Buyer/BuyerTaxID",
                                          "Seller/SellerName",
                                          "Seller/SellerTaxID",
                                          "GoodsInfo/Item",
                                          "GoodsInfo/Specification",
                                          "GoodsInfo/MeasurementDimension",
                                          "GoodsInfo/Amount",
                                          "GoodsInfo/TaxScheme",
                                          "GoodsInfo/TaxAmount",
                                          "TaxExclusiveTotalAmount",
                                          "TaxTotalAmount",
                                          "TaxInclusiveTotalAmount",
                                          "Note"};
  // These keys are their own JSON keys as well, group prefix included, so "GoodsInfo/Price" stays
  // "GoodsInfo/Price". Only the note label and the medical keys are renamed.
  static const char* const kMoreKeys[] = {"InvoiceClerk",
                                          "GoodsInfo/Quantity",
                                          "GoodsInfo/Price",
                                          "InvoiceSIA2",
                                          "FreightService/TypeOfTransportationMeans",
                                          "FreightService/TransportationMeansNo",
                                          "FreightService/Departure",
                                          "FreightService/Destination",
                                          "FreightService/NameOfGoodsTransported"};
  // Listed without their prefix, since the JSON key is the bare name; the loop below adds the
  // prefix for the template side.
  static const char* const kMedical[] = {"BusinessSerialNumber",
                                         "TypesOfMedicalInsurance",
                                         "OtherPayments",
                                         "OutpatientNumber",
                                         "PersonalEExpenses",
                                         "NumberOfMedicalInsurance",
                                         "PersonalAccountPayment",
                                         "TreatmentDate",
                                         "Gender",
                                         "PersonalCashPayment",
                                         "TypeOfMedicalInstitution",
                                         "MedicalInsurancePoolingFundPayment",
                                         "PersonalPayment"};
  // "BuyerName" here and "Buyer/BuyerName" above are different keys and both stay in the map.
  // "VehicleIdentificationNumber" is listed twice; the second insertion changes nothing.
  static const char* const kVehicleKeys[] = {"BuyerName",
                                             "BuyerTaxID",
                                             "VehicleModel",
                                             "MakeAndType",
                                             "PlaceOfOrigin",
                                             "QualifiedNumber",
                                             "ImportCertificateIsBN",
                                             "EngineNo",
                                             "CommodityInspectionSlipNumber",
                                             "TaxInclusiveTotalAmountInChinese",
                                             "VehicleIdentificationNumber",
                                             "SellerName",
                                             "SellerTelNum",
                                             "SellerTaxID",
                                             "SellerBankAccNum",
                                             "SellerAddr",
                                             "SellerBankName",
                                             "TaxRate",
                                             "ComTaxAm",
                                             "CompetentTaxAuthority",
                                             "NumberOfTaxPaymentVoucher",
                                             "Ton",
                                             "MaximumCapacity",
                                             "PassengerTransportation/NameOfPassenger",
                                             "PassengerTransportation/PassengerIdentificationNumber",
                                             "PassengerTransportation/TravelDate",
                                             "PassengerTransportation/Departure",
                                             "PassengerTransportation/Destination",
                                             "PassengerTransportation/Grade",
                                             "PassengerTransportation/VehicleType",
                                             "BuyerAddr",
                                             "BuyerTelNum",
                                             "RegistrationNo",
                                             "VehicleType",
                                             "LicensePlateNo",
                                             "VehicleIdentificationNumber",
                                             "NameOfTheLocalVehicleManagementOffice",
                                             "BusinessAuctionUnit",
                                             "AddressOfBusinessAuctionUnit",
                                             "BusinessAuctionUnitNum",
                                             "BusinessAuctionUnitBankNameAndBankAccNum",
                                             "BusinessAuctionUnitTel",
                                             "UsedCarMarket",
                                             "UsedCarMarketNum",
                                             "UsedCarMarketAddr",
                                             "UsedCarMarketBankNameAndBankAccNum",
                                             "UsedCarMarketTel"};

  // emplace does not overwrite, and this is what keeps the first value of a repeated key. Plain
  // assignment would let later lists replace earlier ones.
  auto insert = [this](const char* key, const char* jsonKey) { keyMap.emplace(CCA_String(key), CCA_String(jsonKey)); };
  for (const char* k : kSameKeys) insert(k, k);
  // Templates may name the note by its printed label; both names lead to the same JSON key.
  insert("备注", "Note");
  for (const char* k : kMoreKeys) insert(k, k);
  for (const char* k : kMedical) {
    // "MedicalServiceOutpatient/Gender" is looked up and gives "Gender".
    CCA_String key("MedicalServiceOutpatient/");
    key += k;
    insert(key.c_str(), k);
  }
  for (const char* k : kVehicleKeys) insert(k, k);
}

// The match is on the whole key, prefix included. An unknown key is logged and gives an empty
// string, which callers have to take as "no JSON key".
CCA_String OFDInvoice::GetJsonKey(CCA_String keyName) {
  auto it = keyMap.find(keyName);
  if (it != keyMap.end()) return it->second;
  BT_LOG_ERROR("OFDInvoice::GetJsonKey error str:%s!", keyName.c_str());
  return CCA_String();
}

// True only when every label is found. A signature without labels would therefore match any page,
// which is why ReadTemplateData does not store one.
bool OFDInvoice::MatchTypeSignature(const TypeSignature& signature, int pageIndex,
                                    const TQApiCtxConditionGetData& getData) {
  // A label is looked for a little around its box, as printed (spaces and colon forms aside):
  // pages sit a few millimetres off where the template was measured. A value printed into the
  // label's line interleaves with it glyph by glyph, so the label is also looked for in the text
  // objects one after the other. A column header is looked for along its whole header row:
  // layouts place their columns differently.
  for (const SignatureLabel* label : signature.labels) {
    const CCA_GRect& r = label->rect;
    CCA_GRect around(r.left - kSignatureSlack, r.top - kSignatureSlack, r.right + kSignatureSlack,
                     r.bottom + kSignatureSlack);
    if (label->alongRow) {
      // min and max can only widen the box, so the slack on either side is never lost. Top and
      // bottom are left alone: the search follows the row and does not reach into other lines.
      around.left = std::min(around.left, r.left - kColumnSearchX);
      around.right = std::max(around.right, r.right + kColumnSearchX);
    }
    // Label and page text go through the same normalisation; comparing a raw text with a
    // normalised one would miss labels that differ only in spacing.
    const CCA_String wanted = NormalisedLabel(label->text);
    // The text as laid out settles most simply whether the label is there; the text objects are
    // fetched only when this fails.
    if (NormalisedLabel(getData.GetTextByRect(around, pageIndex)).Find(wanted) >= 0) continue;
    OFD_OfficalData runs;
    getData.GetTextByRect(around, pageIndex, runs);
    CCA_String joined;
    // Joined without a separator, so a label split over two objects, "发票" and "号码", is found as
    // "发票号码".
    for (const OFD_TextRun& run : runs.runs) joined += CCA_StringConverter::unicode_to_utf8(run.text);
    if (NormalisedLabel(joined).Find(wanted) < 0) return false;
  }
  return true;
}

// An empty result means the page is not recognised: no page was given, the common signature is
// missing, or no signature of the index fits. The kind comes from the index, while page type and
// species are read from the page itself.
InvoiceTypeInfo OFDInvoice::GetTemplateInvoiceType(const TQApiCtxConditionGetData& getData, IG_Page* page) {
  if (!page) {
    BT_LOG_ERROR("OFDInvoice::GetInvoiceType page is null,LINE:%d", 4709);
    return {};
  }
  int pageIndex = page->GetPageIndex();
  float height = page->GetPageHeight();
  // Checked first as a gate: a page without the general title, number and date labels is given up
  // before the signatures of the index are tried.
  if (!MatchTypeSignature(electronicSignature, pageIndex, getData)) return {};

  const TypeSignature* found = nullptr;
  // The first match decides, so for a page that fits two signatures the order of the index
  // matters.
  for (const TypeSignature* signature : signatures) {
    if (MatchTypeSignature(*signature, pageIndex, getData)) {
      found = signature;
      break;
    }
  }
  if (!found) return {};

  InvoiceTypeInfo info;
  info.MainType = found->typeInfo.MainType;
  if (info.MainType == 3) {
    // The strip at the left edge below y = 80 holds the labels of the total lines.
    // The subtotal and total labels above the total-in-words label make the page one that
    // ends with a subtotal (4). Hosts that read glyphs by lines give "小计" then "合计"; a host
    // that interleaves the two lines gives "小合计计": both are taken.
    CCA_String strip = NormalisedLabel(getData.GetTextByRect(CCA_GRect(10, 80, 45, height), pageIndex));
    // This label contains "合计" itself, so finding "合计" would prove nothing; the whole label is
    // looked for, and the subtotal is judged by its place before it.
    const int total = strip.Find("价税合计（大写）");
    if (total >= 0) {
      const int subtotal = strip.Find("小计");
      // "小计合计价税合计（大写）" has "小计" ahead of the label and gives 4; "合计价税合计（大写）" has none and gives 5.
      // The interleaved form needs its own test, because "小合计计" does not contain "小计".
      const bool subtotalAbove = strip.Find("小合计计价税合计（大写）") >= 0 || (subtotal >= 0 && subtotal < total);
      info.PageType = subtotalAbove ? 4 : 5;
    } else {
      // Without the total-in-words label in the strip the page is not one that closes an invoice
      // with totals.
      info.PageType = 3;
    }
  } else {
    // The strip is examined for main type 3 only; the other kinds get this page type whatever
    // their totals look like.
    info.PageType = 5;
  }
  // Depends on the title alone, so it applies to each main type: 2 when the special invoice title
  // is found, otherwise 1.
  info.SpeciesType = MatchTypeSignature(vatSpecialSignature, pageIndex, getData) ? 2 : 1;
  return info;
}

// False when the entry is no object or its file name fits no rule; nothing is added to the
// catalogue then. Otherwise the template is added, even if it yields no signature.
bool OFDInvoice::AnalysisTemplateJson(TQSharedPtr<TQJson> entry) {
  if (!entry || !entry->IsObject()) return false;
  // Held by the unique_ptr until the catalogue takes it over, so the early return below frees it.
  std::unique_ptr<InvoiceTemplate> invoiceTemplate(new InvoiceTemplate);
  invoiceTemplate->fileName = entry->GetString("FileName", "");

  const KindRule* rule = nullptr;
  for (const KindRule& r : kKindRules) {
    if (invoiceTemplate->fileName.Find(r.fileNameTest) >= 0) {
      rule = &r;
      break;
    }
  }
  if (!rule) {
    BT_LOG_ERROR("OFDInvoice::AnalysisTemplateJson error %s. LINE:%d", invoiceTemplate->fileName.c_str(), 5318);
    return false;
  }

  std::vector<CCA_String> labels;
  if (rule->mainType == 3) {
    // Only the first Conventional entry of the index gives the Conventional signature.
    if (!conventionalLabelTaken) {
      labels.emplace_back(rule->signatureLabel);
      conventionalLabelTaken = true;
    }
  } else {
    labels.emplace_back(rule->signatureLabel);
  }
  InvoiceTypeInfo typeInfo;
  typeInfo.MainType = rule->mainType;
  // Filled before the template is handed over, because release below leaves the pointer empty.
  ReadTemplateData(entry, invoiceTemplate.get(), typeInfo, std::move(labels));
  templates.Add(invoiceTemplate.release());
  return true;
}

// Reads the items into the template and, in the same pass, picks out those whose names are in
// labels to build the type signature. With empty labels only the items are read.
void OFDInvoice::ReadTemplateData(TQSharedPtr<TQJson> entry, InvoiceTemplate* invoiceTemplate,
                                  const InvoiceTypeInfo& typeInfo, std::vector<CCA_String> labels) {
  TQSharedPtr<TQJson> data = entry->GetMember("TemplateData");
  // Without item data the template keeps no items, yet the caller still adds it.
  if (!data) return;
  std::unique_ptr<TypeSignature> signature(new TypeSignature);
  signature->typeInfo = typeInfo;
  for (int i = 0; i < data->GetArraySize(); ++i) {
    TQSharedPtr<TQJson> element = data->GetArrayItem(i);
    TemplateItem* item = new TemplateItem;
    // Set before the element is looked at, so an element that is no object still becomes an item,
    // with an empty name. Item positions thus stay equal to the positions in the array. Names that
    // IsNumberItemName accepts change this to 2.
    item->valueType = 3;
    if (element && element->IsObject()) {
      item->name = element->GetString("TemplateItemName", "");
      item->keyName = element->GetString("KeyName", "");
      if (TQSharedPtr<TQJson> box = element->GetMember("SelfBounbdary")) item->labelRect = BoxToRect(box);
      if (TQSharedPtr<TQJson> box = element->GetMember("ValueBounbdary")) item->valueRect = BoxToRect(box);
      if (IsNumberItemName(item->name)) item->valueType = 2;
    }
    invoiceTemplate->items.Add(item);
    for (const CCA_String& text : labels) {
      // The names are compared exactly, without the normalisation used on page text. The break
      // below lets an item add one label at most, but two items of the same name add one each, and
      // both must then be found.
      if (text.Compare(item->name) == 0) {
        SignatureLabel* label = new SignatureLabel;
        label->text = item->name;
        label->rect = item->labelRect;
        // Scales the edge's coordinate, not the height, on top of the stretch from BoxToRect: a
        // bottom of 50 becomes 62.5, and the gain is larger further down the page. The item's own
        // labelRect is not changed.
        label->rect.bottom *= 1.25f;
        // Headers of table columns are marked here, so that MatchTypeSignature searches along
        // their row instead of just around the box.
        label->alongRow = IsTableColumn(*item);
        signature->labels.Add(label);
        break;
      }
    }
  }
  // A signature that found none of its labels is freed by the unique_ptr; stored, it would match
  // every page and hide the signatures after it.
  if (signature->labels.GetSize() > 0) signatures.Add(signature.release());
}
