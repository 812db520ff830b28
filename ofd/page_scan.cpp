#include "ofd/page_scan.h"

#include <algorithm>
#include <cstring>

#include "ofd/package.h"
#include "ofd/text.h"
#include "unicode/utf_convert.h"

namespace ofd {

namespace {

// Character classes, one table lookup per byte. Whitespace is what pugixml takes between
// markup. Names are ASCII only here: pugixml also takes any byte >= 0x80 in a name; such names
// are left to it.
// kPlainName: a name character other than ':'.
enum : std::uint8_t { kSpace = 1, kNameStart = 2, kNameChar = 4, kPlainName = 8 };

struct Classes {
  std::uint8_t c[256] = {};
  constexpr Classes() {
    c[' '] = c['\t'] = c['\r'] = c['\n'] = kSpace;
    for (int k = 'A'; k <= 'Z'; ++k) c[k] = kNameStart | kNameChar | kPlainName;
    for (int k = 'a'; k <= 'z'; ++k) c[k] = kNameStart | kNameChar | kPlainName;
    c['_'] = kNameStart | kNameChar | kPlainName;
    c[':'] = kNameStart | kNameChar;
    for (int k = '0'; k <= '9'; ++k) c[k] = kNameChar | kPlainName;
    c['-'] = c['.'] = kNameChar | kPlainName;
  }
};
constexpr Classes kClasses;

inline std::uint8_t Class(char c) { return kClasses.c[static_cast<unsigned char>(c)]; }
inline bool IsSpace(char c) { return Class(c) & kSpace; }
inline bool IsNameStart(char c) { return Class(c) & kNameStart; }
inline bool IsNameChar(char c) { return Class(c) & kNameChar; }

// The end of the name that starts at `s`, and in `local` the start of its local part (after
// the last ':'). No end-of-input test: the scanner only runs over parts whose last byte is not
// a name character (see Scanner::Run), so a name always stops before the end.
inline const char* NameEnd(const char* s, const char*& local) {
  local = s;
  for (;;) {
    while (Class(*s) & kPlainName) ++s;
    if (*s != ':') return s;
    local = ++s;
  }
}

// The first byte at or after `s` that is `a` or `b`, or `end` when there is none.
inline const char* FindEither(const char* s, const char* end, char a, char b) {
  while (s != end && *s != a && *s != b) ++s;
  return s;
}
// The element kinds the walk distinguishes; everything else is skipped with its subtree.
enum class Ctx : std::uint8_t { kRoot, kArea, kContainer, kTextObject, kSkip };

struct Frame {
  std::string_view name;  // qualified, for the end tag
  Ctx ctx;
  std::size_t depth;  // walk depth of a container
  std::uint64_t layer;
};

class Scanner {
 public:
  Scanner(std::string_view xml, std::size_t maxDepth, ScannedPage& out)
      : p_(xml.data()), end_(xml.data() + xml.size()), maxDepth_(maxDepth), out_(out) {
    stack_.reserve(16);
  }

  bool Run();

 private:
  bool Starts(const char* lit, std::size_t n) const {
    return static_cast<std::size_t>(end_ - p_) >= n && std::memcmp(p_, lit, n) == 0;
  }
  // Finds `lit` at or after `from`; nullptr when absent.
  const char* Find(const char* from, const char* lit, std::size_t n) const {
    if (from > end_) return nullptr;
    std::string_view hay(from, static_cast<std::size_t>(end_ - from));
    std::size_t at = hay.find(std::string_view(lit, n));
    return at == std::string_view::npos ? nullptr : from + at;
  }
  void SkipSpace() {
    while (p_ != end_ && IsSpace(*p_)) ++p_;
  }
  bool Declaration();
  bool SkipComment();  // at "<!--"
  bool SkipPi();       // at "<?"
  bool SkipCdata();    // at "<![CDATA["
  // At '<' + name start: reads the element's name (and its local part).
  bool StartTag(std::string_view& name, std::string_view& local);
  // After the name: reads the attributes up to '>' or "/>", putting the values of those whose
  // local names are `names` into `slots` (decoded). False on a repeated one of those.
  // Inline into each caller: with the names known there, the name tests compile to a length
  // test and a compare of a few bytes.
  [[gnu::always_inline]] inline bool Attributes(const std::string_view* names, ScanValue* slots, int count,
                                                bool& selfClosing);
  bool Push(std::string_view name, Ctx ctx, std::size_t depth, std::uint64_t layer) {
    stack_.push_back({name, ctx, depth, layer});
    return true;
  }
  bool EndTag(std::string_view name);  // at "</"
  // Decodes the entities of `raw` (a value or a run of character data).
  bool Decode(std::string_view raw, ScanValue& out);
  // Reads the content of an element whose text is taken (TextCode, PhysicalBox) up to and
  // including its end tag: nothing, one run of character data or one CDATA section.
  bool SimpleText(std::string_view name, ScanValue& text);
  // A start tag read up to its name, inside `parent`: reads the rest of the element's start
  // (and for TextCode and PhysicalBox its text and end tag).
  bool Child(Frame& parent, std::string_view name, std::string_view local);

  const char* p_;
  const char* const end_;
  const std::size_t maxDepth_;
  ScannedPage& out_;
  std::vector<Frame> stack_;
  bool areaSeen_ = false, boxSeen_ = false, contentSeen_ = false;
};

bool Scanner::Declaration() {
  // pugixml reads a declaration at the very start for its encoding (Latin-1 is converted):
  // only UTF-8, or none, is scanned.
  if (!Starts("<?xml", 5) || end_ - p_ < 6 || !IsSpace(p_[5])) return true;
  const char* close = Find(p_, "?>", 2);
  if (!close) return false;
  std::string_view decl(p_, static_cast<std::size_t>(close - p_));
  std::size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return true;
  std::size_t i = at + 8;
  while (i < decl.size() && IsSpace(decl[i])) ++i;
  if (i >= decl.size() || decl[i] != '=') return false;
  ++i;
  while (i < decl.size() && IsSpace(decl[i])) ++i;
  if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) return false;
  const char q = decl[i++];
  std::size_t e = decl.find(q, i);
  if (e == std::string_view::npos) return false;
  std::string_view enc = decl.substr(i, e - i);
  static const char kUtf8[] = "utf-8";
  if (enc.size() != 5) return false;
  for (std::size_t k = 0; k < 5; ++k) {
    char c = enc[k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kUtf8[k]) return false;
  }
  return true;
}

bool Scanner::SkipComment() {
  const char* close = Find(p_ + 4, "-->", 3);
  if (!close) return false;
  p_ = close + 3;
  return true;
}

bool Scanner::SkipPi() {
  const char* s = p_ + 2;
  if (s == end_ || !IsNameStart(*s)) return false;
  while (s != end_ && IsNameChar(*s)) ++s;
  if (s == end_ || (*s & 0x80)) return false;
  const char* close = Find(s, "?>", 2);
  if (!close) return false;
  p_ = close + 2;
  return true;
}

bool Scanner::SkipCdata() {
  const char* close = Find(p_ + 9, "]]>", 3);
  if (!close) return false;
  p_ = close + 3;
  return true;
}

bool Scanner::StartTag(std::string_view& name, std::string_view& local) {
  const char* const n0 = p_ + 1;
  const char* l0;
  const char* const s = NameEnd(n0, l0);
  name = std::string_view(n0, static_cast<std::size_t>(s - n0));
  local = std::string_view(l0, static_cast<std::size_t>(s - l0));
  p_ = s;
  return true;
}

bool Scanner::Attributes(const std::string_view* names, ScanValue* slots, int count, bool& selfClosing) {
  const char* s = p_;
  unsigned seen = 0, entities = 0;  // slots set, and those whose value holds a '&'
  for (;;) {
    if (s == end_) return false;
    const char c = *s;
    if (c == '>') {
      selfClosing = false;
      p_ = s + 1;
      break;
    }
    if (c == '/') {
      if (s + 1 == end_ || s[1] != '>') return false;
      selfClosing = true;
      p_ = s + 2;
      break;
    }
    if (!IsSpace(c)) return false;  // a non-ASCII name byte, or attributes run together
    do ++s;
    while (s != end_ && IsSpace(*s));
    if (s == end_) return false;
    if (*s == '>' || *s == '/') continue;
    if (!IsNameStart(*s)) return false;
    const char* l0;
    s = NameEnd(s, l0);
    const std::string_view local(l0, static_cast<std::size_t>(s - l0));
    // s is before the end here (a name stops before it). Mostly '=' and the quote follow the
    // name directly.
    if (!(*s == '=' && end_ - s > 1 && (s[1] == '"' || s[1] == '\''))) {
      while (s != end_ && IsSpace(*s)) ++s;
      if (s == end_ || *s != '=') return false;
      ++s;
      while (s != end_ && IsSpace(*s)) ++s;
      if (s == end_ || (*s != '"' && *s != '\'')) return false;
    } else {
      ++s;
    }
    const char q = *s++;
    const char* v1 = FindEither(s, end_, q, '&');
    bool entity = false;
    if (v1 != end_ && *v1 == '&') {
      entity = true;
      const void* qe = std::memchr(v1, q, static_cast<std::size_t>(end_ - v1));
      v1 = qe ? static_cast<const char*>(qe) : end_;
    }
    if (v1 == end_) return false;
    for (int k = 0; k < count; ++k) {
      if (local != names[k]) continue;
      if (seen & (1u << k)) return false;  // the DOM reads take the first or the last
      seen |= 1u << k;
      if (entity) entities |= 1u << k;
      slots[k] = std::string_view(s, static_cast<std::size_t>(v1 - s));
      break;
    }
    s = v1 + 1;
    // After a value: whitespace, '/' or '>' (checked at the top of the loop).
  }
  // Values without an entity are kept as written, without the call.
  for (int k = 0; entities && k < count; ++k)
    if ((entities & (1u << k)) && !Decode(slots[k], slots[k])) return false;
  return true;
}

bool Scanner::EndTag(std::string_view name) {
  const char* s = p_ + 2;
  if (static_cast<std::size_t>(end_ - s) < name.size()) return false;
  if (std::memcmp(s, name.data(), name.size()) != 0) return false;
  s += name.size();
  if (s != end_ && IsNameChar(*s)) return false;
  while (s != end_ && IsSpace(*s)) ++s;
  if (s == end_ || *s != '>') return false;
  p_ = s + 1;
  return true;
}

bool Scanner::Decode(std::string_view raw, ScanValue& out) {
  std::size_t amp = raw.find('&');
  if (amp == std::string_view::npos) {
    out = raw;
    return true;
  }
  // Decoded values go one after another into a string reserved for all the bytes from this
  // value to the end of the part (a decoded value is never longer than its raw form), so
  // appending never moves the values already decoded. A value that does not fit (the values of
  // one tag are decoded in slot order, not in the order they are written) starts a new string.
  std::string* dp = out_.decoded.empty() ? nullptr : out_.decoded.back().get();
  if (!dp || dp->capacity() - dp->size() < raw.size()) {
    auto fresh = std::make_unique<std::string>();
    fresh->reserve(std::max<std::size_t>(static_cast<std::size_t>(end_ - raw.data()), 32));
    dp = fresh.get();
    out_.decoded.push_back(std::move(fresh));
  }
  std::string& d = *dp;
  const std::size_t start = d.size();
  std::size_t i = 0;
  while (amp != std::string_view::npos) {
    d.append(raw.data() + i, amp - i);
    std::size_t semi = raw.find(';', amp);
    if (semi == std::string_view::npos) return false;
    std::string_view ent = raw.substr(amp + 1, semi - amp - 1);
    if (ent == "lt")
      d.push_back('<');
    else if (ent == "gt")
      d.push_back('>');
    else if (ent == "amp")
      d.push_back('&');
    else if (ent == "quot")
      d.push_back('"');
    else if (ent == "apos")
      d.push_back('\'');
    else if (ent.size() >= 2 && ent[0] == '#') {
      std::uint32_t cp = 0;
      if (ent[1] == 'x') {
        if (ent.size() < 3 || ent.size() > 8) return false;
        for (std::size_t k = 2; k < ent.size(); ++k) {
          const char c = ent[k];
          std::uint32_t v;
          if (c >= '0' && c <= '9')
            v = static_cast<std::uint32_t>(c - '0');
          else if (c >= 'a' && c <= 'f')
            v = static_cast<std::uint32_t>(c - 'a' + 10);
          else if (c >= 'A' && c <= 'F')
            v = static_cast<std::uint32_t>(c - 'A' + 10);
          else
            return false;
          cp = cp * 16 + v;
        }
      } else {
        if (ent.size() > 8) return false;
        for (std::size_t k = 1; k < ent.size(); ++k) {
          const char c = ent[k];
          if (c < '0' || c > '9') return false;
          cp = cp * 10 + static_cast<std::uint32_t>(c - '0');
        }
      }
      if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
      unicode::AppendUtf8(d, cp);
    } else {
      return false;  // left as written by pugixml: not scanned
    }
    i = semi + 1;
    amp = raw.find('&', i);
  }
  d.append(raw.data() + i, raw.size() - i);
  out = std::string_view(d.data() + start, d.size() - start);
  return true;
}

bool Scanner::SimpleText(std::string_view name, ScanValue& text) {
  if (Starts("<![CDATA[", 9)) {
    const char* close = Find(p_ + 9, "]]>", 3);
    if (!close) return false;
    text = std::string_view(p_ + 9, static_cast<std::size_t>(close - (p_ + 9)));
    p_ = close + 3;
  } else {
    const char* e = FindEither(p_, end_, '<', '&');
    bool entity = false;
    if (e != end_ && *e == '&') {
      entity = true;
      const void* lt = std::memchr(e, '<', static_cast<std::size_t>(end_ - e));
      e = lt ? static_cast<const char*>(lt) : end_;
    }
    if (e == end_) return false;
    // Whitespace alone is kept here too: it is followed by the end tag and is the only child.
    const std::string_view raw(p_, static_cast<std::size_t>(e - p_));
    if (!entity)
      text = raw;
    else if (!Decode(raw, text))
      return false;
    p_ = e;
  }
  if (!Starts("</", 2)) return false;  // comments, PIs, elements or sections after the text
  return EndTag(name);
}

bool Scanner::Child(Frame& parent, std::string_view name, std::string_view local) {
  static constexpr std::string_view kTemplate[] = {"TemplateID", "ZOrder"};
  static constexpr std::string_view kObject[] = {"Boundary", "CTM", "Size", "ID", "Font"};
  static constexpr std::string_view kCode[] = {"X", "Y", "DeltaX", "DeltaY"};
  static constexpr std::string_view kLayer[] = {"ID"};
  Ctx ctx = Ctx::kSkip;
  std::size_t depth = 0;
  std::uint64_t layer = 0;
  bool selfClosing = false;
  switch (parent.ctx) {
    case Ctx::kRoot:
      if (local == "Area" && !areaSeen_) {
        areaSeen_ = true;
        ctx = Ctx::kArea;
      } else if (local == "Template") {
        ScannedTemplateUse& u = out_.templates.emplace_back();
        ScanValue v[2];
        if (!Attributes(kTemplate, v, 2, selfClosing)) return false;
        u.TemplateID = v[0];
        u.ZOrder = v[1];
        return selfClosing || Push(name, Ctx::kSkip, 0, 0);
      } else if (local == "Content" && !contentSeen_) {
        contentSeen_ = true;
        ctx = Ctx::kContainer;  // walked at depth 0
      }
      break;
    case Ctx::kArea:
      if (local == "PhysicalBox" && !boxSeen_) {
        boxSeen_ = true;
        if (!Attributes(nullptr, nullptr, 0, selfClosing)) return false;
        if (selfClosing) {
          out_.physicalBox = std::string_view(name.data(), 0);
          return true;
        }
        return SimpleText(name, out_.physicalBox);
      }
      break;
    case Ctx::kContainer:
      if (local == "TextObject") {
        ScannedObject& o = out_.objects.emplace_back();
        o.layerId = parent.layer;
        o.firstCode = static_cast<std::uint32_t>(out_.codes.size());
        ScanValue v[5];
        if (!Attributes(kObject, v, 5, selfClosing)) return false;
        o.Boundary = v[0];
        o.CTM = v[1];
        o.Size = v[2];
        o.ID = v[3];
        o.Font = v[4];
        return selfClosing || Push(name, Ctx::kTextObject, 0, 0);
      }
      if (local == "Layer" || local == "PageBlock") {
        depth = parent.depth + 1;
        if (depth > maxDepth_) {
          out_.objects.emplace_back().tooDeep = true;
          break;
        }
        layer = parent.layer;
        if (local == "Layer") {
          ScanValue id;
          if (!Attributes(kLayer, &id, 1, selfClosing)) return false;
          layer = id.data() ? ParseId(id) : 0;
          return selfClosing || Push(name, Ctx::kContainer, depth, layer);
        }
        ctx = Ctx::kContainer;
      }
      break;
    case Ctx::kTextObject:
      if (local == "TextCode") {
        ScannedTextCode& c = out_.codes.emplace_back();
        ++out_.objects.back().codeCount;
        ScanValue v[4];
        if (!Attributes(kCode, v, 4, selfClosing)) return false;
        c.X = v[0];
        c.Y = v[1];
        c.DeltaX = v[2];
        c.DeltaY = v[3];
        if (selfClosing) {
          c.text = std::string_view(name.data(), 0);
          return true;
        }
        return SimpleText(name, c.text);
      }
      break;
    case Ctx::kSkip:
      break;
  }
  if (!Attributes(nullptr, nullptr, 0, selfClosing)) return false;
  return selfClosing || Push(name, ctx, depth, layer);
}

bool Scanner::Run() {
  if (std::memchr(p_, 0, static_cast<std::size_t>(end_ - p_))) return false;
  // A part the scanner takes ends with '>' or whitespace (only those may follow the root's end
  // tag); one that ends in a name character is malformed and left to the parser. Name reads
  // rely on this to stop without testing for the end (NameEnd).
  if (p_ == end_ || IsNameChar(end_[-1])) return false;
  if (Starts("\xEF\xBB\xBF", 3)) p_ += 3;
  if (!Declaration()) return false;
  // Before the root: whitespace, comments and processing instructions.
  for (;;) {
    SkipSpace();
    if (p_ == end_ || *p_ != '<') return false;  // no root, or text before it
    if (Starts("<!--", 4)) {
      if (!SkipComment()) return false;
    } else if (Starts("<?", 2)) {
      if (!SkipPi()) return false;
    } else {
      break;
    }
  }
  if (end_ - p_ < 2 || !IsNameStart(p_[1])) return false;  // DOCTYPE, CDATA, stray '<'
  std::string_view rootName, rootLocal;
  bool selfClosing = false;
  StartTag(rootName, rootLocal);
  if (!Attributes(nullptr, nullptr, 0, selfClosing)) return false;
  if (!selfClosing) Push(rootName, Ctx::kRoot, 0, 0);
  while (!stack_.empty()) {
    // Markup mostly follows markup directly: look for the next '<' only when it is not here.
    if (p_ == end_) return false;
    if (*p_ != '<') {
      const void* lt = std::memchr(p_, '<', static_cast<std::size_t>(end_ - p_));
      if (!lt) return false;
      p_ = static_cast<const char*>(lt);
    }
    if (end_ - p_ < 2) return false;
    const char c = p_[1];
    if (c == '/') {
      if (!EndTag(stack_.back().name)) return false;
      stack_.pop_back();
    } else if (c == '!') {
      if (Starts("<!--", 4)) {
        if (!SkipComment()) return false;
      } else if (Starts("<![CDATA[", 9)) {
        if (!SkipCdata()) return false;
      } else {
        return false;
      }
    } else if (c == '?') {
      if (!SkipPi()) return false;
    } else if (IsNameStart(c)) {
      std::string_view name, local;
      StartTag(name, local);
      if (!Child(stack_.back(), name, local)) return false;
    } else {
      return false;
    }
  }
  // After the root: whitespace, comments and processing instructions only.
  for (;;) {
    SkipSpace();
    if (p_ == end_) return true;
    if (Starts("<!--", 4)) {
      if (!SkipComment()) return false;
    } else if (Starts("<?", 2)) {
      if (!SkipPi()) return false;
    } else {
      return false;
    }
  }
}

}  // namespace

bool ScanPage(std::string_view xml, std::size_t maxBlockDepth, ScannedPage& out) {
  out = ScannedPage();
  // Room for the objects and TextCodes a part of this size usually holds (a text object with
  // one TextCode takes 200 bytes and more), so the lists are rarely copied while they grow.
  const std::size_t expected = xml.size() / 160 + 4;
  out.objects.reserve(expected);
  out.codes.reserve(expected);
  return Scanner(xml, maxBlockDepth, out).Run();
}

namespace {

// The attribute `name` of `n`: the one of that exact name, else the first of that local name;
// absent (data() == nullptr) when there is neither.
ScanValue DomAttr(pugi::xml_node n, const char* name) {
  pugi::xml_attribute a = n.attribute(name);
  if (!a) a = AttrByLocalName(n, name);
  return a ? ScanValue(a.value()) : ScanValue();
}

bool DomIs(pugi::xml_node n, const char* local) {
  return n.type() == pugi::node_element && std::strcmp(LocalName(n.name()), local) == 0;
}

// A TextObject element: its attributes by local name whatever the prefix (the last of a name
// wins), then its TextCode children in order.
void ReadDomObject(pugi::xml_node obj, std::uint64_t layerId, ScannedPage& out) {
  ScannedObject& o = out.objects.emplace_back();
  o.layerId = layerId;
  o.firstCode = static_cast<std::uint32_t>(out.codes.size());
  for (pugi::xml_attribute a = obj.first_attribute(); a; a = a.next_attribute()) {
    const char* n = LocalName(a.name());
    if (std::strcmp(n, "Boundary") == 0)
      o.Boundary = a.value();
    else if (std::strcmp(n, "CTM") == 0)
      o.CTM = a.value();
    else if (std::strcmp(n, "Size") == 0)
      o.Size = a.value();
    else if (std::strcmp(n, "ID") == 0)
      o.ID = a.value();
    else if (std::strcmp(n, "Font") == 0)
      o.Font = a.value();
  }
  for (pugi::xml_node tc = obj.first_child(); tc; tc = tc.next_sibling()) {
    if (!DomIs(tc, "TextCode")) continue;
    ScannedTextCode& c = out.codes.emplace_back();
    for (pugi::xml_attribute a = tc.first_attribute(); a; a = a.next_attribute()) {
      const char* n = LocalName(a.name());
      if (std::strcmp(n, "X") == 0)
        c.X = a.value();
      else if (std::strcmp(n, "Y") == 0)
        c.Y = a.value();
      else if (std::strcmp(n, "DeltaX") == 0)
        c.DeltaX = a.value();
      else if (std::strcmp(n, "DeltaY") == 0)
        c.DeltaY = a.value();
    }
    c.text = tc.child_value();
  }
  o.codeCount = static_cast<std::uint32_t>(out.codes.size()) - o.firstCode;
}

// Content, Layer and PageBlock: their text objects in document order, nested containers
// walked in place; one nested past `maxDepth` is an entry of its own (tooDeep).
void ReadDomContainer(pugi::xml_node container, std::size_t depth, std::uint64_t layerId, std::size_t maxDepth,
                      ScannedPage& out) {
  if (depth > maxDepth) {
    out.objects.emplace_back().tooDeep = true;
    return;
  }
  for (pugi::xml_node c = container.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    const char* name = LocalName(c.name());
    if (std::strcmp(name, "TextObject") == 0)
      ReadDomObject(c, layerId, out);
    else if (std::strcmp(name, "Layer") == 0)
      ReadDomContainer(c, depth + 1, ParseId(DomAttr(c, "ID")), maxDepth, out);
    else if (std::strcmp(name, "PageBlock") == 0)
      ReadDomContainer(c, depth + 1, layerId, maxDepth, out);
  }
}

}  // namespace

void ReadParsedPage(pugi::xml_node root, std::size_t maxBlockDepth, ScannedPage& out) {
  out = ScannedPage();
  out.physicalBox = ChildText(ChildByLocalName(root, "Area"), "PhysicalBox");
  for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling())
    if (DomIs(c, "Template")) out.templates.push_back({DomAttr(c, "TemplateID"), DomAttr(c, "ZOrder")});
  if (pugi::xml_node content = ChildByLocalName(root, "Content")) ReadDomContainer(content, 0, 0, maxBlockDepth, out);
}

}  // namespace ofd
