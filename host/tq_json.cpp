#include "host/tq_json.h"
#include "unicode/utf_convert.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <nlohmann/json.hpp>

using ojson = nlohmann::ordered_json;

TQSharedPtr<TQJson> TQJson::NewString(const CCA_String& s) {
  auto j = std::make_shared<TQJson>(kString);
  j->str_ = s.str();
  return j;
}
TQSharedPtr<TQJson> TQJson::NewInt(int64_t v) {
  auto j = std::make_shared<TQJson>(kInt);
  j->int_ = v;
  return j;
}
TQSharedPtr<TQJson> TQJson::NewDouble(double v) {
  auto j = std::make_shared<TQJson>(kDouble);
  j->num_ = v;
  return j;
}
TQSharedPtr<TQJson> TQJson::NewBool(bool v) {
  auto j = std::make_shared<TQJson>(kBool);
  j->int_ = v ? 1 : 0;
  return j;
}

TQSharedPtr<TQJson>* TQJson::Slot(const char* key) {
  if (!key) return nullptr;
  // The key's length once, so that most members are told apart by theirs.
  const std::string_view k(key);
  for (auto& m : members_)
    if (std::string_view(m.first) == k) return &m.second;
  return nullptr;
}

void TQJson::Put(const char* key, TQSharedPtr<TQJson> value) {
  if (!key) return;
  if (type_ != kObject) {
    // Writing a member turns a null node into an object; other kinds keep their value.
    if (type_ != kNull) return;
    type_ = kObject;
  }
  if (auto* slot = Slot(key)) {
    *slot = std::move(value);
    return;
  }
  members_.emplace_back(key, std::move(value));
}

bool TQJson::HasMember(const char* key) const { return const_cast<TQJson*>(this)->Slot(key) != nullptr; }

TQSharedPtr<TQJson> TQJson::GetMember(const char* key) const {
  auto* slot = const_cast<TQJson*>(this)->Slot(key);
  return slot ? *slot : nullptr;
}

int TQJson::GetInt(const char* key, int def) const {
  auto m = GetMember(key);
  return m ? m->AsInt(def) : def;
}
bool TQJson::GetBool(const char* key, bool def) const {
  auto m = GetMember(key);
  return m ? m->AsBool(def) : def;
}
double TQJson::GetFloat(const char* key, double def) const {
  auto m = GetMember(key);
  return m ? m->AsDouble(def) : def;
}
CCA_String TQJson::GetString(const char* key, const char* def) const {
  auto m = GetMember(key);
  if (!m || m->type_ != kString) return CCA_String(def);
  return CCA_String(m->str_);
}

int TQJson::AsInt(int def) const {
  switch (type_) {
    case kInt:
      return static_cast<int>(int_);
    case kBool:
      return static_cast<int>(int_);
    // A double whose whole part is not an int is not an int (converting it would be
    // undefined): it gives the default, as infinities and NaN do.
    case kDouble:
      return num_ > -2147483649.0 && num_ < 2147483648.0 ? static_cast<int>(num_) : def;
    default:
      return def;
  }
}
int64_t TQJson::AsInt64(int64_t def) const { return type_ == kInt || type_ == kBool ? int_ : def; }
bool TQJson::AsBool(bool def) const {
  switch (type_) {
    case kBool:
    case kInt:
      return int_ != 0;
    case kDouble:
      return num_ != 0;
    default:
      return def;
  }
}
double TQJson::AsDouble(double def) const {
  switch (type_) {
    case kInt:
    case kBool:
      return static_cast<double>(int_);
    case kDouble:
      return num_;
    default:
      return def;
  }
}
CCA_String TQJson::AsString(const char* def) const { return type_ == kString ? CCA_String(str_) : CCA_String(def); }

TQSharedPtr<TQJson> TQJson::GetArrayItem(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= items_.size()) return nullptr;
  return items_[static_cast<size_t>(index)];
}

void TQJson::SetInt(const char* key, int64_t v) { Put(key, NewInt(v)); }
void TQJson::SetBool(const char* key, bool v) { Put(key, NewBool(v)); }
void TQJson::SetString(const char* key, const CCA_String& v) { Put(key, NewString(v)); }
void TQJson::SetDouble(const char* key, double v) { Put(key, NewDouble(v)); }
void TQJson::SetObject(const char* key, TQSharedPtr<TQJson> value) {
  Put(key, value ? std::move(value) : std::make_shared<TQJson>(kNull));
}
void TQJson::SetNull(const char* key) { Put(key, std::make_shared<TQJson>(kNull)); }

void TQJson::AppendMember(std::string_view key, TQSharedPtr<TQJson> value) {
  // The kinds of node SetObject writes a member into.
  if (type_ != kObject) {
    if (type_ != kNull) return;
    type_ = kObject;
  }
  members_.emplace_back(std::string(key), value ? std::move(value) : std::make_shared<TQJson>(kNull));
}

bool TQJson::RemoveMember(const char* key) {
  for (auto it = members_.begin(); it != members_.end(); ++it)
    if (it->first == key) {
      members_.erase(it);
      return true;
    }
  return false;
}

TQSharedPtr<TQJson> TQJson::AddArray(const char* key) {
  auto arr = NewArray();
  Put(key, arr);
  return arr;
}

TQSharedPtr<TQJson> TQJson::AddArrayObject(int index) {
  auto obj = NewObject();
  InsertArrayItem(index, obj);
  return obj;
}

void TQJson::InsertArrayItem(int index, TQSharedPtr<TQJson> value) {
  if (type_ == kNull) type_ = kArray;
  if (type_ != kArray) return;
  if (!value) value = std::make_shared<TQJson>(kNull);
  if (index < 0 || static_cast<size_t>(index) >= items_.size())
    items_.push_back(std::move(value));
  else
    items_.insert(items_.begin() + index, std::move(value));
}

void TQJson::RemoveArrayItem(int index) {
  if (index >= 0 && static_cast<size_t>(index) < items_.size()) items_.erase(items_.begin() + index);
}

TQSharedPtr<TQJson> TQJson::Clone() const {
  auto c = std::make_shared<TQJson>(type_);
  c->int_ = int_;
  c->num_ = num_;
  c->str_ = str_;
  for (const auto& m : members_) c->members_.emplace_back(m.first, m.second ? m.second->Clone() : nullptr);
  for (const auto& i : items_) c->items_.push_back(i ? i->Clone() : nullptr);
  return c;
}

namespace {

// Nesting deeper than this is refused: parameters and templates are shallow, and the limit
// keeps hostile input from exhausting the stack.
constexpr int kMaxDepth = 200;

}  // namespace

namespace {

// Writes JSON text straight from the tree, byte for byte what nlohmann's dump writes for the
// same values (ordered members, ensure_ascii off, invalid UTF-8 replaced): the same layout, the
// same escapes, and doubles through the same shortest round-trip formatting. Strings that are
// not valid UTF-8 are rare and are left to nlohmann itself, whose replacement rules they need.
class JsonWriter {
 public:
  JsonWriter(std::string& out, int indent) : out_(out), pretty_(indent >= 0), step_(pretty_ ? indent : 0) {}

  void Value(const TQJson* j, unsigned level) {
    if (!j) {
      out_ += "null";
      return;
    }
    switch (j->GetType()) {
      case TQJson::kObject:
        Object(*j, level);
        return;
      case TQJson::kArray:
        Array(*j, level);
        return;
      case TQJson::kString:
        String(j->StringView());
        return;
      case TQJson::kBool:
        out_ += j->AsBool() ? "true" : "false";
        return;
      case TQJson::kInt: {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, j->AsInt64());
        out_.append(buf, r.ptr);
        return;
      }
      case TQJson::kDouble: {
        const double d = j->AsDouble();
        if (!std::isfinite(d)) {  // JSON has no NaN or infinity
          out_ += "null";
          return;
        }
        char buf[64];
        char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, d);
        out_.append(buf, end);
        return;
      }
      default:
        out_ += "null";
        return;
    }
  }

 private:
  void Indent(unsigned level) { out_.append(static_cast<std::size_t>(level) * step_, ' '); }

  void Object(const TQJson& j, unsigned level) {
    const auto& members = j.Members();
    if (members.empty()) {
      out_ += "{}";
      return;
    }
    out_ += pretty_ ? "{\n" : "{";
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i) out_ += pretty_ ? ",\n" : ",";
      if (pretty_) Indent(level + 1);
      String(members[i].first);
      out_ += pretty_ ? ": " : ":";
      Value(members[i].second.get(), level + 1);
    }
    if (pretty_) {
      out_ += '\n';
      Indent(level);
    }
    out_ += '}';
  }

  void Array(const TQJson& j, unsigned level) {
    const int n = j.GetArraySize();
    if (n == 0) {
      out_ += "[]";
      return;
    }
    out_ += pretty_ ? "[\n" : "[";
    for (int i = 0; i < n; ++i) {
      if (i) out_ += pretty_ ? ",\n" : ",";
      if (pretty_) Indent(level + 1);
      Value(j.GetArrayItem(i).get(), level + 1);
    }
    if (pretty_) {
      out_ += '\n';
      Indent(level);
    }
    out_ += ']';
  }

  // Length of the well-formed UTF-8 sequence at s[i] (shortest form, no surrogates, at most
  // U+10FFFF), 0 when there is none.
  static std::size_t SequenceLength(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    const auto cont = [&](std::size_t k, unsigned lo, unsigned hi) { return k < s.size() && b(k) >= lo && b(k) <= hi; };
    if (c >= 0xC2 && c <= 0xDF) return cont(i + 1, 0x80, 0xBF) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
      const unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
      return cont(i + 1, lo, hi) && cont(i + 2, 0x80, 0xBF) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
      const unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
      return cont(i + 1, lo, hi) && cont(i + 2, 0x80, 0xBF) && cont(i + 3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
  }

  void String(std::string_view s) {
    const std::size_t mark = out_.size();
    out_ += '"';
    std::size_t run = 0;  // start of the bytes not copied yet
    for (std::size_t i = 0; i < s.size();) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (c >= 0x80) {
        const std::size_t len = SequenceLength(s, i);
        if (len == 0) {
          out_.resize(mark);
          out_ += ojson(std::string(s)).dump(-1, ' ', false, ojson::error_handler_t::replace);
          return;
        }
        i += len;
        continue;
      }
      if (c >= 0x20 && c != '"' && c != '\\') {
        ++i;
        continue;
      }
      out_.append(s.data() + run, i - run);
      switch (c) {
        case '"':
          out_ += "\\\"";
          break;
        case '\\':
          out_ += "\\\\";
          break;
        case '\b':
          out_ += "\\b";
          break;
        case '\t':
          out_ += "\\t";
          break;
        case '\n':
          out_ += "\\n";
          break;
        case '\f':
          out_ += "\\f";
          break;
        case '\r':
          out_ += "\\r";
          break;
        default: {
          static const char kHex[] = "0123456789abcdef";
          const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
          out_.append(esc, 6);
        }
      }
      run = ++i;
    }
    out_.append(s.data() + run, s.size() - run);
    out_ += '"';
  }

  std::string& out_;
  const bool pretty_;
  const unsigned step_;
};

}  // namespace

// A JSON reader that builds the tree as it goes (RFC 8259, strict): one value, surrounded by
// optional whitespace and preceded by an optional UTF-8 byte order mark; a zero byte after the
// value ends the text. Strings must be well-formed UTF-8 without control characters, a \u
// escape of a high surrogate must be followed by one of a low surrogate. A member that comes
// again replaces the earlier value in its place (as SetObject does, its name read up to a
// zero character). Integers that fit int64 stay integers, other numbers are doubles (one that
// is not finite is refused). Any fault gives no tree.
class TQJsonReader {
 public:
  TQJsonReader(const char* text, std::size_t n) : p_(text), end_(text + n) {}

  TQSharedPtr<TQJson> Read() {
    if (end_ - p_ >= 1 && static_cast<unsigned char>(*p_) == 0xEF) {
      if (end_ - p_ < 3 || static_cast<unsigned char>(p_[1]) != 0xBB || static_cast<unsigned char>(p_[2]) != 0xBF)
        return nullptr;
      p_ += 3;
    }
    TQSharedPtr<TQJson> root;
    if (!Value(root, 0)) return nullptr;
    SkipSpace();
    if (p_ != end_ && *p_ != '\0') return nullptr;
    return root;
  }

 private:
  void SkipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  bool Literal(const char* word, std::size_t len) {
    if (static_cast<std::size_t>(end_ - p_) < len || std::memcmp(p_, word, len) != 0) return false;
    p_ += len;
    return true;
  }

  // depth: containers open around this value.
  bool Value(TQSharedPtr<TQJson>& out, int depth) {
    SkipSpace();
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return Object(out, depth);
      case '[':
        return Array(out, depth);
      case '"': {
        auto j = std::make_shared<TQJson>(TQJson::kString);
        if (!String(j->str_)) return false;
        out = std::move(j);
        return true;
      }
      case 't':
        if (!Literal("true", 4)) return false;
        out = TQJson::NewBool(true);
        return true;
      case 'f':
        if (!Literal("false", 5)) return false;
        out = TQJson::NewBool(false);
        return true;
      case 'n':
        if (!Literal("null", 4)) return false;
        out = std::make_shared<TQJson>(TQJson::kNull);
        return true;
      default:
        return Number(out);
    }
  }

  bool Object(TQSharedPtr<TQJson>& out, int depth) {
    if (depth >= kMaxDepth) return false;
    ++p_;  // '{'
    auto object = TQJson::NewObject();
    SkipSpace();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      out = std::move(object);
      return true;
    }
    std::string key;
    for (;;) {
      SkipSpace();
      if (p_ == end_ || *p_ != '"') return false;
      key.clear();
      if (!String(key)) return false;
      SkipSpace();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      TQSharedPtr<TQJson> value;
      if (!Value(value, depth + 1)) return false;
      // As SetObject writes it (through the same look-up): the name up to a zero character, a
      // repeated one replaced in its place; the name is moved in, not copied.
      if (auto* slot = object->Slot(key.c_str())) {
        *slot = std::move(value);
      } else {
        if (const std::size_t zero = key.find('\0'); zero != std::string::npos) key.resize(zero);
        object->members_.emplace_back(std::move(key), std::move(value));
      }
      SkipSpace();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != '}') return false;
      ++p_;
      out = std::move(object);
      return true;
    }
  }

  bool Array(TQSharedPtr<TQJson>& out, int depth) {
    if (depth >= kMaxDepth) return false;
    ++p_;  // '['
    auto array = TQJson::NewArray();
    SkipSpace();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      out = std::move(array);
      return true;
    }
    for (;;) {
      TQSharedPtr<TQJson> value;
      if (!Value(value, depth + 1)) return false;
      array->items_.push_back(std::move(value));
      SkipSpace();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != ']') return false;
      ++p_;
      out = std::move(array);
      return true;
    }
  }

  bool Hex4(unsigned& v) {
    if (end_ - p_ < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *p_++;
      unsigned d;
      if (c >= '0' && c <= '9')
        d = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        d = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        d = static_cast<unsigned>(c - 'A' + 10);
      else
        return false;
      v = v * 16 + d;
    }
    return true;
  }

  // Length of the well-formed UTF-8 sequence of two or more bytes at p, 0 when there is none.
  std::size_t Sequence(const char* p) const {
    const auto b = [&](std::ptrdiff_t k) { return static_cast<unsigned char>(p[k]); };
    const std::ptrdiff_t left = end_ - p;
    const auto cont = [&](std::ptrdiff_t k, unsigned lo, unsigned hi) { return k < left && b(k) >= lo && b(k) <= hi; };
    const unsigned char c = b(0);
    if (c >= 0xC2 && c <= 0xDF) return cont(1, 0x80, 0xBF) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
      const unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
      return cont(1, lo, hi) && cont(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
      const unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
      return cont(1, lo, hi) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
  }

  // At the opening quote; appends the string's text to s.
  bool String(std::string& s) {
    ++p_;
    const char* run = p_;  // bytes not copied yet
    for (;;) {
      if (p_ == end_) return false;
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
        ++p_;
        continue;
      }
      if (c >= 0x80) {
        const std::size_t len = Sequence(p_);
        if (len == 0) return false;
        p_ += len;
        continue;
      }
      if (c < 0x20) return false;
      s.append(run, p_);
      ++p_;
      if (c == '"') return true;
      // A backslash.
      if (p_ == end_) return false;
      const char e = *p_++;
      switch (e) {
        case '"':
          s += '"';
          break;
        case '\\':
          s += '\\';
          break;
        case '/':
          s += '/';
          break;
        case 'b':
          s += '\b';
          break;
        case 'f':
          s += '\f';
          break;
        case 'n':
          s += '\n';
          break;
        case 'r':
          s += '\r';
          break;
        case 't':
          s += '\t';
          break;
        case 'u': {
          unsigned cp;
          if (!Hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned low;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!Hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
          }
          unicode::AppendUtf8(s, cp);
          break;
        }
        default:
          return false;
      }
      run = p_;
    }
  }

  static bool Digit(char c) { return c >= '0' && c <= '9'; }

  bool Number(TQSharedPtr<TQJson>& out) {
    const char* start = p_;
    const char* p = p_;
    bool negative = false;
    if (p != end_ && *p == '-') {
      negative = true;
      ++p;
    }
    if (p == end_ || !Digit(*p)) return false;
    if (*p == '0')
      ++p;
    else
      while (p != end_ && Digit(*p)) ++p;
    bool integer = true;
    if (p != end_ && *p == '.') {
      integer = false;
      ++p;
      if (p == end_ || !Digit(*p)) return false;
      while (p != end_ && Digit(*p)) ++p;
    }
    if (p != end_ && (*p == 'e' || *p == 'E')) {
      integer = false;
      ++p;
      if (p != end_ && (*p == '+' || *p == '-')) ++p;
      if (p == end_ || !Digit(*p)) return false;
      while (p != end_ && Digit(*p)) ++p;
    }
    p_ = p;
    if (integer) {
      // An integer that fits int64 is one; a larger one that fits uint64 or none at all is
      // read as a double.
      if (negative) {
        int64_t v;
        auto r = std::from_chars(start, p, v);
        if (r.ec == std::errc() && r.ptr == p) {
          out = TQJson::NewInt(v);
          return true;
        }
      } else {
        uint64_t v;
        auto r = std::from_chars(start, p, v);
        if (r.ec == std::errc() && r.ptr == p) {
          out = v > static_cast<uint64_t>(INT64_MAX) ? TQJson::NewDouble(static_cast<double>(v))
                                                     : TQJson::NewInt(static_cast<int64_t>(v));
          return true;
        }
      }
    }
    double d;
    auto r = std::from_chars(start, p, d);
    if (r.ec == std::errc::result_out_of_range) {
      // Too large (not finite: refused) or too small (a zero of the number's sign).
      if (!Underflows(start, p)) return false;
      d = negative ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || r.ptr != p) {
      return false;
    }
    if (!std::isfinite(d)) return false;
    out = TQJson::NewDouble(d);
    return true;
  }

  // Whether a number out of range is too small rather than too large: its decimal exponent
  // (the digits' place plus the written exponent) is negative.
  static bool Underflows(const char* p, const char* end) {
    if (*p == '-') ++p;
    // Place of the first non-zero digit relative to the decimal point.
    long place = 0;
    bool seenPoint = false, seenDigit = false;
    for (; p != end && *p != 'e' && *p != 'E'; ++p) {
      if (*p == '.') {
        seenPoint = true;
        continue;
      }
      if (!seenDigit) {
        if (*p == '0') {
          if (seenPoint) --place;
          continue;
        }
        seenDigit = true;
        if (seenPoint) --place;
      } else if (!seenPoint) {
        ++place;
      }
    }
    if (!seenDigit) return true;  // a zero: never out of range
    long exponent = 0;
    if (p != end) {
      ++p;
      bool minus = false;
      if (*p == '+' || *p == '-') minus = *p++ == '-';
      for (; p != end; ++p) {
        if (exponent < 100000000) exponent = exponent * 10 + (*p - '0');
      }
      if (minus) exponent = -exponent;
    }
    return place + exponent < 0;
  }

  const char* p_;
  const char* end_;
};

TQSharedPtr<TQJson> TQJsonFactory::ParseJsonString(const char* text, int length, void*) {
  if (!text) return nullptr;
  size_t n = length < 0 ? std::char_traits<char>::length(text) : static_cast<size_t>(length);
  // The empty object, which callers ask for to start a tree, needs no parser.
  if (n == 2 && text[0] == '{' && text[1] == '}') return TQJson::NewObject();
  return TQJsonReader(text, n).Read();
}

CCA_String TQJsonFactory::BuildJsonString(const TQSharedPtr<TQJson>& json, void*) {
  if (!json) return CCA_String();
  return BuildJsonString(*json, -1);
}

CCA_String TQJsonFactory::BuildJsonString(const TQJson& json, int indent) {
  std::string out;
  JsonWriter(out, indent).Value(&json, 0);
  return CCA_String(std::move(out));
}

CCA_String TQJsonHelper::ToString(const TQSharedPtr<TQJson>& value, int indent) {
  if (!value) return CCA_String();
  return TQJsonFactory::BuildJsonString(*value, indent);
}
