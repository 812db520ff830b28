#include "ofd/writer/writer.h"

#include <openssl/evp.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>

#include "ofd/numbers.h"
#include "ofd/package.h"
#include "ofd/path.h"

namespace ofd::writer {

namespace {

constexpr const char* kNamespace = "http://www.ofdspec.org/2016";
constexpr double kMaxPageSize = 5000;  // mm
// Element nesting copied from a source part; deeper subtrees are left out.
constexpr std::size_t kMaxCopyDepth = 256;
// Template pages using template pages.
constexpr std::size_t kMaxTemplateDepth = 4;

// Shortest fixed-point text of v with at most `decimals` decimals ("12.5", "0", "-3.175").
std::string Num(double v, int decimals = 4) {
  if (!std::isfinite(v)) v = 0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  char* dot = std::strchr(buf, '.');
  if (dot) {
    char* end = buf + std::strlen(buf) - 1;
    while (end > dot && *end == '0') *end-- = '\0';
    if (end == dot) *end = '\0';
  }
  if (std::strcmp(buf, "-0") == 0) return "0";
  return buf;
}

std::string Box(double x, double y, double w, double h) { return Num(x) + " " + Num(y) + " " + Num(w) + " " + Num(h); }

std::string Sha256Hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

std::string ExtensionOf(std::string_view path) {
  std::size_t slash = path.find_last_of('/');
  std::size_t dot = path.find_last_of('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "";
  std::string ext(path.substr(dot));
  if (ext.size() > 8) return "";
  for (char c : ext)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.')) return "";
  return ext;
}

// The kind of resource an attribute refers to, or null when it is no resource reference.
// Font and ResourceID are required: an object whose font or image is missing is left out.
const char* ReferenceKind(const char* element, const char* attribute) {
  if (!std::strcmp(attribute, "Font")) return !std::strcmp(element, "TextObject") ? "Font" : nullptr;
  if (!std::strcmp(attribute, "ResourceID")) {
    if (!std::strcmp(element, "ImageObject")) return "MultiMedia";
    if (!std::strcmp(element, "CompositeObject")) return "CompositeGraphicUnit";
    return nullptr;
  }
  if (!std::strcmp(attribute, "DrawParam") || !std::strcmp(attribute, "Relative")) return "DrawParam";
  if (!std::strcmp(attribute, "ColorSpace")) return "ColorSpace";
  if (!std::strcmp(attribute, "ImageMask") || !std::strcmp(attribute, "Substitution") ||
      !std::strcmp(attribute, "Thumbnail"))
    return "MultiMedia";
  return nullptr;
}

bool IsGraphicObject(const char* local) {
  return !std::strcmp(local, "TextObject") || !std::strcmp(local, "PathObject") || !std::strcmp(local, "ImageObject") ||
         !std::strcmp(local, "CompositeObject");
}

std::string OfdName(const char* qualified) { return std::string("ofd:") + LocalName(qualified); }

pugi::xml_node AddElement(pugi::xml_node parent, const char* local) {
  return parent.append_child(OfdName(local).c_str());
}

void AddText(pugi::xml_node parent, const char* local, const std::string& text) {
  AddElement(parent, local).text().set(text.c_str());
}

// Page point p -> (ox + s * p.x, oy + s * p.y): uniform scale, then move.
struct Xform {
  double s = 1, ox = 0, oy = 0;
  // This transform applied after `inner`.
  Xform Then(const Xform& inner) const { return {s * inner.s, ox + s * inner.ox, oy + s * inner.oy}; }
};

// Fits a w x h page into slot, keeping the aspect ratio, centred.
Xform FitInto(const Rect& slot, double w, double h) {
  double s = std::min(slot.Width() / w, slot.Height() / h);
  return {s, slot.l + (slot.Width() - s * w) / 2, slot.t + (slot.Height() - s * h) / 2};
}

// One source resource declaration and the folder its files resolve against.
struct SourceResource {
  pugi::xml_node node;
  std::string baseFolder;
};

void IndexResPart(const pugi::xml_document* xml, const std::string& baseFolder,
                  std::map<std::uint64_t, SourceResource>& out) {
  if (!xml) return;
  for (pugi::xml_node group = xml->document_element().first_child(); group; group = group.next_sibling()) {
    if (group.type() != pugi::node_element) continue;
    for (pugi::xml_node r = group.first_child(); r; r = r.next_sibling()) {
      if (r.type() != pugi::node_element) continue;
      pugi::xml_attribute id = AttrByLocalName(r, "ID");
      if (!id) continue;
      std::uint64_t v = id.as_ullong();
      if (v) out.emplace(v, SourceResource{r, baseFolder});
    }
  }
}

// PageRes parts named by a page or template part.
void IndexPageRes(Document& doc, const pugi::xml_document* pageXml, const std::string& pagePath,
                  std::map<std::uint64_t, SourceResource>& out) {
  if (!pageXml || pagePath.empty()) return;
  for (pugi::xml_node c = pageXml->document_element().first_child(); c; c = c.next_sibling()) {
    if (std::strcmp(LocalName(c.name()), "PageRes") != 0) continue;
    std::optional<std::string> path = ResolveFromPart(pagePath, c.child_value());
    if (!path) continue;
    std::optional<std::string> actual = doc.package().Find(*path);
    const pugi::xml_document* xml = actual ? doc.package().Xml(*actual) : nullptr;
    if (!xml) continue;
    const char* baseLoc = AttrByLocalName(xml->document_element(), "BaseLoc").value();
    std::optional<std::string> base = *baseLoc ? ResolveFromPart(*actual, baseLoc) : FolderOf(*actual);
    IndexResPart(xml, base ? *base : FolderOf(*actual), out);
  }
}

}  // namespace

// ---- Pages ---------------------------------------------------------------------------------

NewPage::NewPage(std::uint64_t id, double w, double h) : id_(id), width_(w), height_(h) {
  pugi::xml_node root = xml_.append_child("ofd:Page");
  root.append_attribute("xmlns:ofd").set_value(kNamespace);
  pugi::xml_node area = root.append_child("ofd:Area");
  area.append_child("ofd:PhysicalBox").text().set(Box(0, 0, w, h).c_str());
}

std::size_t NewPage::LayerCount() const {
  std::size_t n = 0;
  for (pugi::xml_node l = content_.first_child(); l; l = l.next_sibling()) ++n;
  return n;
}

// ---- Drawing one page into another ---------------------------------------------------------

struct Importer {
  NewDocument& out;
  Document& src;
  ImportStats stats;
  std::map<std::uint64_t, SourceResource> index;
  std::map<std::uint64_t, std::uint64_t> mapped;  // source ID -> new ID (0: unusable)
  // The source page box in target page coordinates: each page-level object is cut to it, so a
  // slot shows what the source page shows and nothing that lies beyond its edges.
  Rect clip;
  bool clipping = false;

  Importer(NewDocument& o, Document& s) : out(o), src(s) {
    for (const ResourcePart& part : src.Res().parts) IndexResPart(part.xml, part.baseFolder, index);
  }

  // A file of a resource, resolved against its folder; nullopt when it is not there.
  std::optional<std::string> ReadFile(const std::string& folder, const char* ref) {
    std::optional<std::string> path = ResolveInFolder(folder, ref ? ref : "");
    if (!path) return std::nullopt;
    std::optional<std::string> actual = src.package().Find(*path);
    if (!actual) return std::nullopt;
    Error e;
    return src.package().Read(*actual, e);
  }

  // The new ID of a source resource, copying it (and what it refers to) on first use.
  // A reference to a resource of another kind than its attribute names (a ColorSpace
  // attribute naming a font, as some seal pictures do) resolves to nothing.
  std::uint64_t MapResource(std::uint64_t id, const char* expectedKind) {
    if (!id) return 0;
    auto found = index.find(id);
    if (found == index.end()) return 0;
    const SourceResource& res = found->second;
    const std::string kind = LocalName(res.node.name());
    if (kind != expectedKind) return 0;
    auto it = mapped.find(id);
    if (it != mapped.end()) return it->second;
    mapped[id] = 0;  // a resource that refers to itself resolves to nothing

    auto stored = std::make_unique<NewDocument::StoredResource>();
    stored->kind = kind;
    pugi::xml_node copy = CopyElement(res.node, stored->xml, Xform{}, false, 0);
    if (!copy) return 0;
    copy.remove_attribute("ID");

    // Files travel with their resource; the key holds their digest in place of their name.
    struct PendingFile {
      pugi::xml_node holder;          // element whose text names the file, or
      pugi::xml_attribute attribute;  // attribute that names it
      std::shared_ptr<const std::string> bytes;
      std::string ext;
    };
    std::vector<PendingFile> files;
    auto takeFileText = [&](const char* child, bool required) {
      pugi::xml_node holder;
      for (pugi::xml_node c = copy.first_child(); c; c = c.next_sibling())
        if (!std::strcmp(LocalName(c.name()), child)) holder = c;
      if (!holder) return true;
      std::string ref = holder.child_value();
      std::optional<std::string> bytes = ReadFile(res.baseFolder, ref.c_str());
      if (!bytes) {
        copy.remove_child(holder);
        return !required;
      }
      files.push_back({holder, {}, std::make_shared<const std::string>(std::move(*bytes)), ExtensionOf(ref)});
      holder.text().set(("sha256:" + Sha256Hex(*files.back().bytes)).c_str());
      return true;
    };
    if (kind == "Font") takeFileText("FontFile", false);  // without its file a font is a system font
    if (kind == "MultiMedia" && !takeFileText("MediaFile", true)) return 0;
    if (kind == "ColorSpace") {
      if (pugi::xml_attribute icc = copy.attribute("ICCProfile")) {
        std::optional<std::string> bytes = ReadFile(res.baseFolder, icc.value());
        if (bytes) {
          files.push_back({{}, icc, std::make_shared<const std::string>(std::move(*bytes)), ExtensionOf(icc.value())});
          icc.set_value(("sha256:" + Sha256Hex(*files.back().bytes)).c_str());
        } else {
          copy.remove_attribute(icc);
        }
      }
    }

    struct Writer : pugi::xml_writer {
      std::string s;
      void write(const void* data, size_t size) override { s.append(static_cast<const char*>(data), size); }
    } key;
    key.s = kind + "\n";
    copy.print(key, "", pugi::format_raw);
    auto known = out.resourceByKey_.find(key.s);
    if (known != out.resourceByKey_.end()) return mapped[id] = known->second;

    std::uint64_t newId = out.NextId();
    copy.prepend_attribute("ID").set_value(std::to_string(newId).c_str());
    for (PendingFile& f : files) {
      const char* prefix = kind == "Font" ? "font_" : kind == "MultiMedia" ? "media_" : "profile_";
      std::string name = prefix + std::to_string(newId) + f.ext;
      if (f.holder)
        f.holder.text().set(name.c_str());
      else
        f.attribute.set_value(name.c_str());
      out.files_[name] = f.bytes;
    }
    out.resourceByKey_.emplace(std::move(key.s), newId);
    out.resources_.push_back(std::move(stored));
    ++stats.resources;
    return mapped[id] = newId;
  }

  // The Boundary and CTM texts of a page-level object drawn through x. The object's own space
  // starts at its Boundary's corner and is mapped by its CTM: the Boundary is moved and scaled
  // into the slot, the CTM scaled with it. Outside the source page box an object is cut: one
  // wholly outside is left out (false); one that reaches past the edge gets the part of its
  // Boundary inside the box (the format clips drawing to the Boundary), its CTM moved back by
  // the shift of the corner (dx, dy) so nothing inside moves. ctm is empty when the object
  // needs none. False also for a Boundary or CTM that cannot be read.
  bool Place(pugi::xml_node from, const Xform& x, std::string& boundary, std::string& ctm, double& dx, double& dy) {
    double b[4];
    double m[6] = {1, 0, 0, 1, 0, 0};
    pugi::xml_attribute boundaryAttr = AttrByLocalName(from, "Boundary");
    pugi::xml_attribute ctmAttr = AttrByLocalName(from, "CTM");
    if ((boundaryAttr && !ParseFixed(boundaryAttr.value(), b, 4, 1e6)) ||
        (ctmAttr && !ParseFixed(ctmAttr.value(), m, 6, 1e6))) {
      ++stats.dropped;
      return false;
    }
    dx = dy = 0;
    if (boundaryAttr) {
      double nl = x.ox + x.s * b[0], nt = x.oy + x.s * b[1], nw = x.s * b[2], nh = x.s * b[3];
      if (clipping) {
        const Rect box{std::min(nl, nl + nw), std::min(nt, nt + nh), std::max(nl, nl + nw), std::max(nt, nt + nh)};
        constexpr double kTol = 0.01;  // mm: edges that meet the page's within rounding count as inside
        const bool outside =
            box.r <= clip.l + kTol || box.l >= clip.r - kTol || box.b <= clip.t + kTol || box.t >= clip.b - kTol;
        // A zero-size Boundary (a point or a line's box) is outside only when it lies beyond the box.
        const bool degenerate = !(box.r > box.l) || !(box.b > box.t);
        if (degenerate ? !clip.ContainsRect(box, kTol) : outside) {
          ++stats.clipped;
          return false;
        }
        if (!degenerate && nw > 0 && nh > 0 && !clip.ContainsRect(box, kTol)) {
          const double cl = std::max(nl, clip.l), ct = std::max(nt, clip.t);
          const double cr = std::min(nl + nw, clip.r), cb = std::min(nt + nh, clip.b);
          dx = cl - nl;
          dy = ct - nt;
          nl = cl;
          nt = ct;
          nw = cr - cl;
          nh = cb - ct;
          ++stats.cut;
        }
      }
      boundary = Box(nl, nt, nw, nh);
    }
    ctm.clear();
    if (ctmAttr || x.s != 1 || dx != 0 || dy != 0) {
      for (double& v : m) v *= x.s;
      m[4] -= dx;
      m[5] -= dy;
      for (int i = 0; i < 6; ++i) ctm += (i ? " " : "") + Num(m[i], 6);
    }
    return true;
  }

  // Copies one element (renamed into the ofd namespace prefix) under parent. When `place` is
  // set the element is a page-level object: its Boundary is mapped by x and its CTM scaled.
  // Returns the copy, or an empty node when the element is left out.
  pugi::xml_node CopyElement(pugi::xml_node from, pugi::xml_node parent, const Xform& x, bool place,
                             std::size_t depth) {
    if (depth > kMaxCopyDepth) return {};
    const char* local = LocalName(from.name());
    // A page-level object's place: its Boundary and CTM in the target page, written where the
    // source has them (a CTM the object needs and lacks is added after its attributes).
    std::string boundaryText, ctmText;
    double dx = 0, dy = 0;  // how far the object's corner moved when it was cut
    if (place && !Place(from, x, boundaryText, ctmText, dx, dy)) {
      return {};
    }
    pugi::xml_node to = parent.append_child(OfdName(local).c_str());
    for (pugi::xml_attribute a = from.first_attribute(); a; a = a.next_attribute()) {
      const char* name = LocalName(a.name());
      if (!std::strncmp(a.name(), "xmlns", 5)) continue;
      if (!std::strcmp(name, "ID") && from.parent() && depth > 0) {
        to.append_attribute("ID").set_value(std::to_string(out.NextId()).c_str());
        continue;
      }
      if (!std::strcmp(name, "ID")) {
        to.append_attribute("ID").set_value(a.value());  // resource root: replaced by the caller
        continue;
      }
      const char* kind = ReferenceKind(local, name);
      if (kind) {
        const bool required = !std::strcmp(name, "Font") || !std::strcmp(name, "ResourceID");
        std::uint64_t mappedId = MapResource(a.as_ullong(), kind);
        if (!mappedId && !std::strcmp(name, "Font")) {
          // Text whose font is not in its package is still text: drawn with the default font.
          mappedId = out.DefaultFontId();
          ++stats.defaultFont;
        }
        if (!mappedId) {
          if (required) {
            parent.remove_child(to);
            ++stats.dropped;
            return {};
          }
          continue;
        }
        to.append_attribute(name).set_value(std::to_string(mappedId).c_str());
        continue;
      }
      if (place && !std::strcmp(name, "Boundary")) {
        to.append_attribute("Boundary").set_value(boundaryText.c_str());
        continue;
      }
      if (place && !std::strcmp(name, "CTM")) {
        to.append_attribute("CTM").set_value(ctmText.c_str());
        continue;
      }
      to.append_attribute(name).set_value(a.value());
    }
    if (place) {
      if (!ctmText.empty() && !AttrByLocalName(from, "CTM")) to.append_attribute("CTM").set_value(ctmText.c_str());
      // Every graphic object has an ID in the format; some issuers leave it out.
      if (!to.attribute("ID")) to.prepend_attribute("ID").set_value(std::to_string(out.NextId()).c_str());
    }
    for (pugi::xml_node c = from.first_child(); c; c = c.next_sibling()) {
      if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
        to.append_child(pugi::node_pcdata).set_value(c.value());
      } else if (c.type() == pugi::node_element) {
        pugi::xml_node copied = CopyElement(c, to, x, false, depth + 1);
        // A clip list without any clip (some annotation appearances carry "<ofd:Clips/>") is no
        // valid element of the format: leave it out.
        if (copied && !std::strcmp(LocalName(c.name()), "Clips") &&
            !copied.find_child([](pugi::xml_node n) { return n.type() == pugi::node_element; }))
          to.remove_child(copied);
      }
    }
    if (place && (x.s != 1 || dx != 0 || dy != 0)) PlaceClipAreas(to, x.s, dx, dy);
    return to;
  }

  // Clip areas not mapped by their object's CTM (TransFlag false, the default) are given in the
  // object's Boundary space: scaled with the object and moved back by the shift of its corner,
  // through the area's own CTM.
  static void PlaceClipAreas(pugi::xml_node object, double s, double dx, double dy) {
    pugi::xml_node clips = ChildByLocalName(object, "Clips");
    if (!clips) return;
    const bool clipsTrans = !std::strcmp(AttrByLocalName(clips, "TransFlag").value(), "true");
    for (pugi::xml_node clip = clips.first_child(); clip; clip = clip.next_sibling()) {
      if (std::strcmp(LocalName(clip.name()), "Clip") != 0) continue;
      pugi::xml_attribute flag = AttrByLocalName(clip, "TransFlag");
      if (flag ? !std::strcmp(flag.value(), "true") : clipsTrans) continue;
      for (pugi::xml_node area = clip.first_child(); area; area = area.next_sibling()) {
        if (std::strcmp(LocalName(area.name()), "Area") != 0) continue;
        double m[6] = {1, 0, 0, 1, 0, 0};
        pugi::xml_attribute ctm = AttrByLocalName(area, "CTM");
        if (ctm && !ParseFixed(ctm.value(), m, 6, 1e6)) continue;
        for (double& v : m) v *= s;
        m[4] -= dx;
        m[5] -= dy;
        std::string text;
        for (int i = 0; i < 6; ++i) text += (i ? " " : "") + Num(m[i], 6);
        if (!ctm) ctm = area.append_attribute("CTM");
        ctm.set_value(text.c_str());
      }
    }
  }

  // Copies the objects under a Layer, PageBlock or Appearance into `to`, placing each.
  void CopyObjects(pugi::xml_node from, pugi::xml_node to, const Xform& x, std::size_t depth) {
    if (depth > 64) return;
    for (pugi::xml_node c = from.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element) continue;
      const char* local = LocalName(c.name());
      if (!std::strcmp(local, "PageBlock")) {
        pugi::xml_node block = AddElement(to, "PageBlock");
        block.append_attribute("ID").set_value(std::to_string(out.NextId()).c_str());
        CopyObjects(c, block, x, depth + 1);
      } else if (!std::strcmp(local, "CompositeObject") && InlineComposite(c, to, x, depth)) {
        continue;
      } else if (IsGraphicObject(local)) {
        if (CopyElement(c, to, x, true, 1)) ++stats.objects;
      }
    }
  }

  // Draws a composite object as the objects of its unit, each placed through the composite's
  // Boundary and CTM. Readers differ in how they place the content of a composite unit (some
  // draw it at the page origin), while every reader places plain objects alike. Only done
  // when the composite's CTM is a uniform scale with a move and nothing else (no clip, alpha
  // or blend) applies to it; otherwise the composite is copied as it is.
  bool InlineComposite(pugi::xml_node obj, pugi::xml_node to, const Xform& x, std::size_t depth) {
    for (pugi::xml_attribute a = obj.first_attribute(); a; a = a.next_attribute()) {
      const char* n = LocalName(a.name());
      if (std::strcmp(n, "ID") && std::strcmp(n, "Boundary") && std::strcmp(n, "CTM") && std::strcmp(n, "ResourceID"))
        return false;
    }
    for (pugi::xml_node c = obj.first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_element) return false;
    auto found = index.find(AttrByLocalName(obj, "ResourceID").as_ullong());
    if (found == index.end() || std::strcmp(LocalName(found->second.node.name()), "CompositeGraphicUnit") != 0)
      return false;
    double b[4];
    if (!ParseFixed(AttrByLocalName(obj, "Boundary").value(), b, 4, 1e6)) return false;
    double m[6] = {1, 0, 0, 1, 0, 0};
    if (pugi::xml_attribute ctm = AttrByLocalName(obj, "CTM"))
      if (!ParseFixed(ctm.value(), m, 6, 1e6)) return false;
    if (m[1] != 0 || m[2] != 0 || !(m[0] > 0) || std::fabs(m[0] - m[3]) > 1e-9 * std::fabs(m[0])) return false;
    if (depth > 16) return false;
    pugi::xml_node content = ChildByLocalName(found->second.node, "Content");
    CopyObjects(content, to, x.Then(Xform{m[0], b[0] + m[4], b[1] + m[5]}), depth + 1);
    return true;
  }

  // A new layer of the target page holding the objects of `from`.
  void CopyLayer(pugi::xml_node from, NewPage& target, const Xform& x) {
    if (!target.content_) target.content_ = target.xml_.document_element().append_child("ofd:Content");
    pugi::xml_node layer = AddElement(target.content_, "Layer");
    layer.append_attribute("ID").set_value(std::to_string(out.NextId()).c_str());
    if (pugi::xml_attribute type = AttrByLocalName(from, "Type"))
      layer.append_attribute("Type").set_value(type.value());
    if (pugi::xml_attribute dp = AttrByLocalName(from, "DrawParam"))
      if (std::uint64_t id = MapResource(dp.as_ullong(), "DrawParam"))
        layer.append_attribute("DrawParam").set_value(std::to_string(id).c_str());
    CopyObjects(from, layer, x, 0);
    if (!layer.first_child()) target.content_.remove_child(layer);
  }

  void CopyContent(const pugi::xml_document* part, NewPage& target, const Xform& x) {
    if (!part) return;
    pugi::xml_node content = ChildByLocalName(part->document_element(), "Content");
    for (pugi::xml_node l = content.first_child(); l; l = l.next_sibling())
      if (!std::strcmp(LocalName(l.name()), "Layer")) CopyLayer(l, target, x);
  }

  // Template pages named by a page (or template) part with the given ZOrder, recursively, to
  // a bounded depth. Each template page is drawn once per page however often it is named
  // (`drawn` holds those drawn so far, which also ends any cycle).
  void CopyTemplates(const pugi::xml_document* part, bool foreground, NewPage& target, const Xform& x,
                     std::vector<std::uint64_t>& drawn, std::size_t depth) {
    if (!part || depth > kMaxTemplateDepth) return;
    for (pugi::xml_node t = part->document_element().first_child(); t; t = t.next_sibling()) {
      if (std::strcmp(LocalName(t.name()), "Template") != 0) continue;
      const bool fg = !std::strcmp(AttrByLocalName(t, "ZOrder").value(), "Foreground");
      if (fg != foreground) continue;
      std::uint64_t id = AttrByLocalName(t, "TemplateID").as_ullong();
      if (std::find(drawn.begin(), drawn.end(), id) != drawn.end()) continue;
      const pugi::xml_document* tpl = src.TemplateXml(id);
      if (!tpl) continue;
      for (const TemplatePageEntry& e : src.TemplatePages())
        if (e.ID == id) IndexPageRes(src, tpl, e.path, index);
      drawn.push_back(id);
      CopyTemplates(tpl, false, target, x, drawn, depth + 1);
      CopyContent(tpl, target, x);
      CopyTemplates(tpl, true, target, x, drawn, depth + 1);
    }
  }

  void CopyPage(std::size_t pageIndex, NewPage& target, const Xform& x) {
    const pugi::xml_document* page = src.PageXml(pageIndex);
    IndexPageRes(src, page, src.Pages()[pageIndex].path, index);
    std::vector<std::uint64_t> drawn;
    CopyTemplates(page, false, target, x, drawn, 0);
    CopyContent(page, target, x);
    CopyTemplates(page, true, target, x, drawn, 0);
  }

  // Appearances of the page's visible, printable annotations, each as a layer.
  void CopyAnnotations(std::size_t pageIndex, NewPage& target, const Xform& x) {
    const std::uint64_t pageId = src.PageId(pageIndex);
    for (const Annotation& a : src.Annotations()) {
      if (a.PageID != pageId || !a.node || !a.Printed()) continue;
      pugi::xml_node appearance = ChildByLocalName(a.node, "Appearance");
      if (!appearance) continue;
      // Objects of an appearance are placed relative to its Boundary.
      CopyLayer(appearance, target, x.Then(Xform{1, a.Boundary.l, a.Boundary.t}));
    }
  }
};

namespace {

const char* ImageFormat(const std::string& type) {
  if (type == "png") return "PNG";
  if (type == "jpg") return "JPEG";
  if (type == "bmp") return "BMP";
  if (type == "gif") return "GIF";
  return nullptr;
}

}  // namespace

bool NewDocument::ImportPage(const SourcePage& source, NewPage* target, const Rect& slot, std::string* error,
                             ImportStats* stats) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  if (!source.doc || !target || IndexOf(target) < 0)
    return fail("no source document or no target page of this document");
  Document& doc = *source.doc;
  if (source.index >= doc.PageCount() || !doc.PageXml(source.index)) return fail("the source page cannot be read");
  const bool whole = slot.l == 0 && slot.t == 0 && slot.r == 0 && slot.b == 0;
  Xform x;
  if (!whole) {
    if (!std::isfinite(slot.l) || !std::isfinite(slot.t) || !std::isfinite(slot.r) || !std::isfinite(slot.b) ||
        slot.Empty())
      return fail("the slot is empty");
    auto [w, h] = doc.PageSize(source.index);
    if (!(w > 0) || !(h > 0)) return fail("the source page has no size");
    x = FitInto(slot, w, h);
  }

  if (std::find(sources_.begin(), sources_.end(), &doc) == sources_.end()) {
    if (sources_.empty()) limits_ = doc.limits();
    sources_.push_back(&doc);
    sourceBytes_ += doc.package().PackageBytes();
  }
  if (resources_.size() > limits_.maxMergeResources) {
    if (error) *error = "too many resources: over " + std::to_string(limits_.maxMergeResources);
    if (stats) stats->pastBound = true;
    return false;
  }

  Importer im(*this, doc);
  {
    auto [w, h] = doc.PageSize(source.index);
    if (w > 0 && h > 0) {
      im.clip = {x.ox, x.oy, x.ox + x.s * w, x.oy + x.s * h};
      im.clipping = true;
    }
  }
  im.CopyPage(source.index, *target, x);
  im.CopyAnnotations(source.index, *target, x);

  if (source.seals) {
    for (const SealStamp& stamp : *source.seals) {
      if (stamp.pageIndex != source.index || !stamp.picture.data || stamp.boundary.Empty()) continue;
      const Rect& b = stamp.boundary;
      if (stamp.picture.type == "ofd") {
        // Opened once per signature by DecodeSeals; stamps made elsewhere may come without it.
        std::shared_ptr<Document> face = stamp.picture.face;
        if (!face) {
          Error e;
          face = Document::OpenMemory(*stamp.picture.data, e, doc.limits());
        }
        if (!face || face->PageCount() == 0) continue;
        auto [fw, fh] = face->PageSize(0);
        if (!(fw > 0) || !(fh > 0)) continue;
        Importer seal(*this, *face);
        seal.clip = im.clip;
        seal.clipping = im.clipping;
        seal.CopyPage(0, *target, x.Then(FitInto(b, fw, fh)));
        im.stats.objects += seal.stats.objects;
        im.stats.dropped += seal.stats.dropped;
        im.stats.clipped += seal.stats.clipped;
        im.stats.cut += seal.stats.cut;
        im.stats.resources += seal.stats.resources;
      } else if (const char* format = ImageFormat(stamp.picture.type)) {
        // The picture becomes an image resource drawn over the stamp's box.
        std::string key = "MultiMedia\nseal:" + stamp.picture.type + ":" + Sha256Hex(*stamp.picture.data);
        std::uint64_t id;
        auto known = resourceByKey_.find(key);
        if (known != resourceByKey_.end()) {
          id = known->second;
        } else {
          id = NextId();
          std::string name = "seal_" + std::to_string(id) + "." + stamp.picture.type;
          auto stored = std::make_unique<StoredResource>();
          stored->kind = "MultiMedia";
          pugi::xml_node mm = stored->xml.append_child("ofd:MultiMedia");
          mm.append_attribute("ID").set_value(std::to_string(id).c_str());
          mm.append_attribute("Type").set_value("Image");
          mm.append_attribute("Format").set_value(format);
          mm.append_child("ofd:MediaFile").text().set(name.c_str());
          files_[name] = stamp.picture.data;
          resources_.push_back(std::move(stored));
          resourceByKey_.emplace(key, id);
          ++im.stats.resources;
        }
        if (!target->content_) target->content_ = target->xml_.document_element().append_child("ofd:Content");
        pugi::xml_node layer = target->content_.append_child("ofd:Layer");
        layer.append_attribute("ID").set_value(std::to_string(NextId()).c_str());
        pugi::xml_node img = layer.append_child("ofd:ImageObject");
        img.append_attribute("ID").set_value(std::to_string(NextId()).c_str());
        const double w = x.s * b.Width(), h = x.s * b.Height();
        img.append_attribute("Boundary").set_value(Box(x.ox + x.s * b.l, x.oy + x.s * b.t, w, h).c_str());
        img.append_attribute("CTM").set_value((Num(w) + " 0 0 " + Num(h) + " 0 0").c_str());
        img.append_attribute("ResourceID").set_value(std::to_string(id).c_str());
        ++im.stats.objects;
      }
    }
  }
  if (stats) *stats = im.stats;
  return true;
}

// ---- Document ------------------------------------------------------------------------------

NewDocument::NewDocument(std::string target) : target_(std::move(target)) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char date[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
  creationDate_ = date;
  std::random_device rd;
  std::mt19937_64 gen((static_cast<std::uint64_t>(rd()) << 32) ^ rd() ^ static_cast<std::uint64_t>(now));
  char id[40];
  std::snprintf(id, sizeof id, "%016llx%016llx", static_cast<unsigned long long>(gen()),
                static_cast<unsigned long long>(gen()));
  docId_ = id;
}

NewDocument::~NewDocument() = default;

NewPage* NewDocument::InsertPage(int index, double width, double height) {
  if (index < 0 || index > PageCount()) return nullptr;
  if (!std::isfinite(width) || !std::isfinite(height) || !(width > 0) || !(height > 0) || width > kMaxPageSize ||
      height > kMaxPageSize)
    return nullptr;
  std::unique_ptr<NewPage> page(new NewPage(NextId(), width, height));
  NewPage* raw = page.get();
  pages_.insert(pages_.begin() + index, std::move(page));
  return raw;
}

NewPage* NewDocument::GetPage(int index) const {
  if (index < 0 || index >= PageCount()) return nullptr;
  return pages_[static_cast<std::size_t>(index)].get();
}

int NewDocument::IndexOf(const NewPage* page) const {
  for (std::size_t i = 0; i < pages_.size(); ++i)
    if (pages_[i].get() == page) return static_cast<int>(i);
  return -1;
}

void NewDocument::SetMetadata(const std::string& key, const std::string& value) {
  if (key == "Creator") {
    creator_ = value;
    return;
  }
  if (key == "CreatorVersion") {
    creatorVersion_ = value;
    return;
  }
  for (auto& [k, v] : custom_)
    if (k == key) {
      v = value;
      return;
    }
  custom_.emplace_back(key, value);
}

const std::string* NewDocument::Metadata(const std::string& key) const {
  if (key == "Creator") return creator_.empty() ? nullptr : &creator_;
  if (key == "CreatorVersion") return creatorVersion_.empty() ? nullptr : &creatorVersion_;
  for (auto& [k, v] : custom_)
    if (k == key) return &v;
  return nullptr;
}

namespace {

struct StringWriter : pugi::xml_writer {
  std::string s;
  void write(const void* data, size_t size) override { s.append(static_cast<const char*>(data), size); }
};

// The part's text. pugixml writes a declaration of its own when the document has none, so it is
// told not to: every part has exactly one, the one its document holds or the caller writes.
std::string Print(const pugi::xml_document& doc) {
  StringWriter w;
  doc.save(w, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return w.s;
}

pugi::xml_node NewRoot(pugi::xml_document& doc, const char* local) {
  pugi::xml_node decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version").set_value("1.0");
  decl.append_attribute("encoding").set_value("UTF-8");
  pugi::xml_node root = doc.append_child(OfdName(local).c_str());
  root.append_attribute("xmlns:ofd").set_value(kNamespace);
  return root;
}

}  // namespace

std::string NewDocument::Serialize(std::string* error) const {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return std::string();
  };
  if (pages_.empty()) return fail("the document has no pages");

  // Parts, in the order they are written.
  std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> parts;
  auto addPart = [&](std::string name, std::string bytes) {
    parts.emplace_back(std::move(name), std::make_shared<const std::string>(std::move(bytes)));
  };

  {
    pugi::xml_document ofdXml;
    pugi::xml_node root = NewRoot(ofdXml, "OFD");
    root.append_attribute("Version").set_value("1.1");
    root.append_attribute("DocType").set_value("OFD");
    pugi::xml_node body = AddElement(root, "DocBody");
    pugi::xml_node info = AddElement(body, "DocInfo");
    AddText(info, "DocID", docId_);
    AddText(info, "CreationDate", creationDate_);
    if (!creator_.empty()) AddText(info, "Creator", creator_);
    if (!creatorVersion_.empty()) AddText(info, "CreatorVersion", creatorVersion_);
    if (!custom_.empty()) {
      pugi::xml_node datas = AddElement(info, "CustomDatas");
      for (const auto& [k, v] : custom_) {
        pugi::xml_node d = AddElement(datas, "CustomData");
        d.append_attribute("Name").set_value(k.c_str());
        d.text().set(v.c_str());
      }
    }
    AddText(body, "DocRoot", "Doc_0/Document.xml");
    addPart("OFD.xml", Print(ofdXml));
  }

  {
    pugi::xml_document docXml;
    pugi::xml_node root = NewRoot(docXml, "Document");
    pugi::xml_node common = AddElement(root, "CommonData");
    AddText(common, "MaxUnitID", std::to_string(maxId_));
    pugi::xml_node area = AddElement(common, "PageArea");
    AddText(area, "PhysicalBox", Box(0, 0, pages_[0]->width_, pages_[0]->height_));
    AddText(common, "PublicRes", "PublicRes.xml");
    AddText(common, "DocumentRes", "DocumentRes.xml");
    pugi::xml_node list = AddElement(root, "Pages");
    for (std::size_t i = 0; i < pages_.size(); ++i) {
      pugi::xml_node p = AddElement(list, "Page");
      p.append_attribute("ID").set_value(std::to_string(pages_[i]->id_).c_str());
      p.append_attribute("BaseLoc").set_value(("Pages/Page_" + std::to_string(i) + "/Content.xml").c_str());
    }
    addPart("Doc_0/Document.xml", Print(docXml));
  }

  // Resource parts: the group elements in the order the schema lists them.
  auto resPart = [&](const char* name, std::initializer_list<std::pair<const char*, const char*>> groups) {
    pugi::xml_document res;
    pugi::xml_node root = NewRoot(res, "Res");
    root.append_attribute("BaseLoc").set_value("Res");
    for (const auto& [group, kind] : groups) {
      pugi::xml_node g;
      for (const auto& r : resources_) {
        if (r->kind != kind) continue;
        if (!g) g = AddElement(root, group);
        g.append_copy(r->xml.document_element());
      }
    }
    addPart(std::string("Doc_0/") + name, Print(res));
  };
  resPart("PublicRes.xml", {{"ColorSpaces", "ColorSpace"}, {"Fonts", "Font"}});
  resPart(
      "DocumentRes.xml",
      {{"DrawParams", "DrawParam"}, {"MultiMedias", "MultiMedia"}, {"CompositeGraphicUnits", "CompositeGraphicUnit"}});

  for (std::size_t i = 0; i < pages_.size(); ++i) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + Print(pages_[i]->xml_);
    addPart("Doc_0/Pages/Page_" + std::to_string(i) + "/Content.xml", std::move(xml));
  }
  for (const auto& [name, bytes] : files_) parts.emplace_back("Doc_0/Res/" + name, bytes);

  zip_error_t zerr;
  zip_error_init(&zerr);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &zerr);
  if (!buffer) return fail("cannot make a zip buffer");
  zip_t* z = zip_open_from_source(buffer, ZIP_TRUNCATE, &zerr);
  if (!z) {
    zip_source_free(buffer);
    return fail("cannot start the zip package");
  }
  zip_source_keep(buffer);
  for (const auto& [name, bytes] : parts) {
    zip_source_t* s = zip_source_buffer(z, bytes->data(), bytes->size(), 0);
    zip_int64_t idx = s ? zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8) : -1;
    if (idx < 0) {
      if (s) zip_source_free(s);
      zip_discard(z);
      zip_source_free(buffer);
      return fail("cannot add " + name + " to the package");
    }
    const bool packed = name.size() > 4 && (name.ends_with(".png") || name.ends_with(".jpg") || name.ends_with(".jb2"));
    zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), packed ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 6);
  }
  if (zip_close(z) != 0) {
    zip_discard(z);
    zip_source_free(buffer);
    return fail("cannot finish the zip package");
  }
  std::string bytes;
  zip_stat_t st;
  if (zip_source_stat(buffer, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && zip_source_open(buffer) == 0) {
    bytes.resize(static_cast<std::size_t>(st.size));
    zip_int64_t n = bytes.empty() ? 0 : zip_source_read(buffer, bytes.data(), bytes.size());
    zip_source_close(buffer);
    if (n != static_cast<zip_int64_t>(bytes.size())) bytes.clear();
  }
  zip_source_free(buffer);
  if (bytes.empty()) return fail("cannot read the finished package back");
  const std::size_t most = limits_.maxMergeOutputRatio * sourceBytes_ + limits_.maxMergeOutputSlack;
  if (bytes.size() > most) return fail("merge output too large: over " + std::to_string(most) + " bytes");
  return bytes;
}

std::uint64_t NewDocument::DefaultFontId() {
  const std::string key = std::string("Font\ndefault:") + kDefaultFontName;
  auto known = resourceByKey_.find(key);
  if (known != resourceByKey_.end()) return known->second;
  const std::uint64_t id = NextId();
  auto stored = std::make_unique<StoredResource>();
  stored->kind = "Font";
  pugi::xml_node font = stored->xml.append_child("ofd:Font");
  font.append_attribute("ID").set_value(std::to_string(id).c_str());
  font.append_attribute("FontName").set_value(kDefaultFontName);
  font.append_attribute("FamilyName").set_value(kDefaultFontName);
  resources_.push_back(std::move(stored));
  resourceByKey_.emplace(key, id);
  return id;
}

namespace {

// Writes bytes to path whole or not at all: into a new file made exclusively beside it (never
// through a link planted under the temporary name), flushed to the disk, then renamed over
// path. On any failure the temporary file is removed and path keeps what it held.
bool WriteWholeFile(const std::string& path, std::string_view bytes, std::string* error) {
  auto fail = [&](const std::string& what, int err) {
    if (error) *error = what + ": " + std::strerror(err);
    return false;
  };
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty()) return fail("cannot write " + path, EISDIR);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return fail("cannot write " + path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);  // never replace a device or FIFO
  std::random_device rd;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(rd()));
    temp = folder + "/." + base + "." + suffix + ".part";
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return fail("cannot write " + path, errno);
  }
  if (fd < 0) return fail("cannot write " + path, EEXIST);
  if (::stat(path.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);  // the replaced file's permissions
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : ENOSPC;
      ::close(fd);
      ::unlink(temp.c_str());
      return fail("cannot write " + path, err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return fail("cannot write " + path, err);
  }
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail("cannot write " + path, err);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail("cannot write " + path, err);
  }
  // The rename itself is made durable with the folder.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace

bool NewDocument::Save(std::string* error) const {
  if (pages_.empty()) {
    // A package without pages is no document a reader opens: refuse rather than report a save.
    if (error) *error = "the document has no pages";
    return false;
  }
  std::string bytes = Serialize(error);
  if (bytes.empty()) return false;
  return WriteWholeFile(target_, bytes, error);
}

}  // namespace ofd::writer
