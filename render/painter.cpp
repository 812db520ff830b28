// Drawing one OFD page with cairo: the walk over templates, layers, blocks and objects, and
// each object kind (path, text, image, composite), annotations and seal stamps.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "ofd/numbers.h"
#include "ofd/path.h"
#include "ofd/text.h"
#include "ofd/writer/seal.h"
#include "render/fonts.h"
#include "render/images.h"
#include "render/render.h"
#include "render/state.h"
#include "unicode/utf_convert.h"

namespace render {

using ofd::AttrByLocalName;
using ofd::ChildByLocalName;
using ofd::ChildText;
using ofd::LocalName;

// Holds up to 50 different messages in order of arrival. The next new one adds a single closing
// line, so the list ends at 51 entries, and from then on further new messages are merely counted.
void Warnings::Add(const std::string& message) {
  if (std::find(list_.begin(), list_.end(), message) != list_.end()) return;
  if (list_.size() >= 50) {
    if (++dropped_ == 1) list_.push_back("more warnings left out");
    return;
  }
  list_.push_back(message);
}

namespace {

constexpr double kDefaultLineWidth = 0.353;  // mm, the format's default
// How many templates may be open inside one another; Templates skips one that would be the fifth.
constexpr std::size_t kMaxTemplateDepth = 4;

bool Is(pugi::xml_node n, const char* local) { return !std::strcmp(LocalName(n.name()), local); }

std::string IdOf(pugi::xml_node n) {
  const char* id = AttrByLocalName(n, "ID").value();
  return *id ? std::string(id) : std::string("without ID");
}

// Components run from 0 to 1. set tells a colour that was given from the default one, which is
// black as well and could not be told apart by its values.
struct Color {
  double r = 0, g = 0, b = 0, a = 1;
  bool set = false;
};

// The graphic state an object inherits from its layer's and its own DrawParam.
struct Style {
  double lineWidth = kDefaultLineWidth;
  cairo_line_join_t join = CAIRO_LINE_JOIN_MITER;
  cairo_line_cap_t cap = CAIRO_LINE_CAP_BUTT;
  double miterLimit = 3.528;
  // Lengths in user space; empty means a solid line.
  std::vector<double> dash;
  double dashOffset = 0;
  Color fill, stroke;
};

}  // namespace

// ---- Renderer state ------------------------------------------------------------------------

Renderer::State::~State() {
  // The containers hold null for pictures that could not be decoded, hence the tests. Several
  // slots of sealImages may hold the same surface, but each has a reference of its own, so
  // destroying them one by one is balanced.
  for (auto& [id, s] : images)
    if (s) cairo_surface_destroy(s);
  for (auto& [id, s] : masks)
    if (s) cairo_surface_destroy(s);
  for (auto& s : sealImages)
    if (s) cairo_surface_destroy(s);
}

// Walks two levels, the groups under the root and the resources in them. emplace does not
// overwrite, so an ID indexed earlier keeps its entry. What is stored is a node handle and not a
// copy of the XML, so the parsed document has to stay loaded as long as the index is used.
void Renderer::State::IndexPart(const pugi::xml_document* xml, const std::string& baseFolder) {
  if (!xml) return;
  for (pugi::xml_node group = xml->document_element().first_child(); group; group = group.next_sibling()) {
    if (group.type() != pugi::node_element) continue;
    for (pugi::xml_node r = group.first_child(); r; r = r.next_sibling()) {
      if (r.type() != pugi::node_element) continue;
      std::uint64_t id = AttrByLocalName(r, "ID").as_ullong();
      // An ID that is absent or not a number reads as 0 and is left out, so 0 can mean "no
      // reference" elsewhere.
      if (id) res.emplace(id, ResEntry{r, baseFolder});
    }
  }
}

void Renderer::State::IndexDocumentRes(ofd::Document& doc) {
  // DrawPage calls this for each page; the flag keeps the walk over the document's resources to
  // the first call.
  if (docResIndexed) return;
  docResIndexed = true;
  for (const ofd::ResourcePart& p : doc.Res().parts) IndexPart(p.xml, p.baseFolder);
}

void Renderer::State::IndexPageRes(ofd::Document& doc, const pugi::xml_document* part, const std::string& partPath) {
  // insert reports whether the path is new, so a template used by many pages has its resources
  // indexed once. A part without a path cannot resolve its references and is passed over.
  if (!part || partPath.empty() || !pageResParts.insert(partPath).second) return;
  for (pugi::xml_node c = part->document_element().first_child(); c; c = c.next_sibling()) {
    if (!Is(c, "PageRes")) continue;
    std::optional<std::string> path = ofd::ResolveFromPart(partPath, c.child_value());
    if (!path) continue;
    std::optional<std::string> actual = doc.package().Find(*path);
    const pugi::xml_document* xml = actual ? doc.package().Xml(*actual) : nullptr;
    if (!xml) continue;
    const char* baseLoc = AttrByLocalName(xml->document_element(), "BaseLoc").value();
    // File names in the resource part are relative to its BaseLoc, itself relative to that part.
    // Without a BaseLoc, or with one that cannot be resolved, the part's own folder is taken.
    std::optional<std::string> base = *baseLoc ? ofd::ResolveFromPart(*actual, baseLoc) : ofd::FolderOf(*actual);
    IndexPart(xml, base ? *base : ofd::FolderOf(*actual));
  }
}

// Null means that the ID was not indexed. The pointer leads into the index and is not the caller's
// to free.
const ResEntry* Renderer::State::Find(std::uint64_t id) const {
  auto it = res.find(id);
  return it == res.end() ? nullptr : &it->second;
}

std::optional<std::string> Renderer::State::ReadFile(ofd::Document& doc, const ResEntry& r, const char* childName) {
  // The name comes from the child element childName, such as FontFile or MediaFile. It is tried in
  // the resource's base folder first; nullopt covers a missing name, a path that does not resolve
  // and a file that is not found.
  const char* ref = ChildText(r.node, childName);
  if (!*ref) return std::nullopt;
  std::optional<std::string> path = ofd::ResolveInFolder(r.baseFolder, ref);
  if (!path) return std::nullopt;
  std::optional<std::string> actual = doc.package().Find(*path);
  // Some generators write the file name relative to the package root.
  if (!actual) {
    if (std::optional<std::string> root = ofd::NormalizePath(ref)) actual = doc.package().Find(*root);
  }
  if (!actual) return std::nullopt;
  ofd::Error e;
  return doc.package().Read(*actual, e);
}

// ---- Page painter ----------------------------------------------------------------------------

class Painter {
 public:
  Painter(ofd::Document& doc, Renderer::State& st, const RenderLimits& lim, cairo_t* cr, Warnings& w)
      : doc_(doc), st_(st), lim_(lim), cr_(cr), w_(w) {}

  // chain holds the IDs of the templates now being drawn, outermost first, and is empty for the
  // page itself.
  void DrawPart(const pugi::xml_document* part, const std::string& partPath, std::vector<std::uint64_t>& chain);
  void DrawAnnotations(std::uint64_t pageId);
  void DrawSeals(std::size_t pageIndex);

 private:
  void Templates(const pugi::xml_document* part, const char* zorder, std::vector<std::uint64_t>& chain);
  void Layers(const pugi::xml_document* part, const char* type);
  void Container(pugi::xml_node container, const Style& style, std::size_t depth);
  void Object(pugi::xml_node obj, const Style& style, std::size_t depth);
  bool Place(pugi::xml_node obj, double& w, double& h);
  void ApplyClips(pugi::xml_node obj, bool afterCtm);
  bool AppendPath(const char* data);
  void Path(pugi::xml_node obj, const Style& style, double alpha);
  void Text(pugi::xml_node obj, const Style& style, double alpha);
  void Image(pugi::xml_node obj, double alpha);
  void Composite(pugi::xml_node obj, const Style& style, std::size_t depth);
  Style WithDrawParam(const Style& base, std::uint64_t id, std::size_t depth = 0);
  Style WithAttributes(const Style& base, pugi::xml_node obj);
  Color ReadColor(pugi::xml_node c);
  void TakeColor(pugi::xml_node c, Color& into);
  cairo_surface_t* ImageOf(std::uint64_t id, bool mask);
  std::shared_ptr<Face> FaceOf(std::uint64_t fontId, bool bold, bool italic);
  void PaintSurface(cairo_surface_t* image, cairo_surface_t* mask, double alpha);

  ofd::Document& doc_;
  // Shared by the painters of one renderer, so resources, faces and pictures found for one page
  // are at hand for the next.
  Renderer::State& st_;
  const RenderLimits& lim_;
  cairo_t* cr_;
  Warnings& w_;
  // A Painter is made for one DrawPage call, so these count one page together with its templates,
  // composites and annotations. A seal face is drawn by a renderer of its own and counts
  // separately.
  std::size_t objects_ = 0, glyphs_ = 0;
  // Set once the limit has been reported, so that the message is not built again for the objects
  // that follow.
  bool objectsCut_ = false;
};

// Whitespace-separated numbers, at most maxCount of them; nullopt when one is not a finite
// number within maxMagnitude.
std::optional<std::vector<double>> ParseNumberList(std::string_view s, std::size_t maxCount, double maxMagnitude) {
  // A blank string gives an empty list, not nullopt, so callers that need a number test for both.
  // Text after the first maxCount numbers is not looked at.
  std::vector<double> out;
  std::size_t i = 0;
  while (i < s.size() && out.size() < maxCount) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    std::size_t j = i;
    while (j < s.size() && !(s[j] == ' ' || s[j] == '\t' || s[j] == '\n' || s[j] == '\r')) ++j;
    if (j == i) break;
    std::optional<double> v = ofd::ParseNumber(s.substr(i, j - i), maxMagnitude);
    if (!v) return std::nullopt;
    out.push_back(*v);
    i = j;
  }
  return out;
}

// An empty string, which is what an absent attribute gives, is refused before parsing. Callers
// therefore treat "not there" and "not readable" alike, and must not use out after a false.
bool ReadNumbers(const char* s, double* out, std::size_t n) {
  return *s && ofd::ParseFixed(s, out, n, ofd::DefaultLimits().maxCoordinate);
}

// Takes the number of components and their full scale from the colour space, reads Value against
// them and turns gray or CMYK into RGB. With no Value it returns either the first colour of a
// shading or a colour whose set is false, which callers have to test where a default applies.
Color Painter::ReadColor(pugi::xml_node c) {
  Color out;
  if (!c) return out;
  double comps[4] = {0, 0, 0, 0};
  std::size_t n = 3;
  double maxValue = 255;
  if (std::uint64_t csId = AttrByLocalName(c, "ColorSpace").as_ullong()) {
    if (const ResEntry* cs = st_.Find(csId)) {
      const char* type = AttrByLocalName(cs->node, "Type").value();
      if (!std::strcmp(type, "GRAY"))
        n = 1;
      else if (!std::strcmp(type, "CMYK"))
        n = 4;
      int bits = AttrByLocalName(cs->node, "BitsPerComponent").as_int(8);
      // Full scale follows the bit depth: 8 bits give 255, 1 bit gives 1. A depth outside 1 to 16
      // leaves 255 in force.
      if (bits >= 1 && bits <= 16) maxValue = std::pow(2.0, bits) - 1;
    }
  }
  const char* value = AttrByLocalName(c, "Value").value();
  if (*value) {
    std::optional<std::vector<double>> v = ParseNumberList(value, 4, 1e6);
    if (!v || v->empty()) {
      w_.Add("colour \"" + std::string(value) + "\" cannot be read: black used");
    } else {
      // A value list that does not match its colour space is read by its length.
      if (v->size() != n) n = v->size() == 1 ? 1 : v->size() >= 4 ? 4 : 3;
      // By now one number is read as gray, four as CMYK and two or three as RGB, where an absent
      // third component stays 0. The clamp holds values beyond full scale at 1.
      for (std::size_t i = 0; i < n && i < v->size(); ++i) comps[i] = std::clamp((*v)[i] / maxValue, 0.0, 1.0);
    }
  } else {
    // Shadings and patterns are not drawn as such: an axial or radial shading is filled with
    // the colour of its first segment, anything else is left out.
    pugi::xml_node shading = ChildByLocalName(c, "AxialShd");
    if (!shading) shading = ChildByLocalName(c, "RadialShd");
    pugi::xml_node first = ChildByLocalName(ChildByLocalName(shading, "Segment"), "Color");
    if (first && *AttrByLocalName(first, "Value").value()) {
      w_.Add("shadings are filled with their first colour");
      // first was just seen to have a Value, so this call does not come back to the shading branch
      // and the recursion is one level deep.
      return ReadColor(first);
    }
    if (c.first_child()) w_.Add("a colour of a kind that is not drawn (pattern or shading) is left out");
    return out;  // not set: transparent for paths, black for text
  }
  if (n == 1)
    out.r = out.g = out.b = comps[0];
  else if (n == 4) {
    // An ink and black each take away light: c = 1 gives r = 0 whatever k is, and c = 0 with k =
    // 0.5 gives r = 0.5.
    out.r = (1 - comps[0]) * (1 - comps[3]);
    out.g = (1 - comps[1]) * (1 - comps[3]);
    out.b = (1 - comps[2]) * (1 - comps[3]);
  } else {
    out.r = comps[0], out.g = comps[1], out.b = comps[2];
  }
  // Alpha is on a scale of 0 to 255 whatever the colour space's bit depth; without the attribute
  // the colour is opaque.
  out.a = std::clamp(AttrByLocalName(c, "Alpha").as_double(255) / 255.0, 0.0, 1.0);
  out.set = true;
  return out;
}

// A colour element with neither a value nor a shading or pattern in it gives no colour: the one
// inherited from the draw parameters stays (issuers write an empty StrokeColor on the table
// lines of a layer whose draw parameter holds the lines' colour).
void Painter::TakeColor(pugi::xml_node c, Color& into) {
  if (!c || (!*AttrByLocalName(c, "Value").value() && !c.first_child())) return;
  // The colour read may have set false, for a pattern that is not drawn. It still replaces the
  // inherited one, so that Path leaves the area unfilled instead of filling it with a colour meant
  // for something else.
  into = ReadColor(c);
}

// Overrides in s just what n states, which is how inheritance works here. An absent attribute
// keeps the inherited value, and so does a line width, miter limit or dash offset out of range.
// Join and Cap differ: an unknown word sets the default form.
void ReadStrokeAttributes(pugi::xml_node n, Style& s) {
  if (pugi::xml_attribute a = AttrByLocalName(n, "LineWidth")) {
    double v = a.as_double(-1);
    if (std::isfinite(v) && v >= 0 && v < 1e4) s.lineWidth = v;
  }
  if (pugi::xml_attribute a = AttrByLocalName(n, "Join")) {
    if (!std::strcmp(a.value(), "Round"))
      s.join = CAIRO_LINE_JOIN_ROUND;
    else if (!std::strcmp(a.value(), "Bevel"))
      s.join = CAIRO_LINE_JOIN_BEVEL;
    else
      s.join = CAIRO_LINE_JOIN_MITER;
  }
  if (pugi::xml_attribute a = AttrByLocalName(n, "Cap")) {
    if (!std::strcmp(a.value(), "Round"))
      s.cap = CAIRO_LINE_CAP_ROUND;
    else if (!std::strcmp(a.value(), "Square"))
      s.cap = CAIRO_LINE_CAP_SQUARE;
    else
      s.cap = CAIRO_LINE_CAP_BUTT;
  }
  if (pugi::xml_attribute a = AttrByLocalName(n, "MiterLimit")) {
    double v = a.as_double(-1);
    if (std::isfinite(v) && v >= 1 && v < 1e4) s.miterLimit = v;
  }
  if (pugi::xml_attribute a = AttrByLocalName(n, "DashPattern")) {
    std::optional<std::vector<double>> v = ParseNumberList(a.value(), 64, 1e4);
    s.dash.clear();
    if (v) {
      // Cairo puts the context into an error state for a dash with a negative length or with
      // lengths that are all zero, and that would end the drawing of the page. Such a pattern
      // becomes a solid line.
      double sum = 0;
      bool ok = true;
      for (double d : *v) ok = ok && d >= 0, sum += d;
      if (ok && sum > 0) s.dash = *v;
    }
  }
  if (pugi::xml_attribute a = AttrByLocalName(n, "DashOffset")) {
    double v = a.as_double(0);
    if (std::isfinite(v) && std::fabs(v) < 1e6) s.dashOffset = v;
  }
}

// Follows Relative to the far end first and applies the attributes on the way back, so the
// parameter named by id has the last word. An ID of 0 means that none was given. parent != id
// stops a parameter that names itself, and the depth test stops longer loops, such as two
// parameters naming each other.
Style Painter::WithDrawParam(const Style& base, std::uint64_t id, std::size_t depth) {
  if (!id) return base;
  const ResEntry* r = st_.Find(id);
  if (!r || !Is(r->node, "DrawParam")) {
    w_.Add("draw parameter " + std::to_string(id) + " is missing");
    return base;
  }
  Style s = base;
  // Relative names the parameter this one refines.
  if (std::uint64_t parent = AttrByLocalName(r->node, "Relative").as_ullong(); parent && parent != id && depth < 8)
    s = WithDrawParam(s, parent, depth + 1);
  ReadStrokeAttributes(r->node, s);
  TakeColor(ChildByLocalName(r->node, "FillColor"), s.fill);
  TakeColor(ChildByLocalName(r->node, "StrokeColor"), s.stroke);
  return s;
}

// The order sets the precedence: the inherited style, over it the object's DrawParam, over that
// the object's own attributes and colours.
Style Painter::WithAttributes(const Style& base, pugi::xml_node obj) {
  Style s = WithDrawParam(base, AttrByLocalName(obj, "DrawParam").as_ullong());
  ReadStrokeAttributes(obj, s);
  TakeColor(ChildByLocalName(obj, "FillColor"), s.fill);
  TakeColor(ChildByLocalName(obj, "StrokeColor"), s.stroke);
  return s;
}

// ---- Walk --------------------------------------------------------------------------------

void Painter::DrawPart(const pugi::xml_document* part, const std::string& partPath, std::vector<std::uint64_t>& chain) {
  // Objects look up fonts and images by ID while they are drawn, so the part's resources have to
  // be in the index before the first layer.
  st_.IndexPageRes(doc_, part, partPath);
  // Background, Body, Foreground: template pages of each order, then the part's own layers
  // of that type.
  for (const char* order : {"Background", "Body", "Foreground"}) {
    // Templates calls DrawPart again for each template it finds. A template is thus drawn whole,
    // with all three orders of its own, inside the one order that its ZOrder names.
    Templates(part, order, chain);
    Layers(part, order);
  }
}

void Painter::Templates(const pugi::xml_document* part, const char* zorder, std::vector<std::uint64_t>& chain) {
  if (!part) return;
  for (pugi::xml_node t = part->document_element().first_child(); t; t = t.next_sibling()) {
    if (!Is(t, "Template")) continue;
    const char* z = AttrByLocalName(t, "ZOrder").value();
    if (!*z) z = "Background";
    if (std::strcmp(z, zorder) != 0) continue;
    const std::uint64_t id = AttrByLocalName(t, "TemplateID").as_ullong();
    // A template that is already being drawn is passed over; otherwise two templates that name
    // each other would recurse until the depth limit.
    if (std::find(chain.begin(), chain.end(), id) != chain.end()) continue;
    if (chain.size() >= kMaxTemplateDepth) {
      w_.Add("template pages nested too deep: template " + std::to_string(id) + " skipped");
      continue;
    }
    const pugi::xml_document* tpl = doc_.TemplateXml(id);
    if (!tpl) {
      w_.Add("template page " + std::to_string(id) + " cannot be read");
      continue;
    }
    // Stays empty when no entry has this ID. IndexPageRes then does nothing, and the template is
    // still drawn with the resources already known.
    std::string path;
    for (const ofd::TemplatePageEntry& e : doc_.TemplatePages())
      if (e.ID == id) path = e.path;
    chain.push_back(id);
    DrawPart(tpl, path, chain);
    chain.pop_back();
  }
}

void Painter::Layers(const pugi::xml_document* part, const char* type) {
  if (!part) return;
  pugi::xml_node content = ChildByLocalName(part->document_element(), "Content");
  for (pugi::xml_node l = content.first_child(); l; l = l.next_sibling()) {
    if (!Is(l, "Layer")) continue;
    const char* t = AttrByLocalName(l, "Type").value();
    if (!*t) t = "Body";
    if (std::strcmp(t, type) != 0) continue;
    // Starts from the default style, so nothing carries over from one layer to the next.
    Style s = WithDrawParam(Style(), AttrByLocalName(l, "DrawParam").as_ullong());
    Container(l, s, 0);
  }
}

// Draws the children in document order, so later ones lie on top. A PageBlock is pure grouping: it
// hands the style on unchanged and adds one level to depth. Layers, composite units and annotation
// appearances all come through here, which makes this the place where nesting is bounded.
void Painter::Container(pugi::xml_node container, const Style& style, std::size_t depth) {
  if (depth > lim_.maxDepth) {
    w_.Add("blocks nested deeper than " + std::to_string(lim_.maxDepth) + " levels skipped");
    return;
  }
  for (pugi::xml_node c = container.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (Is(c, "PageBlock")) {
      Container(c, style, depth + 1);
      continue;
    }
    Object(c, style, depth);
  }
}

// Moves to the object's Boundary and clips to it; false when the object cannot be placed.
bool Painter::Place(pugi::xml_node obj, double& w, double& h) {
  double b[4];
  if (!ReadNumbers(AttrByLocalName(obj, "Boundary").value(), b, 4)) return false;
  double x = b[0], y = b[1];
  w = b[2], h = b[3];
  // The corner moves so that the same area is covered: x = 50 with w = -20 becomes x = 30 with w =
  // 20.
  if (w < 0) x += w, w = -w;  // real files write negative sizes
  if (h < 0) y += h, h = -h;
  // Moves the origin to the corner of the Boundary, so the object's CTM and coordinates count from
  // there. The matrix and the clip stay changed on return; Object brackets the call with
  // cairo_save and cairo_restore.
  cairo_translate(cr_, x, y);
  cairo_rectangle(cr_, 0, 0, w, h);
  cairo_clip(cr_);
  return true;
}

// Object calls this before and after it applies the CTM, and the flag lets one of the two calls
// act. The areas within a Clip are gathered into one path and so add up, while cairo_clip narrows
// the present region, so several Clips leave only what they have in common.
void Painter::ApplyClips(pugi::xml_node obj, bool afterCtm) {
  pugi::xml_node clips = ChildByLocalName(obj, "Clips");
  if (!clips) return;
  // TransFlag true: the clip paths are in the object's space after its CTM.
  const bool trans = !std::strcmp(AttrByLocalName(clips, "TransFlag").value(), "true");
  if (trans != afterCtm) return;
  for (pugi::xml_node clip = clips.first_child(); clip; clip = clip.next_sibling()) {
    if (!Is(clip, "Clip")) continue;
    cairo_new_path(cr_);
    bool any = false;
    cairo_fill_rule_t rule = CAIRO_FILL_RULE_WINDING;
    for (pugi::xml_node area = clip.first_child(); area; area = area.next_sibling()) {
      if (!Is(area, "Area")) continue;
      cairo_matrix_t saved;
      cairo_get_matrix(cr_, &saved);
      double m[6];
      if (ReadNumbers(AttrByLocalName(area, "CTM").value(), m, 6)) {
        cairo_matrix_t t = {m[0], m[1], m[2], m[3], m[4], m[5]};
        // cairo_matrix_invert overwrites its argument, so a copy is tested and u is applied. A
        // singular matrix given to cairo_transform would put the context into an error state and
        // stop all later drawing.
        if (cairo_matrix_invert(&t) == CAIRO_STATUS_SUCCESS) {
          cairo_matrix_t u = {m[0], m[1], m[2], m[3], m[4], m[5]};
          cairo_transform(cr_, &u);
        }
      }
      for (pugi::xml_node p = area.first_child(); p; p = p.next_sibling()) {
        if (!Is(p, "Path")) {
          if (p.type() == pugi::node_element)
            w_.Add(std::string("clip areas of kind ") + LocalName(p.name()) + " are not applied");
          continue;
        }
        cairo_save(cr_);
        double b[4];
        if (ReadNumbers(AttrByLocalName(p, "Boundary").value(), b, 4)) cairo_translate(cr_, b[0], b[1]);
        double pm[6];
        if (ReadNumbers(AttrByLocalName(p, "CTM").value(), pm, 6)) {
          cairo_matrix_t u = {pm[0], pm[1], pm[2], pm[3], pm[4], pm[5]};
          cairo_matrix_t inv = u;
          if (cairo_matrix_invert(&inv) == CAIRO_STATUS_SUCCESS) cairo_transform(cr_, &u);
        }
        // The rule belongs to the Clip as a whole: one path marked Even-Odd switches it for the
        // paths gathered with it.
        if (!std::strcmp(AttrByLocalName(p, "Rule").value(), "Even-Odd")) rule = CAIRO_FILL_RULE_EVEN_ODD;
        // cairo_save/restore keeps the path: only the matrix goes back.
        any = AppendPath(ChildText(p, "AbbreviatedData")) || any;
        cairo_restore(cr_);
      }
      cairo_set_matrix(cr_, &saved);
    }
    // A Clip without a usable path restricts nothing. Its stray moves are cleared so that they do
    // not become part of the next path.
    if (any) {
      cairo_set_fill_rule(cr_, rule);
      cairo_clip(cr_);
    } else {
      cairo_new_path(cr_);
    }
  }
}

// The blend modes of the format, which are PDF's; an unknown name draws normally.
cairo_operator_t BlendOperator(const char* name) {
  static const std::pair<const char*, cairo_operator_t> modes[] = {
      {"Multiply", CAIRO_OPERATOR_MULTIPLY},         {"Screen", CAIRO_OPERATOR_SCREEN},
      {"Overlay", CAIRO_OPERATOR_OVERLAY},           {"Darken", CAIRO_OPERATOR_DARKEN},
      {"Lighten", CAIRO_OPERATOR_LIGHTEN},           {"ColorDodge", CAIRO_OPERATOR_COLOR_DODGE},
      {"ColorBurn", CAIRO_OPERATOR_COLOR_BURN},      {"HardLight", CAIRO_OPERATOR_HARD_LIGHT},
      {"SoftLight", CAIRO_OPERATOR_SOFT_LIGHT},      {"Difference", CAIRO_OPERATOR_DIFFERENCE},
      {"Exclusion", CAIRO_OPERATOR_EXCLUSION},       {"Hue", CAIRO_OPERATOR_HSL_HUE},
      {"Saturation", CAIRO_OPERATOR_HSL_SATURATION}, {"Color", CAIRO_OPERATOR_HSL_COLOR},
      {"Luminosity", CAIRO_OPERATOR_HSL_LUMINOSITY},
  };
  for (const auto& [n, op] : modes)
    if (!std::strcmp(n, name)) return op;
  return CAIRO_OPERATOR_OVER;
}

// Sets up the space for one object and hands over to the method for its kind. A point of the
// object goes through the CTM first and is then moved to the corner of the Boundary, while the
// clip to the Boundary is set before the CTM and so is not turned or scaled by it. Each exit after
// cairo_save has to restore, or the next object would start from this one's matrix and clip.
void Painter::Object(pugi::xml_node obj, const Style& inherited, std::size_t depth) {
  const char* kind = LocalName(obj.name());
  const bool path = !std::strcmp(kind, "PathObject"), text = !std::strcmp(kind, "TextObject"),
             image = !std::strcmp(kind, "ImageObject"), composite = !std::strcmp(kind, "CompositeObject");
  if (!path && !text && !image && !composite) return;
  // Stands before the visibility test, so hidden objects count as well, as do composites and the
  // objects inside them.
  if (++objects_ > lim_.maxObjects) {
    if (!objectsCut_) w_.Add("more than " + std::to_string(lim_.maxObjects) + " objects on the page: the rest skipped");
    objectsCut_ = true;
    return;
  }
  if (!std::strcmp(AttrByLocalName(obj, "Visible").value(), "false")) return;
  cairo_save(cr_);
  double w = 0, h = 0;
  if (!Place(obj, w, h)) {
    w_.Add(std::string(kind) + " " + IdOf(obj) + " has no usable Boundary: skipped");
    cairo_restore(cr_);
    return;
  }
  ApplyClips(obj, false);
  double m[6];
  if (pugi::xml_attribute ctm = AttrByLocalName(obj, "CTM")) {
    cairo_matrix_t t;
    // The inversion serves as the test for a usable matrix and overwrites t, which is why t is set
    // up a second time below.
    if (!ReadNumbers(ctm.value(), m, 6) ||
        (cairo_matrix_init(&t, m[0], m[1], m[2], m[3], m[4], m[5]), cairo_matrix_invert(&t) != CAIRO_STATUS_SUCCESS)) {
      w_.Add(std::string(kind) + " " + IdOf(obj) + " has an unusable CTM: skipped");
      cairo_restore(cr_);
      return;
    }
    cairo_matrix_init(&t, m[0], m[1], m[2], m[3], m[4], m[5]);
    cairo_transform(cr_, &t);
  }
  ApplyClips(obj, true);
  if (pugi::xml_attribute blend = AttrByLocalName(obj, "BlendMode"))
    cairo_set_operator(cr_, BlendOperator(blend.value()));
  // Absent means opaque. SetColor multiplies this with the colour's own alpha, so 128 in both
  // places leaves about a quarter of the strength.
  const double alpha = std::clamp(AttrByLocalName(obj, "Alpha").as_double(255) / 255.0, 0.0, 1.0);
  if (path)
    Path(obj, WithAttributes(inherited, obj), alpha);
  else if (text)
    Text(obj, WithAttributes(inherited, obj), alpha);
  else if (image)
    Image(obj, alpha);
  else
    Composite(obj, WithAttributes(inherited, obj), depth);
  cairo_restore(cr_);
}

// ---- Paths ---------------------------------------------------------------------------------

// An elliptical arc from the current point (x0, y0) to (x, y), as SVG defines it.
void ArcTo(cairo_t* cr, double x0, double y0, double rx, double ry, double angle, bool large, bool sweep, double x,
           double y) {
  // Without a radius the arc is a straight line, and an arc that ends where it starts has no
  // defined centre.
  if (rx == 0 || ry == 0 || (x0 == x && y0 == y)) {
    cairo_line_to(cr, x, y);
    return;
  }
  rx = std::fabs(rx), ry = std::fabs(ry);
  const double phi = angle * M_PI / 180, c = std::cos(phi), s = std::sin(phi);
  const double dx2 = (x0 - x) / 2, dy2 = (y0 - y) / 2;
  // Half the chord from the end to the start, turned into the ellipse's own axes so that the
  // equations below need no rotation.
  const double x1 = c * dx2 + s * dy2, y1 = -s * dx2 + c * dy2;
  // Above 1 the radii are too small to reach both ends, and both grow by the square root: ends 10
  // apart with a radius of 2.5 give 25 / 6.25 = 4, so the radius doubles to 5.
  const double lambda = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
  if (lambda > 1) rx *= std::sqrt(lambda), ry *= std::sqrt(lambda);
  const double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
  const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
  // When the radii have just been enlarged num is 0 up to rounding and may fall slightly below it;
  // the max keeps the root real.
  double coef = den > 0 ? std::sqrt(std::max(0.0, num / den)) : 0;
  // Two ellipses of this size pass through both ends. The sign picks the centre that fits the pair
  // of flags.
  if (large == sweep) coef = -coef;
  const double cxp = coef * rx * y1 / ry, cyp = -coef * ry * x1 / rx;
  const double cx = c * cxp - s * cyp + (x0 + x) / 2, cy = s * cxp + c * cyp + (y0 + y) / 2;
  auto angleOf = [](double ux, double uy) { return std::atan2(uy, ux); };
  const double t1 = angleOf((x1 - cxp) / rx, (y1 - cyp) / ry);
  double dt = angleOf((-x1 - cxp) / rx, (-y1 - cyp) / ry) - t1;
  // The difference of two atan2 results may point the wrong way round, so a full turn brings it to
  // the side that sweep asks for: from 170 to -170 degrees it is -340, and a positive sweep makes
  // that 20.
  if (sweep && dt < 0) dt += 2 * M_PI;
  if (!sweep && dt > 0) dt -= 2 * M_PI;
  cairo_matrix_t saved;
  cairo_get_matrix(cr, &saved);
  // The arc is part of a unit circle in a space moved, turned and stretched to the ellipse. The
  // matrix is put back before returning so that later points and the line width are not distorted;
  // the path already added keeps its shape.
  cairo_translate(cr, cx, cy);
  cairo_rotate(cr, phi);
  cairo_scale(cr, rx, ry);
  if (dt > 0)
    cairo_arc(cr, 0, 0, 1, t1, t1 + dt);
  else
    cairo_arc_negative(cr, 0, 0, 1, t1, t1 + dt);
  cairo_set_matrix(cr, &saved);
}

// Appends the AbbreviatedData path to cairo's current path; false when nothing usable came.
bool Painter::AppendPath(const char* data) {
  const double maxc = ofd::DefaultLimits().maxCoordinate;
  std::vector<std::string_view> tokens;
  {
    std::string_view s(data);
    std::size_t i = 0;
    while (i < s.size()) {
      while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t' || s[i] == ',')) ++i;
      std::size_t j = i;
      while (j < s.size() && !(s[j] == ' ' || s[j] == '\n' || s[j] == '\r' || s[j] == '\t' || s[j] == ',')) ++j;
      if (j > i) tokens.push_back(s.substr(i, j - i));
      i = j;
      // Stops collecting, so that the token list stays bounded however long the data is.
      if (tokens.size() > lim_.maxPathOperators * 7) break;
    }
  }
  // cx, cy is the current point and sx, sy the start of the subpath, to which C returns. open says
  // that a subpath has been started. any turns true with the first line or curve, so data made of
  // moves alone is reported as unusable.
  double cx = 0, cy = 0, sx = 0, sy = 0;
  bool open = false, any = false;
  std::size_t ops = 0;
  std::size_t i = 0;
  // Reads n numbers from token i on and moves i past them if all are good. On a failure i stays
  // where it is and the caller ends the path.
  auto nums = [&](double* out, std::size_t n) {
    if (i + n > tokens.size()) return false;
    for (std::size_t k = 0; k < n; ++k) {
      std::optional<double> v = ofd::ParseNumber(tokens[i + k], maxc);
      if (!v) return false;
      out[k] = *v;
    }
    i += n;
    return true;
  };
  while (i < tokens.size()) {
    if (++ops > lim_.maxPathOperators) {
      w_.Add("a path has more than " + std::to_string(lim_.maxPathOperators) + " operators: the rest skipped");
      break;
    }
    std::string_view op = tokens[i++];
    double v[7];
    bool ok = true;
    if (op == "M" || op == "S") {
      if ((ok = nums(v, 2))) cairo_move_to(cr_, v[0], v[1]), cx = sx = v[0], cy = sy = v[1], open = true;
    } else if (op == "L") {
      if ((ok = nums(v, 2))) {
        // Cairo treats a line without a current point as a move, so the segment from 0 0 would be
        // lost if the data did not begin with M.
        if (!open) cairo_move_to(cr_, cx, cy), open = true;
        cairo_line_to(cr_, v[0], v[1]), cx = v[0], cy = v[1], any = true;
      }
    } else if (op == "Q") {
      if ((ok = nums(v, 4))) {
        if (!open) cairo_move_to(cr_, cx, cy), open = true;
        // Cairo has cubic curves only. The same curve results when each control point lies two
        // thirds of the way from an end to the quadratic's control point: from 0 to 6 with control
        // 3 they are 2 and 4.
        cairo_curve_to(cr_, cx + 2.0 / 3 * (v[0] - cx), cy + 2.0 / 3 * (v[1] - cy), v[2] + 2.0 / 3 * (v[0] - v[2]),
                       v[3] + 2.0 / 3 * (v[1] - v[3]), v[2], v[3]);
        cx = v[2], cy = v[3], any = true;
      }
    } else if (op == "B") {
      if ((ok = nums(v, 6))) {
        if (!open) cairo_move_to(cr_, cx, cy), open = true;
        cairo_curve_to(cr_, v[0], v[1], v[2], v[3], v[4], v[5]);
        cx = v[4], cy = v[5], any = true;
      }
    } else if (op == "A") {
      if ((ok = nums(v, 7))) {
        if (!open) cairo_move_to(cr_, cx, cy), open = true;
        ArcTo(cr_, cx, cy, v[0], v[1], v[2], v[3] != 0, v[4] != 0, v[5], v[6]);
        cx = v[5], cy = v[6], any = true;
      }
    } else if (op == "C") {
      if (open) cairo_close_path(cr_);
      // Closing takes the current point back to the start of the subpath, and the next Q or A
      // computes from it.
      cx = sx, cy = sy;
    } else {
      ok = false;
    }
    // What was added before the bad operator stays in the path and is drawn.
    if (!ok) {
      w_.Add("path data \"" + std::string(op).substr(0, 16) + "\" cannot be read: the path ends there");
      break;
    }
  }
  return any;
}

void SetColor(cairo_t* cr, const Color& c, double alpha) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a * alpha); }

void ApplyStroke(cairo_t* cr, const Style& s) {
  double lw = s.lineWidth;
  // Cairo takes the width in user space, so one device unit is converted back: at 8 pixels per
  // millimetre it becomes 0.125. The result depends on the matrix in force, so this is called once
  // the object's space is set up.
  if (lw <= 0) {  // thinnest line the device shows
    double dx = 1, dy = 0;
    cairo_device_to_user_distance(cr, &dx, &dy);
    lw = std::hypot(dx, dy);
  }
  cairo_set_line_width(cr, lw);
  cairo_set_line_join(cr, s.join);
  cairo_set_line_cap(cr, s.cap);
  cairo_set_miter_limit(cr, s.miterLimit);
  cairo_set_dash(cr, s.dash.empty() ? nullptr : s.dash.data(), static_cast<int>(s.dash.size()), s.dashOffset);
}

void Painter::Path(pugi::xml_node obj, const Style& s, double alpha) {
  cairo_new_path(cr_);
  if (!AppendPath(ChildText(obj, "AbbreviatedData"))) {
    cairo_new_path(cr_);
    return;
  }
  // The two defaults differ: a path is filled only if Fill says "true", but stroked unless Stroke
  // says "false".
  const bool fill = !std::strcmp(AttrByLocalName(obj, "Fill").value(), "true");
  const bool stroke = std::strcmp(AttrByLocalName(obj, "Stroke").value(), "false") != 0;
  // A path's fill colour is transparent unless given (its own or its draw parameter's); a
  // text's is black.
  if (fill && s.fill.set) {
    cairo_set_fill_rule(cr_, !std::strcmp(AttrByLocalName(obj, "Rule").value(), "Even-Odd") ? CAIRO_FILL_RULE_EVEN_ODD
                                                                                            : CAIRO_FILL_RULE_WINDING);
    SetColor(cr_, s.fill, alpha);
    // The preserving calls keep the path for the stroke, which goes on top of the fill. The path
    // is cleared at the end because cairo_restore would not do it.
    cairo_fill_preserve(cr_);
  }
  if (stroke) {
    ApplyStroke(cr_, s);
    SetColor(cr_, s.stroke, alpha);
    cairo_stroke_preserve(cr_);
  }
  cairo_new_path(cr_);
}

// ---- Text ----------------------------------------------------------------------------------

std::shared_ptr<Face> Painter::FaceOf(std::uint64_t fontId, bool bold, bool italic) {
  // bold and italic are here as the text object asks for them. The font resource may add its own
  // flags below, but those are fixed by fontId and need no place in the key. Font 7 in bold italic
  // gives "7bi".
  const std::string key = std::to_string(fontId) + (bold ? "b" : "") + (italic ? "i" : "");
  auto found = st_.faces.find(key);
  if (found != st_.faces.end()) return found->second;
  std::shared_ptr<Face> face;
  const ResEntry* r = st_.Find(fontId);
  std::string name, family;
  if (r && Is(r->node, "Font")) {
    name = AttrByLocalName(r->node, "FontName").value();
    family = AttrByLocalName(r->node, "FamilyName").value();
    bold = bold || !std::strcmp(AttrByLocalName(r->node, "Bold").value(), "true");
    italic = italic || !std::strcmp(AttrByLocalName(r->node, "Italic").value(), "true");
    // A font file in the package comes first. If it cannot be read, the installed font nearest to
    // the resource's names and flags is asked for below, with a warning because the look may
    // change.
    if (*ChildText(r->node, "FontFile")) {
      std::optional<std::string> bytes = st_.ReadFile(doc_, *r, "FontFile");
      if (bytes)
        face = st_.fonts.FromBytes(r->baseFolder + "/" + ChildText(r->node, "FontFile"),
                                   std::make_shared<const std::string>(std::move(*bytes)));
      if (!face)
        w_.Add("font file of font " + std::to_string(fontId) + " (" + name +
               ") cannot be read: an installed font used");
    }
  } else {
    w_.Add("font " + std::to_string(fontId) + " is missing: an installed font used");
  }
  if (!face) face = st_.fonts.Installed(name, family, bold, italic);
  if (!face) w_.Add("no installed font for \"" + name + "\"");
  // Null is stored as well, so a font that cannot be found is searched for and reported once per
  // key.
  st_.faces[key] = face;
  return face;
}

namespace {

// Glyphs of one face waiting to be shown together.
struct GlyphBatch {
  // Borrowed from the shared pointers in Text, which outlive the batch.
  Face* face = nullptr;
  double squeeze = 1;  // horizontal scale of the glyphs (see Text)
  std::vector<cairo_glyph_t> glyphs;
  // One entry per glyph with the number of bytes of utf8 it stands for. The sums have to match the
  // lengths of utf8 and glyphs, or cairo rejects the call.
  std::vector<cairo_text_cluster_t> clusters;
  std::string utf8;
};

// One CGTransform: count characters from position on take their glyph indexes from glyphs.
// position counts over all TextCodes of the object, not within one of them.
struct CodeMap {
  std::size_t position = 0, count = 0;
  std::vector<unsigned> glyphs;
};

}  // namespace

// Walks the object's TextCodes, finds a face and glyph for each character and gathers them in
// batch. flush draws the batch when the face or the squeeze changes and at the end of a TextCode.
// The pen is moved by DeltaX and DeltaY where they are given and otherwise by the width of the
// glyph.
void Painter::Text(pugi::xml_node obj, const Style& s, double alpha) {
  const double size = AttrByLocalName(obj, "Size").as_double(0);
  if (!std::isfinite(size) || size <= 0 || size > 1e4) {
    w_.Add("text object " + IdOf(obj) + " has no usable Size: skipped");
    return;
  }
  const bool bold = AttrByLocalName(obj, "Weight").as_int(400) >= 700;
  const bool italic = !std::strcmp(AttrByLocalName(obj, "Italic").value(), "true");
  const std::uint64_t fontId = AttrByLocalName(obj, "Font").as_ullong();
  std::shared_ptr<Face> primary = FaceOf(fontId, bold, italic);
  const ResEntry* fontRes = st_.Find(fontId);
  // Glyph indexes in a CGTransform make sense only in the document's own font file. This is
  // therefore false when FaceOf had to put an installed face in its place; the rfind at 0 is a
  // test for a prefix.
  const bool embedded =
      primary && fontRes && *ChildText(fontRes->node, "FontFile") && primary->description.rfind("embedded", 0) == 0;
  // Looked up only when a character is missing from the text's own face: pages whose fonts are
  // all embedded never start fontconfig.
  std::shared_ptr<Face> fallback;
  bool fallbackLooked = false;
  double hscale = AttrByLocalName(obj, "HScale").as_double(1);
  if (!std::isfinite(hscale) || hscale <= 0 || hscale > 100) hscale = 1;
  const bool fill = std::strcmp(AttrByLocalName(obj, "Fill").value(), "false") != 0;
  const bool stroke = !std::strcmp(AttrByLocalName(obj, "Stroke").value(), "true");
  Color fillColor = s.fill.set ? s.fill : Color{0, 0, 0, 1, true};
  Color strokeColor = s.stroke;

  std::vector<CodeMap> maps;
  for (pugi::xml_node c = obj.first_child(); c; c = c.next_sibling()) {
    if (!Is(c, "CGTransform")) continue;
    CodeMap m;
    m.position = AttrByLocalName(c, "CodePosition").as_uint(0);
    m.count = AttrByLocalName(c, "CodeCount").as_uint(1);
    std::optional<std::vector<double>> g = ParseNumberList(ChildText(c, "Glyphs"), 100000, 1e7);
    if (g)
      for (double v : *g) m.glyphs.push_back(v >= 0 ? static_cast<unsigned>(v) : 0);
    maps.push_back(std::move(m));
  }

  cairo_matrix_t fm;
  // HScale changes the width of the letters and of measured advances, but the DeltaX steps are
  // taken as they are.
  cairo_matrix_init_scale(&fm, size * hscale, size);
  GlyphBatch batch;
  std::size_t missing = 0;
  auto flush = [&]() {
    // Also reached with nothing gathered, before the first glyph or after an empty TextCode; the
    // batch then just starts anew.
    if (batch.glyphs.empty() || !batch.face) {
      batch = GlyphBatch();
      return;
    }
    cairo_set_font_face(cr_, batch.face->cairo);
    cairo_matrix_t bm = fm;
    // Scales the glyphs in x alone, so they become narrower and keep their height.
    bm.xx *= batch.squeeze;
    bm.yx *= batch.squeeze;
    cairo_set_font_matrix(cr_, &bm);
    // Filled outlines leave no text in a PDF. cairo_show_text_glyphs below passes the characters
    // along with the glyphs, which keeps the text searchable.
    if (fill && st_.textAsPaths) {
      cairo_new_path(cr_);
      cairo_glyph_path(cr_, batch.glyphs.data(), static_cast<int>(batch.glyphs.size()));
      SetColor(cr_, fillColor, alpha);
      cairo_fill(cr_);
    } else if (fill) {
      SetColor(cr_, fillColor, alpha);
      cairo_show_text_glyphs(cr_, batch.utf8.data(), static_cast<int>(batch.utf8.size()), batch.glyphs.data(),
                             static_cast<int>(batch.glyphs.size()), batch.clusters.data(),
                             static_cast<int>(batch.clusters.size()), static_cast<cairo_text_cluster_flags_t>(0));
    }
    if (stroke) {
      cairo_new_path(cr_);
      cairo_glyph_path(cr_, batch.glyphs.data(), static_cast<int>(batch.glyphs.size()));
      ApplyStroke(cr_, s);
      SetColor(cr_, strokeColor, alpha);
      cairo_stroke(cr_);
    }
    batch = GlyphBatch();
  };

  std::size_t objectIndex = 0;  // character position over the object's TextCodes
  double penX = 0, penY = 0;
  std::vector<double> dxs, dys;
  std::u32string text;
  const double maxc = ofd::DefaultLimits().maxCoordinate;
  for (pugi::xml_node code = obj.first_child(); code; code = code.next_sibling()) {
    if (!Is(code, "TextCode")) continue;
    // The characters as the DeltaX steps count them, as the text reader takes them.
    const std::string_view utf8 = code.child_value();
    // UTF-8 spends at least one byte on a character, so the byte count is room enough. The second
    // resize cuts the string to what is left after the whitespace is normalised.
    text.resize(utf8.size());
    text.resize(ofd::NormalizeLayoutWhitespace(text.data(), unicode::Utf8ToUtf32(utf8, text.data())));
    if (pugi::xml_attribute x = AttrByLocalName(code, "X")) penX = x.as_double(penX);
    if (pugi::xml_attribute y = AttrByLocalName(code, "Y")) penY = y.as_double(penY);
    // The batch was flushed at the end of the previous TextCode, so returning here loses nothing
    // that was gathered; earlier TextCodes stay drawn.
    if (!std::isfinite(penX) || !std::isfinite(penY) || std::fabs(penX) > maxc || std::fabs(penY) > maxc) {
      w_.Add("text object " + IdOf(obj) + " has a position out of range: skipped");
      return;
    }
    const std::size_t n = std::min(text.size(), ofd::DefaultLimits().maxGlyphsPerRun);
    // A step list that cannot be read counts as absent.
    if (!ofd::ParseDeltasInto(AttrByLocalName(code, "DeltaX").value(), n, maxc, dxs)) dxs.clear();
    if (!ofd::ParseDeltasInto(AttrByLocalName(code, "DeltaY").value(), n, maxc, dys)) dys.clear();
    const bool hasDx = *AttrByLocalName(code, "DeltaX").value() && !dxs.empty();
    // A run with DeltaY only is vertical: it does not move in x.
    const bool vertical = !hasDx && !dys.empty();
    for (std::size_t i = 0; i < n; ++i, ++objectIndex) {
      // The glyphs gathered so far are within the limit, so they are drawn before leaving.
      if (++glyphs_ > lim_.maxGlyphs) {
        w_.Add("more than " + std::to_string(lim_.maxGlyphs) + " glyphs on the page: the rest skipped");
        flush();
        return;
      }
      const char32_t ch = text[i];
      // The glyph: the CGTransform's when the embedded font is used, else the character's.
      Face* face = nullptr;
      unsigned gid = 0;
      if (embedded) {
        for (const CodeMap& m : maps) {
          // With position 5 and count 3 this covers characters 5 to 7, and character 6 takes
          // glyphs[1]. Maps whose count differs from the number of glyphs are passed over, as they
          // give no glyph for a single character.
          if (objectIndex >= m.position && objectIndex < m.position + m.count && m.count == m.glyphs.size()) {
            gid = m.glyphs[objectIndex - m.position];
            // An index beyond the face is dropped and face stays null, so the character itself is
            // looked up next.
            if (gid < primary->GlyphCount())
              face = primary.get();
            else
              gid = 0;
            break;
          }
        }
      }
      // Glyph 0 means that the face lacks the character, so the search goes on to the fallback.
      if (!face && primary && (gid = primary->GlyphOf(ch))) face = primary.get();
      if (!face && !fallbackLooked) {
        fallbackLooked = true;
        fallback = st_.fonts.CjkFallback();
      }
      if (!face && fallback && (gid = fallback->GlyphOf(ch))) face = fallback.get();
      double advance = 0;
      if (face) {
        cairo_glyph_t g{gid, penX, penY};
        // An installed face standing in for the document's font may have wider glyphs than
        // the steps the page was laid out with (proportional Latin in a CJK face for SimSun's
        // half-width ones): such a glyph is narrowed to its step, as PDF readers do with
        // substituted fonts, instead of running into the next one.
        double squeeze = 1;
        // The last character has no step after it to be measured against and keeps its width.
        const bool stepKnown = hasDx && i + 1 < n;
        if (stepKnown && !(embedded && face == primary.get())) {
          const double step = i < dxs.size() ? dxs[i] : dxs.back();
          // cairo_glyph_extents measures with the font now set on the context, so face and matrix
          // go first. They are without squeeze, and flush sets its own before drawing.
          cairo_set_font_face(cr_, face->cairo);
          cairo_set_font_matrix(cr_, &fm);
          cairo_text_extents_t ext;
          cairo_glyph_extents(cr_, &g, 1, &ext);
          // A step of 5 for an advance of 8 narrows the glyph to 0.625 of its width; a step of 2
          // would give 0.25 and is held at 0.5. An excess of up to 5% is left as it is.
          if (step > 0 && ext.x_advance > step * 1.05) squeeze = std::max(0.5, step / ext.x_advance);
        }
        // A batch is drawn with one face and one squeeze, so the old one goes out before this
        // glyph is added.
        if (face != batch.face || squeeze != batch.squeeze) flush();
        batch.face = face;
        batch.squeeze = squeeze;
        batch.glyphs.push_back(g);
        const std::size_t before = batch.utf8.size();
        unicode::AppendUtf8(batch.utf8, ch);  // U+FFFD for what is no scalar value
        batch.clusters.push_back({static_cast<int>(batch.utf8.size() - before), 1});
        // The width is needed only when the glyph itself moves the pen, so it is not measured for
        // runs with steps or for vertical ones.
        if (!hasDx && !vertical) {
          cairo_set_font_face(cr_, face->cairo);
          cairo_set_font_matrix(cr_, &fm);
          cairo_text_extents_t ext;
          cairo_glyph_extents(cr_, &g, 1, &ext);
          advance = ext.x_advance;
        }
      } else if (ch != ' ' && ch != 0x3000 && ch != '\t') {
        ++missing;
        // Nothing is drawn, but room is kept so that the following text does not close up: half
        // the size below U+2E80, where the CJK blocks begin, and the full size from there on.
        if (!hasDx) advance = size * (ch < 0x2E80 ? 0.5 : 1.0);
      } else if (!hasDx) {
        // Blanks need no glyph and are not counted as missing. U+3000 is the full-width space.
        advance = size * (ch == 0x3000 ? 1.0 : 0.5);
      }
      if (i + 1 < n) {
        // Steps lie between characters, so the last one does not move the pen. A list that is too
        // short repeats its last value: 5 and 3 over four characters move it by 5, 3 and 3.
        penX += hasDx ? (i < dxs.size() ? dxs[i] : dxs.back()) : vertical ? 0 : advance;
        if (!dys.empty()) penY += i < dys.size() ? dys[i] : dys.back();
      }
    }
    flush();
    // The next TextCode without X / Y goes on from here.
  }
  if (missing)
    w_.Add("no installed font has glyphs for some characters of text object " + IdOf(obj) + ": they are left out");
}

// ---- Images --------------------------------------------------------------------------------

cairo_surface_t* Painter::ImageOf(std::uint64_t id, bool mask) {
  // One ID may serve as picture and as mask with different surfaces, hence two caches. The
  // surfaces belong to the cache and are destroyed with the State, so callers must not release
  // them.
  auto& cache = mask ? st_.masks : st_.images;
  auto found = cache.find(id);
  if (found != cache.end()) return found->second;
  cairo_surface_t* surface = nullptr;
  const ResEntry* r = st_.Find(id);
  if (!r || !Is(r->node, "MultiMedia")) {
    w_.Add("image " + std::to_string(id) + " is missing: skipped");
  } else if (std::optional<std::string> bytes = st_.ReadFile(doc_, *r, "MediaFile")) {
    std::string why;
    surface = DecodeImage(*bytes, lim_.maxImagePixels, &why);
    if (!surface) w_.Add("image " + std::to_string(id) + " cannot be drawn (" + why + "): skipped");
  } else {
    w_.Add("image file of " + std::to_string(id) + " cannot be read: skipped");
  }
  // LuminanceMask makes a new surface, so the decoded picture is released here. If the mask cannot
  // be made, null goes into the cache.
  if (surface && mask) {
    cairo_surface_t* m = LuminanceMask(surface);
    cairo_surface_destroy(surface);
    surface = m;
  }
  // A failure is stored as null too, so a picture used many times is tried and reported once.
  cache[id] = surface;
  return surface;
}

// Paints an image over the unit square of the current space.
void Painter::PaintSurface(cairo_surface_t* image, cairo_surface_t* mask, double alpha) {
  const int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
  cairo_save(cr_);
  // The clip is set while the unit square is still the space in force. Padding repeats the edge
  // pixels without end, which keeps the borders from fading when the picture is scaled, and the
  // clip holds that back to the square.
  cairo_rectangle(cr_, 0, 0, 1, 1);
  cairo_clip(cr_);
  cairo_scale(cr_, 1.0 / w, 1.0 / h);
  cairo_set_source_surface(cr_, image, 0, 0);
  cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
  if (mask) {
    const int mw = cairo_image_surface_get_width(mask), mh = cairo_image_surface_get_height(mask);
    cairo_pattern_t* mp = cairo_pattern_create_for_surface(mask);
    cairo_matrix_t mm;
    // A pattern matrix leads from user space to the pattern, here from image pixels to mask
    // pixels. With an image 100 wide and a mask 50 wide the factor is 0.5, so image column 80
    // reads mask column 40.
    cairo_matrix_init_scale(&mm, static_cast<double>(mw) / w, static_cast<double>(mh) / h);
    cairo_pattern_set_matrix(mp, &mm);
    cairo_pattern_set_extend(mp, CAIRO_EXTEND_PAD);
    // cairo_mask takes no opacity of its own. The masked picture is gathered in a group that
    // becomes the source, and the paint below applies alpha to it.
    cairo_push_group(cr_);
    cairo_mask(cr_, mp);
    cairo_pop_group_to_source(cr_);
    cairo_pattern_destroy(mp);
  }
  cairo_paint_with_alpha(cr_, alpha);
  cairo_restore(cr_);
}

void Painter::Image(pugi::xml_node obj, double alpha) {
  cairo_surface_t* image = ImageOf(AttrByLocalName(obj, "ResourceID").as_ullong(), false);
  if (!image) return;
  cairo_surface_t* mask = nullptr;
  // An absent mask and one that cannot be decoded both leave null, and the picture is then drawn
  // without a mask.
  if (std::uint64_t m = AttrByLocalName(obj, "ImageMask").as_ullong()) mask = ImageOf(m, true);
  PaintSurface(image, mask, alpha);
}

void Painter::Composite(pugi::xml_node obj, const Style& style, std::size_t depth) {
  const std::uint64_t id = AttrByLocalName(obj, "ResourceID").as_ullong();
  const ResEntry* r = st_.Find(id);
  if (!r || !Is(r->node, "CompositeGraphicUnit")) {
    w_.Add("composite unit " + std::to_string(id) + " is missing: skipped");
    return;
  }
  // The chain catches a unit that contains itself, directly or through other units. It needs the
  // push and pop around Container to stay paired, or later uses of the unit would be skipped.
  if (std::find(st_.compositeChain.begin(), st_.compositeChain.end(), id) != st_.compositeChain.end() ||
      depth >= lim_.maxDepth) {
    w_.Add("composite unit " + std::to_string(id) + " draws itself: skipped");
    return;
  }
  st_.compositeChain.push_back(id);
  // The unit's objects are drawn in the space of the composite object and inherit its style.
  Container(ChildByLocalName(r->node, "Content"), style, depth + 1);
  st_.compositeChain.pop_back();
}

// ---- Annotations and seals -----------------------------------------------------------------

void Painter::DrawAnnotations(std::uint64_t pageId) {
  for (const ofd::Annotation& a : doc_.Annotations()) {
    if (a.PageID != pageId || !a.node || !a.Printed()) continue;
    pugi::xml_node appearance = ChildByLocalName(a.node, "Appearance");
    if (!appearance) continue;
    cairo_save(cr_);
    // Objects of an appearance are placed relative to its Boundary.
    cairo_translate(cr_, a.Boundary.l, a.Boundary.t);
    // An appearance inherits nothing from the page's layers, so it starts from the default style.
    Container(appearance, Style(), 0);
    cairo_restore(cr_);
  }
}

void Painter::DrawSeals(std::size_t pageIndex) {
  // Gathers the stamps of the whole document the first time a page is drawn; each page then picks
  // its own from the list.
  st_.ReadSeals(doc_, w_);
  for (std::size_t k = 0; k < st_.seals.size(); ++k) {
    const ofd::writer::SealStamp& stamp = st_.seals[k];
    if (stamp.pageIndex != pageIndex || !stamp.picture.data || stamp.boundary.Empty()) continue;
    const ofd::Rect& b = stamp.boundary;
    cairo_save(cr_);
    if (stamp.picture.type == "ofd") {
      Renderer* face = st_.SealFace(k, w_);
      if (face) {
        auto [fw, fh] = face->PageSize(0);
        if (fw > 0 && fh > 0) {
          // The seal face fitted into the stamp, keeping its aspect ratio, centred.
          const double sc = std::min(b.Width() / fw, b.Height() / fh);
          // A face of 40 x 40 in a stamp of 60 x 40 gets the scale 1 and moves right by 10.
          cairo_translate(cr_, b.l + (b.Width() - sc * fw) / 2, b.t + (b.Height() - sc * fh) / 2);
          cairo_scale(cr_, sc, sc);
          cairo_rectangle(cr_, 0, 0, fw, fh);
          cairo_clip(cr_);
          // The face's own renderer draws into the same context, so the matrix and clip set here
          // hold for it. Its warnings go into the page's list.
          face->DrawPage(0, cr_, w_);
        }
      }
    } else {
      cairo_surface_t* image = st_.SealImage(k, lim_.maxImagePixels, w_);
      if (image) {
        // A seal is ink stamped on the page: its picture multiplies what is under it, so the
        // white around the ring of a picture without transparency does not hide the text.
        cairo_set_operator(cr_, CAIRO_OPERATOR_MULTIPLY);
        cairo_translate(cr_, b.l, b.t);
        // PaintSurface fills the unit square, so this stretches the picture to the stamp in both
        // directions, without keeping its proportions as is done for an OFD face.
        cairo_scale(cr_, b.Width(), b.Height());
        PaintSurface(image, nullptr, 1);
      }
    }
    cairo_restore(cr_);
  }
}

void Renderer::State::ReadSeals(ofd::Document& doc, Warnings& w) {
  if (sealsRead || !drawSeals) return;
  // Set before the work, so that broken signatures are not read again on the next page.
  sealsRead = true;
  // Each signature on its own: a broken one is named and the others are still drawn.
  for (const ofd::Signature& s : doc.Signatures()) {
    if (!s.parsed) {
      w.Add("signature " + s.BaseLoc + " cannot be read: its seal is not drawn");
      continue;
    }
    ofd::Error e;
    std::optional<std::string> bytes = doc.SignedValueBytes(s, e);
    if (!bytes) {
      w.Add("the signed value of signature " + s.ID + " cannot be read: its seal is not drawn");
      continue;
    }
    ofd::writer::SealPicture picture;
    std::string why;
    ofd::writer::SealValueKind kind = ofd::writer::ParseSignedValue(*bytes, picture, &why);
    if (kind == ofd::writer::SealValueKind::kBroken) {
      w.Add("signature " + s.ID + ": " + why + ": its seal is not drawn");
      continue;
    }
    if (kind == ofd::writer::SealValueKind::kNoPicture) continue;
    for (const ofd::StampAnnot& a : s.StampAnnots) {
      std::optional<std::size_t> page = doc.PageIndexById(a.PageRef);
      if (!page || a.Boundary.Empty()) continue;
      // A signature may stamp several places, and each becomes an entry of its own. FirstStampOf
      // recognises them by the address of the picture data.
      seals.push_back({*page, a.Boundary, picture});
    }
  }
  // These run parallel to seals, so one index k serves all four. seals must not grow after this
  // point.
  sealFaces.resize(seals.size());
  sealImages.resize(seals.size(), nullptr);
  sealTried.resize(seals.size(), false);
}

// emplace leaves an existing entry alone, so the stamp that asks first for a picture becomes its
// owner and later ones get that index. First therefore means first asked for, not lowest in the
// list.
std::size_t Renderer::State::FirstStampOf(std::size_t k) {
  return firstStampOf.emplace(seals[k].picture.data.get(), k).first->second;
}

Renderer* Renderer::State::SealFace(std::size_t k, Warnings& w) {
  if (sealTried[k]) return sealFaces[k] ? sealFaces[k]->renderer.get() : nullptr;
  // Marked before the work, so a failure is remembered as an empty slot and is neither repeated
  // nor reported again.
  sealTried[k] = true;
  // Stamps of one signature share the picture: its face is opened once.
  const std::size_t first = FirstStampOf(k);
  if (first != k) {
    // The owner was marked as tried when it entered firstStampOf, so this call just returns its
    // result.
    sealFaces[k] = SealFace(first, w) ? sealFaces[first] : nullptr;
    return sealFaces[k] ? sealFaces[k]->renderer.get() : nullptr;
  }
  ofd::Error e;
  // The renderer takes the document by reference, so both are kept in one shared object and live
  // equally long.
  auto face = std::make_shared<SealFaceDoc>();
  face->doc = ofd::Document::OpenMemory(*seals[k].picture.data, e);
  if (!face->doc || face->doc->PageCount() == 0) {
    w.Add("a seal picture is not a readable OFD: not drawn");
    return nullptr;
  }
  // The face is a document like any other and gets the same limits. The two flags below have to be
  // set before its first DrawPage, which reads them.
  face->renderer = std::make_unique<Renderer>(*face->doc, limits);
  face->renderer->state_->drawSeals = false;  // a seal face carries no seals of its own
  // A seal is a picture: its lettering is drawn as shapes, so that the text of a PDF is the
  // page's own (a reader's text extraction does not mix the seal's ring text into the title).
  face->renderer->state_->textAsPaths = true;
  sealFaces[k] = face;
  return face->renderer.get();
}

cairo_surface_t* Renderer::State::SealImage(std::size_t k, std::size_t maxPixels, Warnings& w) {
  if (sealTried[k]) return sealImages[k];
  sealTried[k] = true;
  // Stamps of one signature share the picture: it is decoded once.
  const std::size_t first = FirstStampOf(k);
  if (first != k) {
    cairo_surface_t* image = SealImage(first, maxPixels, w);
    // Each slot holds a reference of its own, which is what lets ~State destroy the slots one by
    // one although they share a surface.
    sealImages[k] = image ? cairo_surface_reference(image) : nullptr;
    return sealImages[k];
  }
  std::string why;
  sealImages[k] = DecodeImage(*seals[k].picture.data, maxPixels, &why);
  if (!sealImages[k]) w.Add("a seal picture (" + seals[k].picture.type + ") cannot be drawn: " + why);
  return sealImages[k];
}

// ---- Renderer ------------------------------------------------------------------------------

Renderer::Renderer(ofd::Document& doc, const RenderLimits& limits)
    : doc_(doc), limits_(limits), state_(std::make_unique<State>()) {
  // The state needs the limits as well: SealFace passes them to the renderer it makes for a seal
  // face.
  state_->limits = limits;
}

Renderer::~Renderer() = default;

// Returns 0 0 for a size that cannot be used, which callers must test for. The comparisons are
// written as !(w > 0) so that a NaN is caught too. Sides that are too long are cut to maxPageSide,
// which trims the page and does not scale it.
std::pair<double, double> Renderer::PageSize(std::size_t index) {
  auto [w, h] = doc_.PageSize(index);
  if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) return {0, 0};
  return {std::min(w, limits_.maxPageSide), std::min(h, limits_.maxPageSide)};
}

// Draws in millimetres, so the caller has to scale cr beforehand. False stands for an index out of
// range; a page that cannot be read gives a warning and true, which keeps its place in the output.
bool Renderer::DrawPage(std::size_t index, cairo_t* cr, Warnings& warnings) {
  if (index >= doc_.PageCount()) return false;
  State& st = *state_;
  st.IndexDocumentRes(doc_);
  const pugi::xml_document* page = doc_.PageXml(index);
  if (!page) {
    warnings.Add("page " + std::to_string(index + 1) + " cannot be read: drawn empty");
    return true;
  }
  cairo_save(cr);
  // Glyphs exactly where the page puts them: no hinting, no metrics rounded to the pixel
  // grid (which would move glyphs off their DeltaX positions at low resolutions).
  cairo_font_options_t* fo = cairo_font_options_create();
  cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
  cairo_set_font_options(cr, fo);
  cairo_font_options_destroy(fo);
  // A PhysicalBox that does not start at 0 0 moves the page.
  double box[4];
  pugi::xml_node area = ChildByLocalName(page->document_element(), "Area");
  // With a box starting at 10 10, the page's point 10 10 lands on the origin of the output.
  if (ReadNumbers(ChildText(area, "PhysicalBox"), box, 4)) cairo_translate(cr, -box[0], -box[1]);
  Painter painter(doc_, st, limits_, cr, warnings);
  std::vector<std::uint64_t> chain;
  // The order is the stacking: the page with its templates, then annotations, then seals on top.
  painter.DrawPart(page, doc_.Pages()[index].path, chain);
  painter.DrawAnnotations(doc_.PageId(index));
  if (st.drawSeals) painter.DrawSeals(index);
  cairo_restore(cr);
  // An error stays on a cairo context and turns later calls into no-ops, so one look at the end is
  // enough to notice it.
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
    warnings.Add(std::string("drawing stopped: ") + cairo_status_to_string(cairo_status(cr)));
  return true;
}

}  // namespace render
