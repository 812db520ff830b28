/*
 * Opens an OFD package, reads its two root parts at once and everything else on first request.
 * Open and OpenMemory run Init, which fills the page and template tables; the other calls work
 * from those tables by index or ID. Page and template parts are scanned once into contents_, and
 * WalkPage replays them in drawing order for both text building and budget counting. Lists such as
 * attachments or signatures are read once behind a flag, so a failed read leaves an empty list and
 * is not retried. These caches have no lock here, so one document must not be read from two
 * threads at once.
 */
#include "ofd/document.h"

#include <algorithm>
#include <cstring>

#include "ofd/numbers.h"
#include "ofd/path.h"

namespace ofd {

namespace {

// Tries the exact attribute name first and falls back to a match by local name. The result is
// never null, so callers may pass it straight to strcmp or assign it to a string; an absent and an
// empty attribute look the same.
const char* AttrValue(pugi::xml_node n, const char* name) {
  pugi::xml_attribute a = n.attribute(name);
  if (!a) a = AttrByLocalName(n, name);
  return a.value();  // "" when absent
}

// The type test keeps comments and text nodes out, and comparing local names makes the namespace
// prefix irrelevant.
bool IsNamed(pugi::xml_node n, const char* local) {
  return n.type() == pugi::node_element && std::strcmp(LocalName(n.name()), local) == 0;
}

// Calls f for every child element with local name `name`, at most `max` times.
template <class F>
void ForEachChild(pugi::xml_node parent, const char* name, std::size_t max, F f) {
  // Counts matches only, so other siblings do not use up max. The callback cannot end the loop;
  // callers that have had enough set a flag or compare a total and return at once from the
  // remaining calls.
  std::size_t n = 0;
  for (pugi::xml_node c = parent.first_child(); c && n < max; c = c.next_sibling())
    if (IsNamed(c, name)) {
      f(c);
      ++n;
    }
}

// Strips the four XML whitespace characters from both ends and keeps inner ones. Null is taken as
// empty, and a string of blanks becomes empty, which lets callers test for a missing value with
// empty() alone.
std::string Trimmed(const char* s) {
  std::string_view v(s ? s : "");
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t' || v.front() == '\r' || v.front() == '\n'))
    v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n'))
    v.remove_suffix(1);
  return std::string(v);
}

// Turns a reference that cannot be resolved into an empty path. Table entries keep that empty path
// and their readers test for it, so one bad reference costs one page or attachment instead of the
// whole document.
std::string Resolve(std::string_view fromPart, const char* ref) {
  std::optional<std::string> p = ResolveFromPart(fromPart, ref ? ref : "");
  return p ? *p : std::string();
}

// A box "x y w h". A negative width or height (real files have them) spans from x + w to x
// (or y + h to y), as other readers take it.
bool ParseBox(std::string_view s, double maxc, Rect& out) {
  double v[4];
  // On failure out is left as it was, so a caller that ignores the result keeps whatever the box
  // held before.
  if (!ParseFixed(s, v, 4, maxc)) return false;
  // The origin moves before the sign is flipped; the other way round it would move in the wrong
  // direction. "10 20 -4 5" has x = 10 and w = -4, giving x = 6 and w = 4, which spans 6 to 10.
  if (v[2] < 0) v[0] += v[2], v[2] = -v[2];
  if (v[3] < 0) v[1] += v[3], v[3] = -v[3];
  out = Rect::FromXYWH(v[0], v[1], v[2], v[3]);
  return true;
}

}  // namespace

// The limits are stored before Init because Init reads them from the object. If the package does
// not open, Init is not run, so the error is the one OpenFile was given to fill. A
// half-initialised document is dropped and null returned.
std::unique_ptr<Document> Document::Open(const std::string& filePath, Error& error, const Limits& limits) {
  std::unique_ptr<Document> d(new Document());
  d->limits_ = limits;
  d->pkg_ = Package::OpenFile(filePath, limits, error);
  if (!d->pkg_ || !d->Init(error)) return nullptr;
  return d;
}

// The same sequence as Open for a package already in memory; the bytes are moved into the package,
// not copied.
std::unique_ptr<Document> Document::OpenMemory(std::string bytes, Error& error, const Limits& limits) {
  std::unique_ptr<Document> d(new Document());
  d->limits_ = limits;
  d->pkg_ = Package::OpenMemory(std::move(bytes), limits, error);
  if (!d->pkg_ || !d->Init(error)) return nullptr;
  return d;
}

// Reads OFD.xml, then the Document.xml it names, then the template and page tables. The order
// matters: references in the second part are resolved against docPath_, which is known only after
// DocRoot is found. A failure may leave members partly filled, which is harmless only because the
// callers discard the object.
bool Document::Init(Error& error) {
  auto fail = [&](ErrorCode c, std::string m) {
    error = Error::Make(c, std::move(m));
    return false;
  };
  if (!pkg_->Exists("OFD.xml")) return fail(ErrorCode::kMissingPart, "OFD.xml is missing");
  ofdXml_ = pkg_->Xml("OFD.xml");
  if (!ofdXml_) {
    // The package may have recorded why the part did not load; that reason is passed on when there
    // is one, otherwise the failure counts as bad XML.
    const Error* e = pkg_->PartError("OFD.xml");
    return fail(e ? e->code : ErrorCode::kBadXml, e ? e->message : "OFD.xml is unreadable");
  }
  pugi::xml_node root = ofdXml_->document_element();
  if (!IsNamed(root, "OFD")) return fail(ErrorCode::kBadXml, "OFD.xml has no OFD root element");
  pugi::xml_node body = ChildByLocalName(root, "DocBody");
  if (!body) return fail(ErrorCode::kMissingPart, "OFD.xml has no DocBody");

  // DocInfo
  pugi::xml_node di = ChildByLocalName(body, "DocInfo");
  // Identifiers, dates, usage and cover are trimmed because they are compared or resolved as
  // tokens; title, author and other free text keep their whitespace as written.
  info_.DocID = Trimmed(ChildText(di, "DocID"));
  info_.Title = ChildText(di, "Title");
  info_.Author = ChildText(di, "Author");
  info_.Subject = ChildText(di, "Subject");
  info_.Abstract = ChildText(di, "Abstract");
  info_.CreationDate = Trimmed(ChildText(di, "CreationDate"));
  info_.ModDate = Trimmed(ChildText(di, "ModDate"));
  info_.DocUsage = Trimmed(ChildText(di, "DocUsage"));
  info_.Cover = Trimmed(ChildText(di, "Cover"));
  info_.Creator = ChildText(di, "Creator");
  info_.CreatorVersion = ChildText(di, "CreatorVersion");
  ForEachChild(ChildByLocalName(di, "Keywords"), "Keyword", limits_.maxListEntries,
               [&](pugi::xml_node k) { info_.Keywords.emplace_back(k.child_value()); });
  ForEachChild(ChildByLocalName(di, "CustomDatas"), "CustomData", limits_.maxListEntries,
               [&](pugi::xml_node c) { info_.CustomDatas.emplace_back(AttrValue(c, "Name"), c.child_value()); });

  const char* docRoot = ChildText(body, "DocRoot");
  std::optional<std::string> docPath = ResolveFromPart("OFD.xml", docRoot);
  if (!docPath) {
    // Reached when DocRoot did not resolve. Text that is present but unusable is a bad reference,
    // while no text at all is reported as a missing part, so the two cases can be told apart by
    // code.
    return fail(*docRoot ? ErrorCode::kBadReference : ErrorCode::kMissingPart,
                *docRoot ? std::string("DocRoot points outside the package: ") + docRoot
                         : std::string("OFD.xml names no DocRoot"));
  }
  std::optional<std::string> actual = pkg_->Find(*docPath);
  // Some writers name the document's folder ("Doc_0") rather than its Document.xml; other
  // readers take the folder's Document.xml then, and so does this one.
  if (!actual && !docPath->empty()) {
    std::optional<std::string> inFolder = pkg_->Find(*docPath + "/Document.xml");
    if (inFolder) actual = inFolder;
  }
  if (!actual) return fail(ErrorCode::kMissingPart, "DocRoot part is missing: " + *docPath);
  // From here on docPath_ is the name Find returned, not the one written in DocRoot. Page,
  // template, attachment, tag, annotation and resource references are all resolved against it.
  docPath_ = *actual;
  docXml_ = pkg_->Xml(docPath_);
  if (!docXml_) {
    const Error* e = pkg_->PartError(docPath_);
    return fail(e ? e->code : ErrorCode::kBadXml, e ? e->message : "Document.xml is unreadable");
  }
  // Resolved against OFD.xml, since the Signatures element sits in DocBody and not in Document.xml
  // as the other lists do. It stays empty when it cannot be resolved, and is opened only when
  // signatures are counted or read.
  signaturesPath_ = Resolve("OFD.xml", ChildText(body, "Signatures"));

  pugi::xml_node doc = docXml_->document_element();
  if (!IsNamed(doc, "Document")) return fail(ErrorCode::kBadXml, docPath_ + " has no Document root element");
  pugi::xml_node common = ChildByLocalName(doc, "CommonData");
  std::size_t count = 0;
  bool tooMany = false;
  for (pugi::xml_node t = common.first_child(); t; t = t.next_sibling()) {
    if (!IsNamed(t, "TemplatePage")) continue;
    // Counted before the entry is stored, so exactly maxTemplates entries pass. With a limit of 2,
    // the third TemplatePage fails the open.
    if (++count > limits_.maxTemplates) {
      tooMany = true;
      break;
    }
    TemplatePageEntry e;
    e.ID = ParseId(AttrValue(t, "ID"));
    e.BaseLoc = AttrValue(t, "BaseLoc");
    e.ZOrder = AttrValue(t, "ZOrder");
    // An entry whose BaseLoc does not resolve is still stored, with an empty path; TemplateContent
    // and TemplateXml return null for it.
    e.path = Resolve(docPath_, e.BaseLoc.c_str());
    templates_.push_back(std::move(e));
  }
  if (tooMany) return fail(ErrorCode::kTooLarge, "too many template pages");
  count = 0;
  for (pugi::xml_node p = ChildByLocalName(doc, "Pages").first_child(); p; p = p.next_sibling()) {
    if (!IsNamed(p, "Page")) continue;
    if (++count > limits_.maxPages) return fail(ErrorCode::kTooLarge, "too many pages");
    PageEntry e;
    // The index equals the entry's position in pages_, which PageIndexById relies on. Pages with
    // an unusable BaseLoc must therefore be kept too: skipping one would shift the number of every
    // later page.
    e.index = pages_.size();
    e.ID = ParseId(AttrValue(p, "ID"));
    e.BaseLoc = AttrValue(p, "BaseLoc");
    e.path = Resolve(docPath_, e.BaseLoc.c_str());
    pages_.push_back(std::move(e));
  }
  // One empty slot per page, filled by Text(). The vector must stay as long as pages_, because
  // Text() checks its index against pages_ and then uses it on text_.
  text_.resize(pages_.size());
  return true;
}

// An exact, case-sensitive match; of several entries with the same name the first wins. An entry
// with an empty value gives an empty string, while nullopt means that no entry has the name.
std::optional<std::string> Document::CustomData(std::string_view name) const {
  for (const auto& kv : info_.CustomDatas)
    if (kv.first == name) return kv.second;
  return std::nullopt;
}

std::optional<std::string> Document::Metadata(std::string_view name) const {
  // Pointers to the fields, so looking up one name copies one string and not the whole table.
  const std::pair<const char*, const std::string*> fields[] = {{"DocID", &info_.DocID},
                                                               {"Title", &info_.Title},
                                                               {"Author", &info_.Author},
                                                               {"Subject", &info_.Subject},
                                                               {"Abstract", &info_.Abstract},
                                                               {"CreationDate", &info_.CreationDate},
                                                               {"ModDate", &info_.ModDate},
                                                               {"DocUsage", &info_.DocUsage},
                                                               {"Cover", &info_.Cover},
                                                               {"Creator", &info_.Creator},
                                                               {"CreatorVersion", &info_.CreatorVersion}};
  // A fixed field is returned even when empty: asking for "Title" in a document without one gives
  // "" and not nullopt. It also hides a CustomData entry of the same name, which remains reachable
  // through CustomData().
  for (const auto& f : fields)
    if (name == f.first) return *f.second;
  if (name == "Keywords") {
    std::string out;
    for (std::size_t i = 0; i < info_.Keywords.size(); ++i) {
      // The separator goes before every keyword but the first, so "a" and "b" give "a;b" and no
      // keywords give an empty string.
      if (i) out.push_back(';');
      out += info_.Keywords[i];
    }
    return out;
  }
  return CustomData(name);
}

// Where several pages carry the same ID, the first in document order is the one found.
std::optional<std::size_t> Document::PageIndexById(std::uint64_t id) const {
  for (const PageEntry& p : pages_)
    if (p.ID == id) return p.index;
  return std::nullopt;
}

// Gives the parsed tree where PageContent gives the scanned form. Null covers an index out of
// range, an unresolved BaseLoc, a part that is not in the package and one that does not parse. The
// caller gets a borrowed pointer and must not delete it.
const pugi::xml_document* Document::PageXml(std::size_t index) {
  if (index >= pages_.size() || pages_[index].path.empty()) return nullptr;
  std::optional<std::string> actual = pkg_->Find(pages_[index].path);
  if (!actual) return nullptr;
  return pkg_->Xml(*actual);
}

const ScannedPage* Document::PartContent(const std::string& path) {
  // Keyed by part path, so pages that share a content part get the same ScannedPage pointer.
  // CheckBudget uses that pointer as its key. A part that could not be read is stored as null and
  // found here as well, so it is not tried again.
  auto it = contents_.find(path);
  if (it != contents_.end()) return it->second.get();
  auto content = std::make_unique<ScannedPage>();
  std::string_view bytes;
  if (!pkg_->XmlBytes(path, bytes) || !ScanPage(bytes, limits_.maxBlockDepth, *content)) {
    // Declined by the scanner (or not readable): the parsed part, when it parses.
    if (const pugi::xml_document* x = pkg_->Xml(path))
      ReadParsedPage(x->document_element(), limits_.maxBlockDepth, *content);
    else
      content.reset();
  }
  // Taken before the move into the map. The pointer stays good as the map grows, because the map
  // holds the owning pointer and the ScannedPage itself does not move.
  const ScannedPage* out = content.get();
  contents_.emplace(path, std::move(content));
  return out;
}

const ScannedPage* Document::PageContent(std::size_t index) {
  if (index >= pages_.size() || pages_[index].path.empty()) return nullptr;
  std::optional<std::string> actual = pkg_->Find(pages_[index].path);
  if (!actual) return nullptr;
  return PartContent(*actual);
}

// Goes through the same cache as page content, so a template used by many pages is scanned once.
const ScannedPage* Document::TemplateContent(std::uint64_t templateId) {
  const TemplatePageEntry* t = FindTemplate(templateId);
  if (!t || t->path.empty()) return nullptr;
  std::optional<std::string> actual = pkg_->Find(t->path);
  if (!actual) return nullptr;
  return PartContent(*actual);
}

// Does the full scan and keeps it, so a later read of the same page costs nothing more. A page
// without any text is still readable.
bool Document::PageReadable(std::size_t index) { return PageContent(index) != nullptr; }

// The page's own box wins, then the document-wide PageArea; {0, 0} means that neither gave a
// usable size. A box that parses but is empty falls through like a missing one.
std::pair<double, double> Document::PageSize(std::size_t index) {
  Rect box;
  if (const ScannedPage* c = PageContent(index)) {
    if (ParseBox(c->physicalBox, limits_.maxCoordinate, box) && !box.Empty()) return {box.Width(), box.Height()};
  }
  // Needed because PageContent also returns null for a page that exists but cannot be read. Such a
  // page still gets the document's default size, while an index out of range must not.
  if (index >= pages_.size()) return {0, 0};
  pugi::xml_node area = ChildByLocalName(ChildByLocalName(docXml_->document_element(), "CommonData"), "PageArea");
  if (ParseBox(ChildText(area, "PhysicalBox"), limits_.maxCoordinate, box) && !box.Empty())
    return {box.Width(), box.Height()};
  return {0, 0};
}

namespace {

// The Template elements of a part, at most max, in order; a missing ZOrder is "Background".
std::vector<PageTemplateUse> TemplateUses(const ScannedPage& c, std::size_t max) {
  std::vector<PageTemplateUse> out;
  for (std::size_t i = 0; i < c.templates.size() && i < max; ++i) {
    PageTemplateUse u;
    u.TemplateID = ParseId(c.templates[i].TemplateID);
    const std::string_view zOrder = c.templates[i].ZOrder;
    u.ZOrder = zOrder.empty() ? std::string("Background") : std::string(zOrder);
    out.push_back(std::move(u));
  }
  return out;
}

}  // namespace

// Lists the templates the page names directly; those named by its templates appear only in the
// walk. An unreadable page gives an empty list.
std::vector<PageTemplateUse> Document::PageTemplates(std::size_t index) {
  const ScannedPage* c = PageContent(index);
  return c ? TemplateUses(*c, limits_.maxTemplates) : std::vector<PageTemplateUse>();
}

// The first entry with the ID wins. The pointer refers into templates_, which is filled during
// Init, so adding entries later would invalidate pointers already handed out.
const TemplatePageEntry* Document::FindTemplate(std::uint64_t id) const {
  for (const TemplatePageEntry& t : templates_)
    if (t.ID == id) return &t;
  return nullptr;
}

const pugi::xml_document* Document::TemplateXml(std::uint64_t templateId) {
  const TemplatePageEntry* t = FindTemplate(templateId);
  if (!t || t->path.empty()) return nullptr;
  std::optional<std::string> actual = pkg_->Find(t->path);
  if (!actual) return nullptr;
  return pkg_->Xml(*actual);
}

// Visits one layer of a part's templates, background or foreground, each with its own templates
// nested around it. The source is handed down unchanged: if a page has background A and A has
// foreground B, the visits are A, B, then the page, and B is still reported as part of the
// background.
void Document::WalkTemplates(const ScannedPage& part, bool foreground, TextSource source, std::size_t depth,
                             std::vector<std::uint64_t>& drawn, const PartVisitor& visit, std::size_t& uses) {
  const std::size_t n = std::min(part.templates.size(), limits_.maxTemplates);
  for (std::size_t i = 0; i < n; ++i) {
    // Anything but the exact word "Foreground", including a missing ZOrder, belongs to the
    // background layer. Filtering before counting keeps a reference from being counted in both
    // passes.
    if ((part.templates[i].ZOrder == std::string_view("Foreground")) != foreground) continue;
    // The counter is shared by the whole walk, so once it passes the bound the outer levels stop
    // at their next matching reference too. It is left above the bound, which is how CheckBudget
    // notices.
    if (++uses > limits_.maxDocumentTemplateUses) return;
    const std::uint64_t id = ParseId(part.templates[i].TemplateID);
    // Since drawn is shared by both layers of a page, a template named as background and again as
    // foreground is drawn once, as background. Skipped references have already been counted as
    // uses. Depth starts at 1, so maxTemplateDepth nested levels are allowed.
    if (depth > limits_.maxTemplateDepth || std::find(drawn.begin(), drawn.end(), id) != drawn.end()) continue;
    const ScannedPage* content = TemplateContent(id);
    if (!content) continue;
    // Marked before its own templates are walked: a template that names itself, directly or
    // through others, is not drawn again.
    drawn.push_back(id);
    WalkTemplates(*content, false, source, depth + 1, drawn, visit, uses);
    visit(*content, source, id);
    WalkTemplates(*content, true, source, depth + 1, drawn, visit, uses);
  }
}

// Drawing order from back to front: background templates, the page itself with template ID 0,
// foreground templates. The caller owns uses and sets its starting value.
void Document::WalkPage(const ScannedPage& page, const PartVisitor& visit, std::size_t& uses) {
  std::vector<std::uint64_t> drawn;
  WalkTemplates(page, false, TextSource::kBackgroundTemplate, 1, drawn, visit, uses);
  visit(page, TextSource::kContent, 0);
  WalkTemplates(page, true, TextSource::kForegroundTemplate, 1, drawn, visit, uses);
}

// Appends the text of each visited part to the same PageText, so items follow drawing order and
// carry their source. An unreadable page leaves out untouched. The use count starts at zero here,
// so the bound applies to this page alone.
void Document::BuildText(std::size_t index, PageText& out) {
  const ScannedPage* content = PageContent(index);
  if (!content) return;
  std::size_t uses = 0;
  WalkPage(
      *content,
      [&](const ScannedPage& part, TextSource source, std::uint64_t templateId) {
        TextCollector(out, limits_).Add(part, source, templateId);
      },
      uses);
}

namespace {

// The start tags of elements with local name `local` in the bytes of an XML part: at least as
// many as its tree holds (tags inside comments or CDATA count too).
std::size_t CountElements(std::string_view xml, std::string_view local) {
  std::size_t n = 0;
  for (std::size_t at = xml.find('<'); at != std::string_view::npos; at = xml.find('<', at + 1)) {
    // The name runs up to a blank, '/' or '>'. A closing tag "</Annot>" therefore has an empty
    // name and is not counted, while "<ofd:Annot ID=" is cut to "ofd:Annot" and then, after the
    // colon, to "Annot". "<Annots>" does not match, as the whole name is compared.
    std::size_t end = at + 1;
    while (end < xml.size() && xml[end] != ' ' && xml[end] != '>' && xml[end] != '/' && xml[end] != '\t' &&
           xml[end] != '\r' && xml[end] != '\n')
      ++end;
    std::string_view name = xml.substr(at + 1, end - at - 1);
    if (std::size_t colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
    n += name == local;
  }
  return n;
}

// What one part can add to a page's text at most: its text objects and their glyphs (code
// points, at most maxGlyphsPerRun per TextCode).
struct PartCost {
  std::size_t objects = 0, glyphs = 0;
};

PartCost CostOf(const ScannedPage& part, const Limits& limits) {
  PartCost c;
  for (const ScannedObject& o : part.objects)
    if (!o.tooDeep) ++c.objects;
  for (const ScannedTextCode& code : part.codes) {
    std::size_t points = 0;
    // Counts code points by skipping UTF-8 continuation bytes, those of the form 10xxxxxx. The two
    // bytes C3 A9 count as one: C3 is a lead byte, A9 a continuation.
    for (char b : code.text) points += (static_cast<unsigned char>(b) & 0xC0) != 0x80;
    c.glyphs += std::min(points, limits.maxGlyphsPerRun);
  }
  return c;
}

}  // namespace

// Both flags default to true: a missing attribute reads as "" and only the exact text "false" in
// either one keeps the annotation from printing.
bool Annotation::Printed() const {
  return std::strcmp(AttrByLocalName(node, "Visible").value(), "false") != 0 &&
         std::strcmp(AttrByLocalName(node, "Print").value(), "false") != 0;
}

// Tests the whole document against its bounds and reports the first one exceeded. Each stage
// starts with a cheap upper estimate and does the exact count only if that estimate is too high.
// Open and OpenMemory do not call it, so a caller that wants an error instead of truncated results
// has to.
bool Document::CheckBudget(Error& error) {
  auto over = [&](const char* what, std::size_t bound) {
    error = Error::Make(ErrorCode::kTooLarge, std::string("too many ") + what + ": over " + std::to_string(bound));
    return false;
  };
  // Pages sharing a content part cost the same: each distinct part is walked once and counted
  // once per page that shows it.
  struct PageCost {
    PartCost text;
    std::size_t uses = 0;
  };
  std::map<const ScannedPage*, PartCost> partCost;
  std::map<const ScannedPage*, PageCost> pageCost;
  std::size_t objects = 0, glyphs = 0, uses = 0;
  // A first pass from the parts' declared sizes, reading none of them: a page draws its content
  // and each template part at most once, an object takes at least eight bytes, a template
  // reference sixteen, a glyph one. Only a document that could pass a bound by that measure is
  // scanned page by page; the content of real documents is far smaller than the bounds.
  const bool mayPass = [&] {
    // The sum over all templates is added to every page below, because a page might draw each of
    // them once.
    std::size_t templateBytes = 0;
    for (const TemplatePageEntry& t : templates_) {
      std::optional<std::string> actual = t.path.empty() ? std::nullopt : pkg_->Find(t.path);
      std::optional<std::size_t> size = actual ? pkg_->SizeBound(*actual) : std::nullopt;
      // A part that exists but has no known size bound cannot be estimated, so the exact scan has
      // to decide. A part that does not exist adds nothing.
      if (actual && !size) return true;
      templateBytes += size.value_or(0);
    }
    std::size_t bytes = 0;
    for (const PageEntry& page : pages_) {
      std::optional<std::string> actual = page.path.empty() ? std::nullopt : pkg_->Find(page.path);
      std::optional<std::size_t> size = actual ? pkg_->SizeBound(*actual) : std::nullopt;
      if (actual && !size) return true;
      bytes += size.value_or(0) + templateBytes;
      // With 200 bytes of templates and two pages of 800 bytes, the total is 2000: at most 250
      // objects, 125 template references or 2000 glyphs. If none of these passes its bound, the
      // exact counts cannot either.
      if (bytes / 8 > limits_.maxDocumentTextObjects || bytes > limits_.maxDocumentGlyphs ||
          bytes / 16 > limits_.maxDocumentTemplateUses)
        return true;
    }
    return false;
  }();
  // When the estimate already fits, mayPass is false and no page is scanned at all.
  for (std::size_t i = 0; mayPass && i < pages_.size(); ++i) {
    const ScannedPage* content = PageContent(i);
    if (!content) continue;
    auto known = pageCost.find(content);
    if (known == pageCost.end()) {
      PageCost page;
      WalkPage(
          *content,
          [&](const ScannedPage& part, TextSource, std::uint64_t) {
            // The cost of a part is kept across pages, so a template shared by many pages has its
            // objects and glyphs counted once and then only added.
            auto it = partCost.find(&part);
            if (it == partCost.end()) it = partCost.emplace(&part, CostOf(part, limits_)).first;
            page.text.objects += it->second.objects;
            page.text.glyphs += it->second.glyphs;
          },
          page.uses);
      // The page's own bounds cut it short past these.
      page.text.objects = std::min(page.text.objects, limits_.maxTextObjectsPerPage);
      page.text.glyphs = std::min(page.text.glyphs, limits_.maxGlyphsPerPage);
      known = pageCost.emplace(content, page).first;
    }
    // Added per page even when the cost came from the cache: three pages sharing a part of 100
    // objects count as 300, as each page builds its own text. Testing inside the loop stops before
    // the remaining pages are scanned.
    uses += known->second.uses;
    objects += known->second.text.objects;
    glyphs += known->second.text.glyphs;
    if (uses > limits_.maxDocumentTemplateUses) return over("template uses", limits_.maxDocumentTemplateUses);
    if (objects > limits_.maxDocumentTextObjects) return over("text objects", limits_.maxDocumentTextObjects);
    if (glyphs > limits_.maxDocumentGlyphs) return over("glyphs", limits_.maxDocumentGlyphs);
  }
  // Annotations and stamps are counted in the bytes of the parts that hold them, each part
  // once however many entries name it, without building their trees: Annotations() and
  // Signatures() build those when a caller needs them. A first pass takes, for each part the
  // package's own directory reader serves, the most it can hold (an element takes at least
  // eight bytes, "<Annot/>", so n bytes hold at most n / 8) and reads none of them; only when
  // that passes the bound are the parts read and their elements counted.
  std::map<std::string, std::size_t> exactCount;
  auto elementsIn = [&](const std::string& part, std::string_view local, bool exact) {
    std::optional<std::size_t> size = exact ? std::nullopt : pkg_->SizeBound(part);
    // An 80-byte part can hold at most 10 elements. The cap at maxListEntries matches the readers,
    // which take no more than that from one part. Without a size bound even the rough pass falls
    // through to the real count.
    if (size) return std::min(*size / 8, limits_.maxListEntries);
    auto it = exactCount.find(part);
    if (it == exactCount.end()) {
      std::string_view bytes;
      // A part that cannot be read counts as zero.
      it = exactCount.emplace(part, pkg_->XmlBytes(part, bytes) ? CountElements(bytes, local) : 0).first;
    }
    return std::min(it->second, limits_.maxListEntries);
  };
  // Hands back the list's tree together with the path it was found under, since the references
  // inside the list are resolved against that path. On null the path is not to be used.
  auto listXml = [&](const std::string& path, std::string* actualPath) -> const pugi::xml_document* {
    if (path.empty()) return nullptr;
    std::optional<std::string> actual = pkg_->Find(path);
    if (!actual) return nullptr;
    *actualPath = *actual;
    return pkg_->Xml(*actual);
  };
  std::string listPath;
  if (const pugi::xml_document* x =
          listXml(Resolve(docPath_, ChildText(docXml_->document_element(), "Annotations")), &listPath)) {
    auto count = [&](bool exact) {
      std::size_t annotations = 0;
      ForEachChild(x->document_element(), "Page", limits_.maxListEntries, [&](pugi::xml_node p) {
        // Past the bound the exact total no longer matters, so the remaining entries are skipped;
        // the result then means only "over".
        if (annotations > limits_.maxDocumentAnnotations) return;
        std::string annotPath = Resolve(listPath, Trimmed(ChildText(p, "FileLoc")).c_str());
        std::optional<std::string> ap = annotPath.empty() ? std::nullopt : pkg_->Find(annotPath);
        if (ap) annotations += elementsIn(*ap, "Annot", exact);
      });
      return annotations;
    };
    // The second count reads the annotation parts and runs only if the estimate from sizes is
    // over. Both must be over for the document to be refused.
    if (count(false) > limits_.maxDocumentAnnotations && count(true) > limits_.maxDocumentAnnotations)
      return over("annotations", limits_.maxDocumentAnnotations);
  }
  if (const pugi::xml_document* x = listXml(signaturesPath_, &listPath)) {
    std::size_t signatures = 0;
    auto stampCount = [&](bool exact) {
      std::size_t stamps = 0;
      // Reset because the lambda may run twice; otherwise the second pass would count the
      // signatures on top of the first.
      signatures = 0;
      ForEachChild(x->document_element(), "Signature", limits_.maxListEntries, [&](pugi::xml_node n) {
        // The signature counter goes up before either test, so it stays complete even after the
        // stamps have passed their bound and the first pass alone can settle the signature limit.
        if (++signatures > limits_.maxDocumentSignatures || stamps > limits_.maxDocumentStamps) return;
        std::string path = Resolve(listPath, AttrValue(n, "BaseLoc"));
        std::optional<std::string> sp = path.empty() ? std::nullopt : pkg_->Find(path);
        if (sp) stamps += elementsIn(*sp, "StampAnnot", exact);
      });
      return stamps;
    };
    // The outcome is kept so that too many signatures can be reported first, before any signature
    // part is read for an exact stamp count.
    const bool pastStamps = stampCount(false) > limits_.maxDocumentStamps;
    if (signatures > limits_.maxDocumentSignatures) return over("signatures", limits_.maxDocumentSignatures);
    if (pastStamps && stampCount(true) > limits_.maxDocumentStamps)
      return over("stamps", limits_.maxDocumentStamps);
  }
  return true;
}

const PageText& Document::Text(std::size_t index) {
  // The document's own empty page, not a shared static: reads fill a page's cache, and two
  // documents may be read on two threads.
  if (index >= pages_.size()) return noPage_;
  if (!text_[index]) {
    auto t = std::make_unique<PageText>();
    // Whether or not the caller checked the budget first, the text kept for the document stays
    // inside it: once the pages read so far have spent it, later pages come back empty and
    // marked truncated.
    if (builtObjects_ <= limits_.maxDocumentTextObjects && builtGlyphs_ <= limits_.maxDocumentGlyphs) {
      BuildText(index, *t);
      // Added even if the page is dropped just below, so the totals stay above the bound and later
      // pages are not built. With a bound of 1000 objects and 900 kept, a page of 150 brings 1050:
      // it comes back empty and truncated, and so does each page first read after it. Which pages
      // keep their text thus depends on the order of reading.
      builtObjects_ += t->items.size();
      builtGlyphs_ += t->glyphs.size();
      if (builtObjects_ > limits_.maxDocumentTextObjects || builtGlyphs_ > limits_.maxDocumentGlyphs) {
        *t = PageText();
        t->truncated = true;
      }
    } else {
      t->truncated = true;
    }
    text_[index] = std::move(t);
  }
  return *text_[index];
}

// Looks through the page's full text, templates included, in drawing order. If a background
// template holds an object with the same ID as one in the page content, the template's text is
// returned.
std::optional<std::string> Document::ObjectText(std::uint64_t pageId, std::uint64_t objectId) {
  std::optional<std::size_t> index = PageIndexById(pageId);
  if (!index) return std::nullopt;
  const PageText& t = Text(*index);
  for (std::size_t i = 0; i < t.items.size(); ++i)
    if (t.items[i].ID == objectId) return t.ItemText(i);
  return std::nullopt;
}

const std::vector<Attachment>& Document::Attachments() {
  if (attachmentsRead_) return attachments_;
  // Set before the work, so a missing or broken list gives an empty result for good instead of
  // being looked up on every call.
  attachmentsRead_ = true;
  std::string listPath = Resolve(docPath_, ChildText(docXml_->document_element(), "Attachments"));
  if (listPath.empty()) return attachments_;
  std::optional<std::string> actual = pkg_->Find(listPath);
  const pugi::xml_document* x = actual ? pkg_->Xml(*actual) : nullptr;
  if (!x) return attachments_;
  ForEachChild(x->document_element(), "Attachment", limits_.maxListEntries, [&](pugi::xml_node n) {
    Attachment a;
    a.ID = AttrValue(n, "ID");
    a.Name = AttrValue(n, "Name");
    a.Format = AttrValue(n, "Format");
    a.CreationDate = AttrValue(n, "CreationDate");
    a.ModDate = AttrValue(n, "ModDate");
    a.Size = AttrValue(n, "Size");
    // Visible unless the attribute is exactly "false", so a missing attribute means visible.
    a.Visible = std::strcmp(AttrValue(n, "Visible"), "false") != 0;
    a.FileLoc = Trimmed(ChildText(n, "FileLoc"));
    // FileLoc is relative to the list part, not to Document.xml. An entry that does not resolve is
    // still listed, and AttachmentBytes reports the bad reference when its content is asked for.
    a.path = Resolve(*actual, a.FileLoc.c_str());
    attachments_.push_back(std::move(a));
  });
  return attachments_;
}

std::optional<std::string> Document::AttachmentBytes(const Attachment& a, Error& error) {
  if (a.path.empty()) {
    error = Error::Make(ErrorCode::kBadReference, "attachment has no usable FileLoc: " + a.FileLoc);
    return std::nullopt;
  }
  // Kept after the first read: hosts open the invoice attachment on every call that needs it,
  // and inflating it again each time would also count it again against maxDocumentBytes.
  auto it = attachmentBytes_.find(a.path);
  // Callers get their own copy of the bytes. Only successful reads are kept, so a failed one is
  // tried again on the next call.
  if (it != attachmentBytes_.end()) return it->second;
  std::optional<std::string> bytes = pkg_->Read(a.path, error);
  if (bytes) attachmentBytes_.emplace(a.path, *bytes);
  return bytes;
}

const std::vector<CustomTag>& Document::CustomTags() {
  if (tagsRead_) return tags_;
  tagsRead_ = true;
  std::string listPath = Resolve(docPath_, ChildText(docXml_->document_element(), "CustomTags"));
  if (listPath.empty()) return tags_;
  std::optional<std::string> actual = pkg_->Find(listPath);
  const pugi::xml_document* x = actual ? pkg_->Xml(*actual) : nullptr;
  if (!x) return tags_;
  ForEachChild(x->document_element(), "CustomTag", limits_.maxListEntries, [&](pugi::xml_node n) {
    CustomTag t;
    t.TypeID = AttrValue(n, "TypeID");
    t.NameSpace = AttrValue(n, "NameSpace");
    t.FileLoc = Trimmed(ChildText(n, "FileLoc"));
    t.path = Resolve(*actual, t.FileLoc.c_str());
    tags_.push_back(std::move(t));
  });
  // A second pass after the list is complete, as CustomTagXml looks tags up by index. A tag whose
  // part cannot be read keeps its entry without root names.
  for (std::size_t i = 0; i < tags_.size(); ++i) {
    if (const pugi::xml_document* tx = CustomTagXml(i)) {
      tags_[i].rootName = tx->document_element().name();
      tags_[i].rootLocalName = LocalName(tx->document_element().name());
    }
  }
  return tags_;
}

const pugi::xml_document* Document::CustomTagXml(std::size_t index) {
  // Loads the list on demand. CustomTags sets its flag before it calls back here, so that inner
  // call takes tags_ directly and the two do not recurse endlessly.
  const std::vector<CustomTag>& tags = tagsRead_ ? tags_ : CustomTags();
  if (index >= tags.size() || tags[index].path.empty()) return nullptr;
  std::optional<std::string> actual = pkg_->Find(tags[index].path);
  return actual ? pkg_->Xml(*actual) : nullptr;
}

const std::vector<Signature>& Document::Signatures() {
  if (signaturesRead_) return signatures_;
  signaturesRead_ = true;
  if (signaturesPath_.empty()) return signatures_;
  std::optional<std::string> actual = pkg_->Find(signaturesPath_);
  const pugi::xml_document* x = actual ? pkg_->Xml(*actual) : nullptr;
  if (!x) return signatures_;
  const std::size_t maxSignatures = std::min(limits_.maxListEntries, limits_.maxDocumentSignatures);
  // One more than the limit is asked for, only to learn whether there is more. With a limit of 3,
  // a fourth Signature finds the list full, may set the flag and is not stored.
  ForEachChild(x->document_element(), "Signature", maxSignatures + 1, [&](pugi::xml_node n) {
    if (signatures_.size() == maxSignatures) {
      // The flag is raised only when the document's own signature bound was reached; if the
      // smaller maxListEntries cut the list, it stays down.
      tooManySignatures_ = maxSignatures == limits_.maxDocumentSignatures;
      return;
    }
    Signature s;
    s.ID = AttrValue(n, "ID");
    s.Type = AttrValue(n, "Type");
    s.BaseLoc = AttrValue(n, "BaseLoc");
    s.path = Resolve(*actual, s.BaseLoc.c_str());
    signatures_.push_back(std::move(s));
  });
  std::size_t stamps = 0;
  for (Signature& s : signatures_) {
    // Once the stamps run out, the remaining signatures stay in the list with parsed unset and no
    // stamps.
    if (s.path.empty() || tooManyStamps_) continue;
    std::optional<std::string> sp = pkg_->Find(s.path);
    const pugi::xml_document* sx = sp ? pkg_->Xml(*sp) : nullptr;
    if (!sx) continue;
    s.parsed = true;
    pugi::xml_node root = sx->document_element();
    ForEachChild(ChildByLocalName(root, "SignedInfo"), "StampAnnot", limits_.maxListEntries, [&](pugi::xml_node a) {
      // The count runs over all signatures together, and exactly maxDocumentStamps are kept. The
      // signature being read when it overflows keeps the stamps it has and still gets its
      // SignedValue below.
      if (tooManyStamps_ || ++stamps > limits_.maxDocumentStamps) {
        tooManyStamps_ = true;
        return;
      }
      StampAnnot st;
      st.ID = AttrValue(a, "ID");
      st.PageRef = ParseId(AttrValue(a, "PageRef"));
      ParseBox(AttrValue(a, "Boundary"), limits_.maxCoordinate, st.Boundary);
      s.StampAnnots.push_back(std::move(st));
    });
    s.SignedValue = Trimmed(ChildText(root, "SignedValue"));
    // SignedValue names a file, relative to the signature's own part and not to the list of
    // signatures.
    s.signedValuePath = Resolve(*sp, s.SignedValue.c_str());
  }
  return signatures_;
}

// Unlike attachment bytes these are not kept, so every call reads the package again.
std::optional<std::string> Document::SignedValueBytes(const Signature& s, Error& error) {
  if (s.signedValuePath.empty()) {
    error = Error::Make(ErrorCode::kBadReference, "signature has no usable SignedValue");
    return std::nullopt;
  }
  return pkg_->Read(s.signedValuePath, error);
}

// Walks two levels: the list part has one entry per page, and each entry names a part holding that
// page's annotations. An entry whose part is missing or unreadable is skipped and the rest are
// still read.
const std::vector<Annotation>& Document::Annotations() {
  if (annotationsRead_) return annotations_;
  annotationsRead_ = true;
  std::string listPath = Resolve(docPath_, ChildText(docXml_->document_element(), "Annotations"));
  if (listPath.empty()) return annotations_;
  std::optional<std::string> actual = pkg_->Find(listPath);
  const pugi::xml_document* x = actual ? pkg_->Xml(*actual) : nullptr;
  if (!x) return annotations_;
  ForEachChild(x->document_element(), "Page", limits_.maxListEntries, [&](pugi::xml_node p) {
    if (tooManyAnnotations_) return;
    std::uint64_t pageId = ParseId(AttrValue(p, "PageID"));
    std::string annotPath = Resolve(*actual, Trimmed(ChildText(p, "FileLoc")).c_str());
    if (annotPath.empty()) return;
    std::optional<std::string> ap = pkg_->Find(annotPath);
    const pugi::xml_document* ax = ap ? pkg_->Xml(*ap) : nullptr;
    if (!ax) return;
    ForEachChild(ax->document_element(), "Annot", limits_.maxListEntries, [&](pugi::xml_node a) {
      // The flag rises at the first annotation beyond the bound, so a document with exactly
      // maxDocumentAnnotations is complete and not flagged. The flag also ends the work for the
      // remaining pages.
      if (tooManyAnnotations_ || annotations_.size() == limits_.maxDocumentAnnotations) {
        tooManyAnnotations_ = true;
        return;
      }
      Annotation an;
      // The page comes from the list entry, not from the annotation, and is not checked against
      // pages_ here.
      an.PageID = pageId;
      an.ID = AttrValue(a, "ID");
      an.Type = AttrValue(a, "Type");
      an.Subtype = AttrValue(a, "Subtype");
      ParseBox(AttrValue(ChildByLocalName(a, "Appearance"), "Boundary"), limits_.maxCoordinate, an.Boundary);
      // A handle into the parsed tree, not a copy. Printed() reads its attributes through it, so
      // the tree has to outlive the annotation.
      an.node = a;
      annotations_.push_back(std::move(an));
    });
  });
  return annotations_;
}

const Resources& Document::Res() {
  if (resRead_) return res_;
  resRead_ = true;
  pugi::xml_node common = ChildByLocalName(docXml_->document_element(), "CommonData");
  for (pugi::xml_node c = common.first_child(); c; c = c.next_sibling()) {
    const bool pub = IsNamed(c, "PublicRes");
    if (!pub && !IsNamed(c, "DocumentRes")) continue;
    // Counts the resource parts actually read; references that do not resolve or parse do not use
    // up the limit.
    if (res_.parts.size() >= limits_.maxListEntries) break;
    std::string path = Resolve(docPath_, Trimmed(c.child_value()).c_str());
    if (path.empty()) continue;
    std::optional<std::string> actual = pkg_->Find(path);
    const pugi::xml_document* x = actual ? pkg_->Xml(*actual) : nullptr;
    if (!x) continue;
    ResourcePart part;
    part.kind = pub ? "PublicRes" : "DocumentRes";
    part.path = *actual;
    part.xml = x;
    pugi::xml_node root = x->document_element();
    const char* baseLoc = AttrValue(root, "BaseLoc");
    std::optional<std::string> base =
        *baseLoc ? ResolveFromPart(*actual, baseLoc) : std::optional<std::string>(FolderOf(*actual));
    // File references start from BaseLoc, or from the part's own folder if BaseLoc is missing or
    // does not resolve. For "Doc_0/PublicRes.xml" with BaseLoc "Res", a MediaFile "a.png" is
    // looked for in "Doc_0/Res".
    part.baseFolder = base ? *base : FolderOf(*actual);
    auto fileIn = [&](const char* ref) {
      std::optional<std::string> p = ResolveInFolder(part.baseFolder, ref ? ref : "");
      return p ? *p : std::string();
    };
    // The limit applies to this list in this part. Entries of all parts go into one vector in
    // document order, and duplicate IDs are kept; resPart tells where each came from.
    ForEachChild(ChildByLocalName(root, "Fonts"), "Font", limits_.maxListEntries, [&](pugi::xml_node n) {
      Font f;
      f.ID = ParseId(AttrValue(n, "ID"));
      f.FontName = AttrValue(n, "FontName");
      f.FamilyName = AttrValue(n, "FamilyName");
      f.Charset = AttrValue(n, "Charset");
      // The style flags are false unless the text is exactly "true", the opposite default to
      // Visible on attachments.
      f.Bold = std::strcmp(AttrValue(n, "Bold"), "true") == 0;
      f.Italic = std::strcmp(AttrValue(n, "Italic"), "true") == 0;
      f.Serif = std::strcmp(AttrValue(n, "Serif"), "true") == 0;
      f.FixedWidth = std::strcmp(AttrValue(n, "FixedWidth"), "true") == 0;
      f.FontFile = Trimmed(ChildText(n, "FontFile"));
      // Without a FontFile the path stays empty, which sets a font that is only named apart from
      // an embedded one.
      if (!f.FontFile.empty()) f.fontFilePath = fileIn(f.FontFile.c_str());
      f.resPart = part.path;
      f.node = n;
      res_.fonts.push_back(std::move(f));
    });
    ForEachChild(ChildByLocalName(root, "MultiMedias"), "MultiMedia", limits_.maxListEntries, [&](pugi::xml_node n) {
      MultiMedia m;
      m.ID = ParseId(AttrValue(n, "ID"));
      m.Type = AttrValue(n, "Type");
      m.Format = AttrValue(n, "Format");
      m.MediaFile = Trimmed(ChildText(n, "MediaFile"));
      if (!m.MediaFile.empty()) m.mediaFilePath = fileIn(m.MediaFile.c_str());
      m.resPart = part.path;
      m.node = n;
      res_.multiMedias.push_back(std::move(m));
    });
    ForEachChild(ChildByLocalName(root, "ColorSpaces"), "ColorSpace", limits_.maxListEntries, [&](pugi::xml_node n) {
      ColorSpace cs;
      cs.ID = ParseId(AttrValue(n, "ID"));
      cs.Type = AttrValue(n, "Type");
      cs.BitsPerComponent = AttrValue(n, "BitsPerComponent");
      cs.resPart = part.path;
      cs.node = n;
      res_.colorSpaces.push_back(std::move(cs));
    });
    ForEachChild(ChildByLocalName(root, "DrawParams"), "DrawParam", limits_.maxListEntries, [&](pugi::xml_node n) {
      DrawParam dp;
      dp.ID = ParseId(AttrValue(n, "ID"));
      dp.resPart = part.path;
      dp.node = n;
      res_.drawParams.push_back(std::move(dp));
    });
    // Moved last, because fileIn and the list callbacks above read part.path and part.baseFolder
    // by reference.
    res_.parts.push_back(std::move(part));
  }
  return res_;
}

}  // namespace ofd
