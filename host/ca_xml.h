// XML documents of the host base library, over pugixml. Nodes are light handles into a
// document; a handle keeps its document alive.
#pragma once

#include <memory>

#include "host/ca_string.h"
#include "host/ca_stream.h"

class ICA_XMLDoc;

class TQ_API ICA_XMLNode {
 public:
  ICA_XMLNode() = default;
  bool IsNull() const { return node_ == nullptr; }
  explicit operator bool() const { return node_ != nullptr; }

  CCA_String GetName() const;       // qualified name, "fp:InvoiceCode"
  CCA_String GetLocalName() const;  // without the prefix, "InvoiceCode"
  // The same name in the document's own memory ("" for a null node), valid while the document
  // lives: for comparing names without making a string of each.
  const char* LocalNameText() const;
  CCA_String GetContent() const;                    // the text of the node's own text children
  CCA_String GetAttribute(const char* name) const;  // "" when absent; matched by local name too
  bool HasAttribute(const char* name) const;

  // First child element whose qualified or local name is name (index-th such child).
  ICA_XMLNode GetChildNode(const char* name, int index = 0) const;
  int CountChildNodes() const;  // element children
  ICA_XMLNode GetChildNodeAt(int index) const;
  ICA_XMLNode GetParentNode() const;
  // Element children in order without counting from the first each time:
  // for (auto c = n.FirstChildNode(); c; c = c.NextSiblingNode()) ...
  ICA_XMLNode FirstChildNode() const;
  ICA_XMLNode NextSiblingNode() const;

  // Writers: a new child element, content, attributes.
  ICA_XMLNode CreateChildNode(const char* name);
  void SetContent(const char* text);
  void SetAttribute(const char* name, const char* value);

  // Implementation handles.
  void* Raw() const { return node_; }
  ICA_XMLNode(std::shared_ptr<void> owner, void* node) : owner_(std::move(owner)), node_(node) {}
  const std::shared_ptr<void>& Owner() const { return owner_; }

 private:
  std::shared_ptr<void> owner_;  // the pugi::xml_document the node lives in
  void* node_ = nullptr;         // pugi::xml_node_struct*
};

class TQ_API ICA_XMLDoc {
 public:
  ICA_XMLDoc();
  ~ICA_XMLDoc();
  ICA_XMLNode GetRootNode() const;
  // Makes a copy of node (with its subtree) the root element.
  void SetRootNode(const ICA_XMLNode& node);
  ICA_XMLNode CreateRootNode(const char* name);
  const std::shared_ptr<void>& Owner() const { return doc_; }

 private:
  std::shared_ptr<void> doc_;  // pugi::xml_document
};

class TQ_API CCA_XMLFactory {
 public:
  ICA_XMLDoc* CreateXMLDoc();
  // Parses the reader's whole content; null when it is not XML. flags is reserved (1).
  ICA_XMLDoc* ParseXMLDoc(ICA_StreamReader* reader, int flags = 1);
  ICA_XMLDoc* ParseXMLText(const char* text, size_t length);
  bool SaveXMLDoc(ICA_XMLDoc* doc, ICA_StreamWriter* writer, const char* encoding = "utf-8");
  // A detached element of its own, for building a subtree to hand to SetRootNode.
  ICA_XMLNode CreateNode(const char* name);
};

// The process context of the host base library.
class TQ_API CCA_Context {
 public:
  static void Create();
  static CCA_Context* Get();
  static void Destroy();
  CCA_XMLFactory* GetXMLFactory() { return &xml_; }

 private:
  CCA_XMLFactory xml_;
};
