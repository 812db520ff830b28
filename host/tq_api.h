// The host API: host object, plugins and their interfaces, call contexts, progress, the DOM,
// signature and document-manager services, and the invoice interface.
#pragma once

#include <cstdint>
#include <vector>

#include "host/ca_array.h"
#include "host/ca_string.h"
#include "host/invoice_record.h"
#include "host/tq_document.h"
#include "host/tq_json.h"
#include "host/tq_logger.h"
#include "host/tq_types.h"

class ITQApiContext;
class ITQApiPlugin;

class TQ_API ITQApiProgress {
 public:
  virtual ~ITQApiProgress() = default;
  virtual void Begin(const char* name, const char* text, int minimum, int maximum) = 0;
  virtual void SetPos(int pos, const char* text, int reserved) = 0;
  virtual void End() = 0;
  virtual bool IsCanceled() = 0;
};

class TQ_API ITQApiDom {
 public:
  virtual ~ITQApiDom() = default;
  // Makes domDocument (an opened document handed over by a caller) the context's document;
  // returns it, or null.
  virtual IG_Document* AttachDomDocument(ITQApiContext* ctx, IG_Document* domDocument, TQSharedPtr<TQJson> options) = 0;
};

class TQ_API ITQApiSign {
 public:
  virtual ~ITQApiSign() = default;
  virtual int GetSealCount(ITQApiContext* ctx, TQSharedPtr<TQJson> info) = 0;
  // Makes the seal pictures of the context's document part of the pages they stamp.
  virtual bool DecryptSeal(ITQApiContext* ctx, TQSharedPtr<TQJson> info) = 0;
};

class TQ_API ITQApiDevManager {
 public:
  virtual ~ITQApiDevManager() = default;
  virtual ITQApiDom* GetDomInterface() = 0;
  virtual ITQApiSign* GetSignInterface() = 0;
};

class TQ_API ITQApiContext {
 public:
  virtual ~ITQApiContext() = default;
  virtual IG_Document* GetDocument() = 0;
  virtual void SetError(TQErrorCode code, const char* message) = 0;
  virtual void SetErrorInfo(TQErrorCode code, const char* message) = 0;
  virtual ITQApiProgress* GetProgress() = 0;
  virtual ITQApiDevManager* GetDevManager() = 0;
};

class TQ_API ITQApiConverter {
 public:
  virtual ~ITQApiConverter() = default;
  virtual bool Convert(ITQApiContext* ctx, const CCA_WString& path, ICA_StreamWriter* writer,
                       TQSharedPtr<TQJson> options) = 0;
};

// Opens, creates and closes the document of a context.
class TQ_API ITQApiDocumentManager {
 public:
  virtual ~ITQApiDocumentManager() = default;
  // A new empty OFD document in ctx; target is the path the document is saved to.
  virtual IG_Document* CreateDocument(ITQApiContext* ctx, const char* target, TQSharedPtr<TQJson> options) = 0;
  virtual IG_Document* OpenDocument(ITQApiContext* ctx, const CCA_WString& path, TQSharedPtr<TQJson> options) = 0;
  virtual IG_Document* OpenDocumentFromStream(ITQApiContext* ctx, ICA_StreamReader* reader, int flags,
                                              TQSharedPtr<TQJson> options) = 0;
  // Writes the context's document, made by CreateDocument, to its target. Closing never
  // saves: a created document that is closed unsaved (a merge that failed or was cancelled)
  // leaves no file behind.
  virtual bool SaveDocument(ITQApiContext* ctx) = 0;
  // Closes the context's document.
  virtual bool CloseDocument(ITQApiContext* ctx) = 0;
};

class TQ_API ITQApi_DevInterface {
 public:
  ITQApi_DevInterface(uint8_t kind, TQDocType docType) : kind_(kind), docType_(docType) {}
  virtual ~ITQApi_DevInterface() = default;
  uint8_t GetInterfaceKind() const { return kind_; }
  TQDocType GetInterfaceDocType() const { return docType_; }
  const uint8_t* OperationFlags() const { return operationFlags_; }

 protected:
  // One byte per operation the object offers; byte 0 is the host's own.
  uint8_t operationFlags_[32] = {};

 private:
  uint8_t kind_;
  TQDocType docType_;
};

// The host object handed to a plugin.
class TQ_API ITQApi_Dev {
 public:
  virtual ~ITQApi_Dev() = default;
  virtual ITQLogger* GetLogger() = 0;
  virtual ITQApiDocumentManager* GetDocumentManager() = 0;
  virtual ITQApiContext* CreateContext(int flags) = 0;
  virtual void ReleaseContext(ITQApiContext** ctx) = 0;
  virtual ITQApiConverter* GetConverter(int fromType, int toType) = 0;
  // Registration of plugin interfaces; the host owns a registered interface.
  virtual TQErrorCode RegisterInterface(ITQApiPlugin* plugin, ITQApi_DevInterface* iface) = 0;
  virtual void UnregisterInterface(ITQApiPlugin* plugin, ITQApi_DevInterface* iface) = 0;
};

class TQ_API ITQApiPlugin {
 public:
  virtual ~ITQApiPlugin() = default;
  virtual TQErrorCode RegisterInterfaces() = 0;
  virtual TQErrorCode RegisterInterface(ITQApi_DevInterface* iface) = 0;
  // Unregisters every interface this plugin registered; the host deletes them.
  virtual void UnregisterAllInterface() = 0;
  virtual const char* GetPluginName() const = 0;
};

class TQ_API ITQApiPluginCommon : public ITQApiPlugin {
 public:
  ITQApiPluginCommon(ITQApi_Dev* host, const char* name);
  ~ITQApiPluginCommon() override;
  TQErrorCode RegisterInterface(ITQApi_DevInterface* iface) override;
  void UnregisterAllInterface() override;
  const char* GetPluginName() const override { return name_.c_str(); }
  ITQApi_Dev* GetHost() const { return host_; }

 private:
  ITQApi_Dev* host_;
  CCA_String name_;
  std::vector<ITQApi_DevInterface*> registered_;
};

// Invoice kind of a page: MainType 0 to 10, PageType, SpeciesType.
struct InvoiceTypeInfo {
  int MainType = 0;
  int PageType = 0;
  int SpeciesType = 0;
  bool operator==(const InvoiceTypeInfo&) const = default;
};

struct ExcelReport;  // opaque report handle of the invoice interface

class TQ_API ITQApiInvoice_Dev : public ITQApi_DevInterface {
 public:
  using ITQApi_DevInterface::ITQApi_DevInterface;
  ~ITQApiInvoice_Dev() override = default;
  virtual void EnableAllOperations() = 0;
  virtual bool IsInvoice(ITQApiContext* ctx) = 0;
  virtual TQSharedPtr<TQJson> GetInvoiceData(ITQApiContext* ctx, TQSharedPtr<TQJson> parameters) = 0;
  virtual bool GetInvoiceInfoFromDom(ITQApiContext* ctx, IG_Document* domDocument, G_InvoiceInfoData* record) = 0;
  virtual bool GetInvoiceInfo(ITQApiContext* ctx, G_InvoiceInfoData* record) = 0;
  virtual CCA_String GetInvoiceXmlFromDom(ITQApiContext* ctx, IG_Document* domDocument) = 0;
  virtual CCA_String GetInvoiceXml(ITQApiContext* ctx) = 0;
  virtual ExcelReport* CreateExcelReport(ITQApiContext* ctx, const char* templateSpec, const char* outputPath) = 0;
  virtual bool ReservedOperation(ITQApiContext* ctx, void* reserved) = 0;
  virtual bool WriteExcelReportJson(ITQApiContext* ctx, ExcelReport* report, TQSharedPtr<TQJson> invoices) = 0;
  virtual bool WriteExcelReportInvoice(ITQApiContext* ctx, ExcelReport* report, const G_InvoiceInfoData* invoice,
                                       TQSharedPtr<TQJson> options) = 0;
  virtual bool CloseExcelReport(ITQApiContext* ctx, ExcelReport* report) = 0;
  virtual IG_Document* MergeInvoices(ITQApiContext* ctx, const CCA_ArrayTemplate<CCA_WString>& files,
                                     const char* target, TQSharedPtr<TQJson> options) = 0;
  virtual TQSharedPtr<TQJson> InvoiceInfoToJson(ITQApiContext* ctx, G_InvoiceInfoData record,
                                                TQSharedPtr<TQJson> options) = 0;
  virtual int CheckInvoice(ITQApiContext* ctx, IG_Page* page) = 0;
  virtual bool GetInvoiceMetaData(ITQApiContext* ctx, G_InvoiceInfoData* record) = 0;
  virtual InvoiceTypeInfo GetInvoiceType(ITQApiContext* ctx, int pageIndex, TQSharedPtr<const TQJson> options) = 0;
};

// Region text of the context's document.
class TQ_API TQApiCtxConditionGetData {
 public:
  explicit TQApiCtxConditionGetData(ITQApiContext* ctx) : ctx_(ctx) {}
  // UTF-8 text inside rect on page pageIndex; "" when none.
  CCA_String GetTextByRect(const CCA_GRect& rect, int pageIndex) const;
  // The text runs inside rect, top to bottom.
  bool GetTextByRect(const CCA_GRect& rect, int pageIndex, OFD_OfficalData& out) const;
  ITQApiContext* Context() const { return ctx_; }

 private:
  ITQApiContext* ctx_;
};

// Entry points every plugin exports.
extern "C" {
typedef TQErrorCode (*TQInitPluginFn)(ITQApi_Dev* host, ITQApiPlugin** outPlugin);
typedef void (*TQUninitPluginFn)(ITQApiPlugin* plugin);
}
