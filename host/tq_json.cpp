#include "host/tq_json.h"

#include <cmath>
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
  for (auto& m : members_)
    if (m.first == key) return &m.second;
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

bool TQJson::HasMember(const char* key) const {
  return const_cast<TQJson*>(this)->Slot(key) != nullptr;
}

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
    case kInt: return static_cast<int>(int_);
    case kBool: return static_cast<int>(int_);
    case kDouble: return std::isfinite(num_) ? static_cast<int>(num_) : def;
    default: return def;
  }
}
int64_t TQJson::AsInt64(int64_t def) const { return type_ == kInt || type_ == kBool ? int_ : def; }
bool TQJson::AsBool(bool def) const {
  switch (type_) {
    case kBool:
    case kInt: return int_ != 0;
    case kDouble: return num_ != 0;
    default: return def;
  }
}
double TQJson::AsDouble(double def) const {
  switch (type_) {
    case kInt:
    case kBool: return static_cast<double>(int_);
    case kDouble: return num_;
    default: return def;
  }
}
CCA_String TQJson::AsString(const char* def) const {
  return type_ == kString ? CCA_String(str_) : CCA_String(def);
}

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

namespace tqjson_detail {
ojson ToOjson(const TQJson& j);
}

ojson tqjson_detail::ToOjson(const TQJson& j) {
  switch (j.GetType()) {
    case TQJson::kObject: {
      ojson o = ojson::object();
      for (const auto& m : j.Members()) o[m.first] = m.second ? ToOjson(*m.second) : ojson();
      return o;
    }
    case TQJson::kArray: {
      ojson a = ojson::array();
      for (int i = 0; i < j.GetArraySize(); ++i) {
        auto item = j.GetArrayItem(i);
        a.push_back(item ? ToOjson(*item) : ojson());
      }
      return a;
    }
    case TQJson::kString: return j.AsString().str();
    case TQJson::kBool: return j.AsBool();
    case TQJson::kInt: return j.AsInt64();  // not through a double: integers above 2^53 stay exact
    case TQJson::kDouble: {
      double d = j.AsDouble();
      if (!std::isfinite(d)) return ojson();  // JSON has no NaN or infinity
      return d;
    }
    default: return ojson();
  }
}

TQSharedPtr<TQJson> TQJsonFactory::ParseJsonString(const char* text, int length, void*) {
  if (!text) return nullptr;
  size_t n = length < 0 ? std::char_traits<char>::length(text) : static_cast<size_t>(length);

  // Builds the tree straight from the parser's events: no intermediate nlohmann value. A member
  // that comes again replaces the earlier value in its place, as SetObject does.
  struct Builder : nlohmann::json_sax<ojson> {
    std::vector<TQSharedPtr<TQJson>> open;  // containers being filled, innermost last
    std::string pendingKey;
    TQSharedPtr<TQJson> root;

    bool Add(TQSharedPtr<TQJson> v) {
      if (open.empty()) {
        root = std::move(v);
        return true;
      }
      TQJson& parent = *open.back();
      if (parent.IsArray())
        parent.InsertArrayItem(-1, std::move(v));
      else
        parent.SetObject(pendingKey.c_str(), std::move(v));
      return true;
    }
    bool Open(TQSharedPtr<TQJson> c) {
      if (open.size() >= static_cast<size_t>(kMaxDepth)) return false;
      Add(c);
      open.push_back(std::move(c));
      return true;
    }
    bool null() override { return Add(std::make_shared<TQJson>(TQJson::kNull)); }
    bool boolean(bool v) override { return Add(TQJson::NewBool(v)); }
    bool number_integer(number_integer_t v) override { return Add(TQJson::NewInt(v)); }
    bool number_unsigned(number_unsigned_t v) override {
      if (v > static_cast<uint64_t>(INT64_MAX)) return Add(TQJson::NewDouble(static_cast<double>(v)));
      return Add(TQJson::NewInt(static_cast<int64_t>(v)));
    }
    bool number_float(number_float_t v, const string_t&) override { return Add(TQJson::NewDouble(v)); }
    bool string(string_t& v) override { return Add(TQJson::NewString(CCA_String(std::move(v)))); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return Open(TQJson::NewObject()); }
    bool key(string_t& k) override {
      pendingKey = std::move(k);
      return true;
    }
    bool end_object() override {
      open.pop_back();
      return true;
    }
    bool start_array(std::size_t) override { return Open(TQJson::NewArray()); }
    bool end_array() override {
      open.pop_back();
      return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
  } builder;

  if (!ojson::sax_parse(text, text + n, &builder, nlohmann::detail::input_format_t::json, true)) return nullptr;
  return builder.root;
}

CCA_String TQJsonFactory::BuildJsonString(const TQSharedPtr<TQJson>& json, void*) {
  if (!json) return CCA_String();
  return BuildJsonString(*json, -1);
}

CCA_String TQJsonFactory::BuildJsonString(const TQJson& json, int indent) {
  return CCA_String(tqjson_detail::ToOjson(json).dump(indent, ' ', false, ojson::error_handler_t::replace));
}

CCA_String TQJsonHelper::ToString(const TQSharedPtr<TQJson>& value, int indent) {
  if (!value) return CCA_String();
  return TQJsonFactory::BuildJsonString(*value, indent);
}
