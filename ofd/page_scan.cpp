#include "ofd/page_scan.h"

#include <cstring>

namespace ofd {

namespace {

// What pugixml takes for whitespace between markup.
inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Names are ASCII only here: pugixml also takes any byte >= 0x80 in a name; such names are left
// to it.
inline bool IsNameStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
}
inline bool IsNameChar(char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

std::string_view Local(std::string_view qualified) {
  std::size_t colon = qualified.rfind(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

struct RawAttr {
  std::string_view name;   // local name
  std::string_view value;  // as written, entities not decoded
};

// The element kinds the walk distinguishes; everything else is skipped with its subtree.
enum class Ctx : std::uint8_t { kRoot, kArea, kContainer, kTextObject, kSkip };

struct Frame {
  std::string_view name;  // qualified, for the end tag
  Ctx ctx;
  std::size_t depth;      // walk depth of a container
  std::uint64_t layer;
};

void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::uint64_t IdOf(std::string_view s) {
  // ParseId on a view (no NUL can occur in scanned values).
  std::size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  std::uint64_t v = 0;
  bool any = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (v > (UINT64_MAX - 9) / 10) return 0;
    v = v * 10 + static_cast<std::uint64_t>(s[i] - '0');
    any = true;
  }
  while (i < s.size() && IsSpace(s[i])) ++i;
  return any && i == s.size() ? v : 0;
}

class Scanner {
 public:
  Scanner(std::string_view xml, std::size_t maxDepth, ScannedPage& out)
      : p_(xml.data()), end_(xml.data() + xml.size()), maxDepth_(maxDepth), out_(out) {}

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
  // At '<' + name start: reads the name and attributes up to '>' or "/>".
  bool StartTag(std::string_view& name, bool& selfClosing);
  bool EndTag(std::string_view name);  // at "</"
  // Decodes the entities of `raw` (a value or a run of character data).
  bool Decode(std::string_view raw, ScanValue& out);
  // The value of the attribute with local name `local`; nullptr data when absent, false when
  // it occurs twice or does not decode.
  bool Attr(std::string_view local, ScanValue& out);
  // Reads the content of an element whose text is taken (TextCode, PhysicalBox) up to and
  // including its end tag: nothing, one run of character data or one CDATA section.
  bool SimpleText(std::string_view name, ScanValue& text);
  bool Child(Frame& parent, std::string_view name, bool selfClosing);

  const char* p_;
  const char* const end_;
  const std::size_t maxDepth_;
  ScannedPage& out_;
  std::vector<RawAttr> attrs_;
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

bool Scanner::StartTag(std::string_view& name, bool& selfClosing) {
  const char* s = p_ + 1;
  const char* n0 = s;
  while (s != end_ && IsNameChar(*s)) ++s;
  name = std::string_view(n0, static_cast<std::size_t>(s - n0));
  attrs_.clear();
  for (;;) {
    if (s == end_) return false;
    const char c = *s;
    if (c == '>') {
      selfClosing = false;
      p_ = s + 1;
      return true;
    }
    if (c == '/') {
      if (s + 1 == end_ || s[1] != '>') return false;
      selfClosing = true;
      p_ = s + 2;
      return true;
    }
    if (!IsSpace(c)) return false;  // a non-ASCII name byte, or attributes run together
    while (s != end_ && IsSpace(*s)) ++s;
    if (s == end_) return false;
    if (*s == '>' || *s == '/') continue;
    if (!IsNameStart(*s)) return false;
    const char* a0 = s;
    while (s != end_ && IsNameChar(*s)) ++s;
    std::string_view an(a0, static_cast<std::size_t>(s - a0));
    while (s != end_ && IsSpace(*s)) ++s;
    if (s == end_ || *s != '=') return false;
    ++s;
    while (s != end_ && IsSpace(*s)) ++s;
    if (s == end_ || (*s != '"' && *s != '\'')) return false;
    const char q = *s++;
    const char* v0 = s;
    const void* qe = std::memchr(s, q, static_cast<std::size_t>(end_ - s));
    if (!qe) return false;
    s = static_cast<const char*>(qe);
    attrs_.push_back({Local(an), std::string_view(v0, static_cast<std::size_t>(s - v0))});
    ++s;
    // After a value: whitespace, '/' or '>' (checked at the top of the loop).
  }
}

bool Scanner::EndTag(std::string_view name) {
  const char* s = p_ + 2;
  if (static_cast<std::size_t>(end_ - s) < name.size() ||
      std::memcmp(s, name.data(), name.size()) != 0)
    return false;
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
  std::string& d = out_.decoded.emplace_back();
  d.reserve(raw.size());
  std::size_t i = 0;
  while (amp != std::string_view::npos) {
    d.append(raw.data() + i, amp - i);
    std::size_t semi = raw.find(';', amp);
    if (semi == std::string_view::npos) return false;
    std::string_view ent = raw.substr(amp + 1, semi - amp - 1);
    if (ent == "lt") d.push_back('<');
    else if (ent == "gt") d.push_back('>');
    else if (ent == "amp") d.push_back('&');
    else if (ent == "quot") d.push_back('"');
    else if (ent == "apos") d.push_back('\'');
    else if (ent.size() >= 2 && ent[0] == '#') {
      std::uint32_t cp = 0;
      if (ent[1] == 'x') {
        if (ent.size() < 3 || ent.size() > 8) return false;
        for (std::size_t k = 2; k < ent.size(); ++k) {
          const char c = ent[k];
          std::uint32_t v;
          if (c >= '0' && c <= '9') v = static_cast<std::uint32_t>(c - '0');
          else if (c >= 'a' && c <= 'f') v = static_cast<std::uint32_t>(c - 'a' + 10);
          else if (c >= 'A' && c <= 'F') v = static_cast<std::uint32_t>(c - 'A' + 10);
          else return false;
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
      AppendUtf8(d, cp);
    } else {
      return false;  // left as written by pugixml: not scanned
    }
    i = semi + 1;
    amp = raw.find('&', i);
  }
  d.append(raw.data() + i, raw.size() - i);
  out = d;
  return true;
}

bool Scanner::Attr(std::string_view local, ScanValue& out) {
  out = ScanValue();
  const RawAttr* found = nullptr;
  for (const RawAttr& a : attrs_) {
    if (a.name != local) continue;
    if (found) return false;
    found = &a;
  }
  return !found || Decode(found->value, out);
}

bool Scanner::SimpleText(std::string_view name, ScanValue& text) {
  if (Starts("<![CDATA[", 9)) {
    const char* close = Find(p_ + 9, "]]>", 3);
    if (!close) return false;
    text = std::string_view(p_ + 9, static_cast<std::size_t>(close - (p_ + 9)));
    p_ = close + 3;
  } else {
    const void* lt = std::memchr(p_, '<', static_cast<std::size_t>(end_ - p_));
    if (!lt) return false;
    const char* e = static_cast<const char*>(lt);
    // Whitespace alone is kept here too: it is followed by the end tag and is the only child.
    if (!Decode(std::string_view(p_, static_cast<std::size_t>(e - p_)), text)) return false;
    p_ = e;
  }
  if (!Starts("</", 2)) return false;  // comments, PIs, elements or sections after the text
  return EndTag(name);
}

bool Scanner::Child(Frame& parent, std::string_view name, bool selfClosing) {
  const std::string_view local = Local(name);
  Ctx ctx = Ctx::kSkip;
  std::size_t depth = 0;
  std::uint64_t layer = 0;
  switch (parent.ctx) {
    case Ctx::kRoot:
      if (local == "Area" && !areaSeen_) {
        areaSeen_ = true;
        ctx = Ctx::kArea;
      } else if (local == "Template") {
        ScannedTemplateUse& u = out_.templates.emplace_back();
        if (!Attr("TemplateID", u.TemplateID) || !Attr("ZOrder", u.ZOrder)) return false;
      } else if (local == "Content" && !contentSeen_) {
        contentSeen_ = true;
        ctx = Ctx::kContainer;  // walked at depth 0
      }
      break;
    case Ctx::kArea:
      if (local == "PhysicalBox" && !boxSeen_) {
        boxSeen_ = true;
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
        if (!Attr("Boundary", o.Boundary) || !Attr("CTM", o.CTM) || !Attr("Size", o.Size) ||
            !Attr("ID", o.ID) || !Attr("Font", o.Font))
          return false;
        ctx = Ctx::kTextObject;
      } else if (local == "Layer" || local == "PageBlock") {
        depth = parent.depth + 1;
        if (depth > maxDepth_) {
          out_.objects.emplace_back().tooDeep = true;
          break;
        }
        layer = parent.layer;
        if (local == "Layer") {
          ScanValue id;
          if (!Attr("ID", id)) return false;
          layer = id.data() ? IdOf(id) : 0;
        }
        ctx = Ctx::kContainer;
      }
      break;
    case Ctx::kTextObject:
      if (local == "TextCode") {
        ScannedTextCode& c = out_.codes.emplace_back();
        ++out_.objects.back().codeCount;
        if (!Attr("X", c.X) || !Attr("Y", c.Y) || !Attr("DeltaX", c.DeltaX) ||
            !Attr("DeltaY", c.DeltaY))
          return false;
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
  if (!selfClosing) stack_.push_back({name, ctx, depth, layer});
  return true;
}

bool Scanner::Run() {
  if (std::memchr(p_, 0, static_cast<std::size_t>(end_ - p_))) return false;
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
  std::string_view rootName;
  bool selfClosing = false;
  if (!StartTag(rootName, selfClosing)) return false;
  if (!selfClosing) stack_.push_back({rootName, Ctx::kRoot, 0, 0});
  while (!stack_.empty()) {
    const void* lt = std::memchr(p_, '<', static_cast<std::size_t>(end_ - p_));
    if (!lt) return false;
    p_ = static_cast<const char*>(lt);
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
      std::string_view name;
      if (!StartTag(name, selfClosing)) return false;
      if (!Child(stack_.back(), name, selfClosing)) return false;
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
  return Scanner(xml, maxBlockDepth, out).Run();
}

}  // namespace ofd
