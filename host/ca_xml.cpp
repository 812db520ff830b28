/*
 * Wraps pugixml in the host's document and node classes for reading, building and saving XML. A
 * node handle pairs a raw pugixml pointer with a shared pointer to its document, so the tree lives
 * as long as any handle to it, even after the document object is deleted. A null handle is a
 * normal result: reads on it give empty values and edits do nothing, so lookups can be chained.
 * Parsing goes from a reader to text to a new document; saving gathers UTF-8 text and hands it to
 * a writer.
 */
#include "host/ca_xml.h"

#include "unicode/xml_encoding.h"

#include <cstring>
#include <pugixml.hpp>
#include <string>
#include <vector>

namespace {

// Rebuilds the pugixml handle from the stored pointer. It owns nothing, and a null pointer gives a
// null handle.
pugi::xml_node Node(void* raw) { return pugi::xml_node(static_cast<pugi::xml_node_struct*>(raw)); }

// Returns a pointer into qname, not a copy: "a:Text" gives "Text".
const char* LocalName(const char* qname) {
  const char* colon = std::strrchr(qname, ':');
  return colon ? colon + 1 : qname;
}

bool NameMatches(const pugi::xml_node& n, const char* name) {
  if (std::strcmp(n.name(), name) == 0) return true;
  // The prefix is dropped on both sides, so "a:Title" also matches "b:Title".
  return std::strcmp(LocalName(n.name()), LocalName(name)) == 0;
}

std::shared_ptr<void> NewDoc() {
  // The owner is held as void, so the deleter has to cast back to the real type to run its
  // destructor.
  return std::shared_ptr<void>(new pugi::xml_document(), [](void* p) { delete static_cast<pugi::xml_document*>(p); });
}

pugi::xml_document* Doc(const std::shared_ptr<void>& p) { return static_cast<pugi::xml_document*>(p.get()); }

// pugixml may hand over the output in several chunks, so each is appended.
struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

}  // namespace

CCA_String ICA_XMLNode::GetName() const { return node_ ? CCA_String(Node(node_).name()) : CCA_String(); }

CCA_String ICA_XMLNode::GetLocalName() const {
  return node_ ? CCA_String(LocalName(Node(node_).name())) : CCA_String();
}

// No copy is made: the text belongs to the document and must not be used after it is gone.
const char* ICA_XMLNode::LocalNameText() const { return node_ ? LocalName(Node(node_).name()) : ""; }

CCA_String ICA_XMLNode::GetContent() const {
  if (!node_) return CCA_String();
  // The usual element holds one text child: its text is the content.
  const pugi::xml_node first = Node(node_).first_child();
  if (first && !first.next_sibling() && (first.type() == pugi::node_pcdata || first.type() == pugi::node_cdata))
    return CCA_String(first.value());
  // Only direct text and CDATA children are joined: <a>x<b>y</b>z</a> gives "xz".
  std::string text;
  for (pugi::xml_node c = Node(node_).first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
  return CCA_String(std::move(text));
}

CCA_String ICA_XMLNode::GetAttribute(const char* name) const {
  if (!node_) return CCA_String();
  // The whole list is searched for the exact name first, so "ID" wins over an earlier "x:ID". A
  // missing attribute and an empty one look the same here; HasAttribute tells them apart.
  for (pugi::xml_attribute a = Node(node_).first_attribute(); a; a = a.next_attribute())
    if (std::strcmp(a.name(), name) == 0) return CCA_String(a.value());
  for (pugi::xml_attribute a = Node(node_).first_attribute(); a; a = a.next_attribute())
    if (std::strcmp(LocalName(a.name()), LocalName(name)) == 0) return CCA_String(a.value());
  return CCA_String();
}

bool ICA_XMLNode::HasAttribute(const char* name) const {
  if (!node_) return false;
  for (pugi::xml_attribute a = Node(node_).first_attribute(); a; a = a.next_attribute())
    if (std::strcmp(a.name(), name) == 0 || std::strcmp(LocalName(a.name()), LocalName(name)) == 0) return true;
  return false;
}

ICA_XMLNode ICA_XMLNode::GetChildNode(const char* name, int index) const {
  if (!node_ || !name) return ICA_XMLNode();
  // An exact qualified match wins over a local-name match.
  for (int pass = 0; pass < 2; ++pass) {
    // Starts again in each pass, so index counts among that pass's matches. With children a:T and
    // b:T, name "T" and index 1 finds nothing exact, then b:T.
    int seen = 0;
    for (pugi::xml_node c = Node(node_).first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element) continue;
      bool hit = pass == 0 ? std::strcmp(c.name(), name) == 0 : NameMatches(c, name);
      if (hit && seen++ == index) return ICA_XMLNode(owner_, c.internal_object());
    }
  }
  return ICA_XMLNode();
}

int ICA_XMLNode::CountChildNodes() const {
  if (!node_) return 0;
  int n = 0;
  for (pugi::xml_node c = Node(node_).first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) ++n;
  return n;
}

// Counts elements only and walks from the first child on each call; for a full loop FirstChildNode
// and NextSiblingNode are cheaper.
ICA_XMLNode ICA_XMLNode::GetChildNodeAt(int index) const {
  if (!node_) return ICA_XMLNode();
  int n = 0;
  for (pugi::xml_node c = Node(node_).first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && n++ == index) return ICA_XMLNode(owner_, c.internal_object());
  return ICA_XMLNode();
}

ICA_XMLNode ICA_XMLNode::FirstChildNode() const {
  if (!node_) return ICA_XMLNode();
  for (pugi::xml_node c = Node(node_).first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) return ICA_XMLNode(owner_, c.internal_object());
  return ICA_XMLNode();
}

ICA_XMLNode ICA_XMLNode::NextSiblingNode() const {
  if (!node_) return ICA_XMLNode();
  // Steps over text and comments between elements.
  for (pugi::xml_node c = Node(node_).next_sibling(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) return ICA_XMLNode(owner_, c.internal_object());
  return ICA_XMLNode();
}

ICA_XMLNode ICA_XMLNode::GetParentNode() const {
  if (!node_) return ICA_XMLNode();
  pugi::xml_node p = Node(node_).parent();
  // The parent of the root element is the document node, which isn't an element, so climbing ends
  // with a null handle.
  if (!p || p.type() != pugi::node_element) return ICA_XMLNode();
  return ICA_XMLNode(owner_, p.internal_object());
}

ICA_XMLNode ICA_XMLNode::CreateChildNode(const char* name) {
  if (!node_) return ICA_XMLNode();
  pugi::xml_node c = Node(node_).append_child(name);
  return ICA_XMLNode(owner_, c.internal_object());
}

void ICA_XMLNode::SetContent(const char* text) {
  if (!node_) return;
  pugi::xml_node n = Node(node_);
  // Searches afresh after each removal because the removed handle is no longer valid. Child
  // elements stay, and the new text goes in behind them.
  while (pugi::xml_node c = n.find_child(
             [](pugi::xml_node x) { return x.type() == pugi::node_pcdata || x.type() == pugi::node_cdata; }))
    n.remove_child(c);
  if (text && *text) n.append_child(pugi::node_pcdata).set_value(text);
}

void ICA_XMLNode::SetAttribute(const char* name, const char* value) {
  if (!node_) return;
  pugi::xml_node n = Node(node_);
  // Exact name only, unlike GetAttribute: setting "ID" beside "x:ID" adds a second attribute.
  pugi::xml_attribute a = n.attribute(name);
  if (!a) a = n.append_attribute(name);
  a.set_value(value ? value : "");
}

ICA_XMLDoc::ICA_XMLDoc() : doc_(NewDoc()) {}
ICA_XMLDoc::~ICA_XMLDoc() = default;

ICA_XMLNode ICA_XMLDoc::GetRootNode() const {
  pugi::xml_node root = Doc(doc_)->document_element();
  return root ? ICA_XMLNode(doc_, root.internal_object()) : ICA_XMLNode();
}

// Stores a deep copy, so later edits through node don't reach this document; get the new root with
// GetRootNode. node must not lie inside the old root, which is removed before the copy is made. A
// null node just leaves the document without a root.
void ICA_XMLDoc::SetRootNode(const ICA_XMLNode& node) {
  pugi::xml_document* d = Doc(doc_);
  if (pugi::xml_node old = d->document_element()) d->remove_child(old);
  if (node.IsNull()) return;
  d->append_copy(Node(node.Raw()));
}

ICA_XMLNode ICA_XMLDoc::CreateRootNode(const char* name) {
  pugi::xml_document* d = Doc(doc_);
  // Handles into the old root must not be used after this.
  if (pugi::xml_node old = d->document_element()) d->remove_child(old);
  pugi::xml_node n = d->append_child(name);
  return ICA_XMLNode(doc_, n.internal_object());
}

ICA_XMLDoc* CCA_XMLFactory::CreateXMLDoc() { return new ICA_XMLDoc(); }

ICA_XMLDoc* CCA_XMLFactory::ParseXMLDoc(ICA_StreamReader* reader, int) {
  if (!reader) return nullptr;
  size_t size = reader->GetSize();
  // Invoice XML, tags and templates are small; a part beyond this is not ours to parse.
  constexpr size_t kMaxXml = 64u << 20;
  // Also limits the buffer allocated below for readers that can't show their bytes.
  if (size == 0 || size > kMaxXml) return nullptr;
  // A reader that holds its bytes is parsed from them (the parser copies what it keeps).
  if (const uint8_t* data = reader->GetData()) return ParseXMLText(reinterpret_cast<const char*>(data), size);
  std::vector<char> buf(size);
  if (!reader->ReadBlock(buf.data(), 0, size)) return nullptr;
  return ParseXMLText(buf.data(), size);
}

// The caller owns the result and deletes it; null means that nothing usable was parsed.
ICA_XMLDoc* CCA_XMLFactory::ParseXMLText(const char* text, size_t length) {
  if (!text) return nullptr;
  auto* doc = new ICA_XMLDoc();
  pugi::xml_parse_result r;
  if (unicode::DeclaredCharset(text, length) == unicode::XmlCharset::kGb18030) {
    // An invoice XML declared as GB2312/GBK/GB18030 is converted first (pugixml would take
    // its bytes for UTF-8); one that is not valid in that charset is parsed as it is.
    std::string converted(text, length);
    unicode::ConvertXmlToUtf8(converted);
    // The encoding is named so that pugixml doesn't guess it. load_buffer copies the text, so
    // converted may go out of scope.
    r = Doc(doc->Owner())->load_buffer(converted.data(), converted.size(), pugi::parse_default, pugi::encoding_utf8);
  } else {
    r = Doc(doc->Owner())->load_buffer(text, length, pugi::parse_default, pugi::encoding_auto);
  }
  // A returned document has a root element to begin with; the half-built one is deleted here.
  if (!r || !Doc(doc->Owner())->document_element()) {
    delete doc;
    return nullptr;
  }
  return doc;
}

bool CCA_XMLFactory::SaveXMLDoc(ICA_XMLDoc* doc, ICA_StreamWriter* writer, const char*) {
  if (!doc || !writer) return false;
  StringWriter w;
  // Raw format adds no indentation or line breaks, so the text content isn't altered. pugixml puts
  // an XML declaration in front when the document has none.
  Doc(doc->Owner())->save(w, "", pugi::format_raw, pugi::encoding_utf8);
  return writer->WriteBlock(w.out.data(), w.out.size());
}

ICA_XMLNode CCA_XMLFactory::CreateNode(const char* name) {
  // The node gets a document of its own, which lives as long as a handle to it. SetRootNode can
  // then copy it elsewhere.
  auto owner = NewDoc();
  pugi::xml_node n = Doc(owner)->append_child(name);
  return ICA_XMLNode(owner, n.internal_object());
}

namespace {
CCA_Context* g_context = nullptr;
}

void CCA_Context::Create() {
  // A second Create keeps the existing context. Nothing locks here, so Create and Destroy must not
  // run at the same time.
  if (!g_context) g_context = new CCA_Context();
}
// Null before Create and after Destroy.
CCA_Context* CCA_Context::Get() { return g_context; }
void CCA_Context::Destroy() {
  delete g_context;
  // Reset so that a later Create builds a new context and a second Destroy does nothing.
  g_context = nullptr;
}
