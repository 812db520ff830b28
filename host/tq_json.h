// JSON values of the host base library.
//
// A TQJson is a node of a tree whose children are shared by pointer: an array returned by
// AddArray, or an object given to SetObject or InsertArrayItem, stays the same live node inside
// its parent, so writing into it later changes the parent's content. Object members keep
// their insertion order.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/ca_string.h"

template <typename T>
using TQSharedPtr = std::shared_ptr<T>;

class TQ_API TQJson {
 public:
  enum Type : int {
    kNull = 0,
    kBool = 1,
    kInt = 2,
    kDouble = 3,
    kString = 4,
    kObject = 8,
    kArray = 9,
  };

  TQJson() = default;
  explicit TQJson(Type t) : type_(t) {}
  static TQSharedPtr<TQJson> NewObject() { return std::make_shared<TQJson>(kObject); }
  static TQSharedPtr<TQJson> NewArray() { return std::make_shared<TQJson>(kArray); }
  static TQSharedPtr<TQJson> NewString(const CCA_String& s);
  static TQSharedPtr<TQJson> NewInt(int64_t v);
  static TQSharedPtr<TQJson> NewDouble(double v);
  static TQSharedPtr<TQJson> NewBool(bool v);

  int GetType() const { return type_; }
  bool IsObject() const { return type_ == kObject; }
  bool IsArray() const { return type_ == kArray; }
  bool IsString() const { return type_ == kString; }
  bool IsNumber() const { return type_ == kInt || type_ == kDouble; }

  // Object readers. GetMember and GetArray both give the member of that name, of any kind.
  bool HasMember(const char* key) const;
  TQSharedPtr<TQJson> GetMember(const char* key) const;
  TQSharedPtr<TQJson> GetArray(const char* key) const { return GetMember(key); }
  int GetInt(const char* key, int def) const;
  bool GetBool(const char* key, bool def) const;
  double GetFloat(const char* key, double def) const;
  CCA_String GetString(const char* key, const char* def) const;
  int MemberCount() const { return static_cast<int>(members_.size()); }
  const std::vector<std::pair<std::string, TQSharedPtr<TQJson>>>& Members() const { return members_; }

  // Scalar readers of this node.
  int AsInt(int def = 0) const;
  // The whole 64-bit value of an integer node (AsInt narrows it to int).
  int64_t AsInt64(int64_t def = 0) const;
  bool AsBool(bool def = false) const;
  double AsDouble(double def = 0) const;
  CCA_String AsString(const char* def = "") const;
  // The text of a string node without a copy ("" for other kinds); valid while the node is.
  std::string_view StringView() const { return type_ == kString ? std::string_view(str_) : std::string_view(); }

  // Array readers.
  int GetArraySize() const { return static_cast<int>(items_.size()); }
  TQSharedPtr<TQJson> GetArrayItem(int index) const;

  // Object writers: a member of the same name is replaced in place.
  void SetInt(const char* key, int64_t v);
  void SetBool(const char* key, bool v);
  void SetString(const char* key, const CCA_String& v);
  void SetDouble(const char* key, double v);
  void SetObject(const char* key, TQSharedPtr<TQJson> value);
  void SetNull(const char* key);
  bool RemoveMember(const char* key);
  // Room for n members, for a writer that knows how many it adds.
  void ReserveMembers(size_t n) { members_.reserve(n); }
  // Appends a member without looking for one of the same name: for a writer that gives a new
  // object each name of a fixed set of distinct names once, where SetObject would find none
  // and append just the same. (Given a name the object has, it would hold the name twice.)
  void AppendMember(std::string_view key, TQSharedPtr<TQJson> value);
  // Adds (or replaces with) an empty array member and returns it, live.
  TQSharedPtr<TQJson> AddArray(const char* key);

  // Array writers. index -1 appends.
  TQSharedPtr<TQJson> AddArrayObject(int index = -1);
  void InsertArrayItem(int index, TQSharedPtr<TQJson> value);
  void RemoveArrayItem(int index);
  // Room for n items, for a writer that knows how many it adds.
  void ReserveItems(size_t n) { items_.reserve(n); }

  // Scalar writers of this node.
  void SetValueString(const CCA_String& s) {
    type_ = kString;
    str_ = s.str();
  }
  void SetValueDouble(double d) {
    type_ = kDouble;
    num_ = d;
  }
  void SetValueInt(int64_t i) {
    type_ = kInt;
    int_ = i;
  }
  void SetValueBool(bool b) {
    type_ = kBool;
    int_ = b ? 1 : 0;
  }

  // Deep copy.
  TQSharedPtr<TQJson> Clone() const;

 private:
  friend class TQJsonFactory;
  friend class TQJsonReader;  // the parser behind TQJsonFactory::ParseJsonString
  TQSharedPtr<TQJson>* Slot(const char* key);
  void Put(const char* key, TQSharedPtr<TQJson> value);

  Type type_ = kNull;
  int64_t int_ = 0;
  double num_ = 0;
  std::string str_;
  std::vector<std::pair<std::string, TQSharedPtr<TQJson>>> members_;
  std::vector<TQSharedPtr<TQJson>> items_;
};

class TQ_API TQJsonFactory {
 public:
  // Parses text (length -1: to the terminating zero). Not JSON: a pointer holding no object.
  static TQSharedPtr<TQJson> ParseJsonString(const char* text, int length = -1, void* reserved = nullptr);
  // Compact text of json; "" for an empty pointer.
  static CCA_String BuildJsonString(const TQSharedPtr<TQJson>& json, void* reserved = nullptr);
  static CCA_String BuildJsonString(const TQJson& json, int indent);
};

class TQ_API TQJsonHelper {
 public:
  // Text of value, indented by indent spaces per level (negative: compact).
  static CCA_String ToString(const TQSharedPtr<TQJson>& value, int indent = 2);
};
