/*
 * Checks the signatures of a PDF straight from its bytes, without following a cross-reference
 * table. FindPdfSignatureDicts looks for "/ByteRange" keys, picks the "N G obj" around each, reads
 * it with Parser into a tree of Obj, and Collect turns the tree's signature dictionaries into
 * PdfSignatureDict records. CheckOne compares a record's byte ranges with the file, joins the
 * signed bytes and passes the value to CheckSignedValue (seal and SM2 signatures) or CheckCms (the
 * rest). VerifyPdf does this per dictionary, links appended bytes to later signatures and only
 * then calls Conclude. Positions are file offsets throughout, which the gap check depends on.
 */
#include "verify/pdf_signature.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <climits>
#include <map>

#include "ofd/writer/der.h"
#include "verify/crypto.h"
#include "verify/signed_check.h"
#include "verify/signed_value.h"

namespace verify {

namespace {

// ---- Reading PDF objects ----------------------------------------------------------------

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\0'; }
bool IsDelimiter(char c) { return std::strchr("()<>[]{}/%", c) != nullptr && c != '\0'; }
bool IsRegular(char c) { return !IsSpace(c) && !IsDelimiter(c); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One parsed value. `kind` decides which fields mean something: a kReal keeps no number, and a
// kRef holds the object number in `integer`. FindPdfSignatureDicts also stores an object's own
// number, generation and start in the Obj of its top value.
struct Obj {
  enum class Kind { kNull, kBool, kInt, kReal, kName, kString, kArray, kDict, kRef, kKeyword };
  Kind kind = Kind::kNull;
  long long integer = 0, generation = 0;
  std::string text;                // name (no slash), string bytes, keyword
  std::vector<std::string> keys;   // dictionary keys, one per item
  std::vector<Obj> items;          // array items, or dictionary values
  std::size_t begin = 0, end = 0;  // the value's bytes in the file

  // Null for a value that is not a dictionary or lacks the key, which StringOf accepts and turns
  // into "". Of a repeated key the first is taken.
  const Obj* Get(std::string_view key) const {
    if (kind != Kind::kDict) return nullptr;
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (keys[i] == key) return &items[i];
    return nullptr;
  }
};

// Values one object may hold, and how deep they nest: a signature dictionary has a few dozen.
constexpr std::size_t kMaxValues = 20000;
constexpr int kMaxDepth = 32;
// Bytes one object is read over: a signature dictionary is its value's reserved space (real
// ones 3 to 64 KB of hex, more with revocation data) and a few hundred bytes. With the bound
// on objects read per file, hostile files cost at most a few hundred such reads.
constexpr std::size_t kMaxObjectBytes = 2u << 20;
constexpr std::size_t kMaxObjectReads = 256;

class Parser {
 public:
  Parser(std::string_view data, std::size_t pos) : d_(data), pos_(pos) {}

  std::size_t pos() const { return pos_; }

  void SkipSpace() {
    while (pos_ < d_.size()) {
      if (IsSpace(d_[pos_])) {
        ++pos_;
      } else if (d_[pos_] == '%') {
        while (pos_ < d_.size() && d_[pos_] != '\n' && d_[pos_] != '\r') ++pos_;
      } else {
        break;
      }
    }
  }

  // A non-negative integer token; false (position kept) when there is none.
  bool Unsigned(long long& out) {
    SkipSpace();
    std::size_t p = pos_;
    long long v = 0;
    while (p < d_.size() && IsDigit(d_[p])) {
      // Stops before the multiplication can overflow: at most 2^50 goes in, and ten times that is
      // about 1.1e16, well inside a long long.
      if (v > (1LL << 50)) return false;
      v = v * 10 + (d_[p] - '0');
      ++p;
    }
    // A token running on into a regular character is no integer: "12" before a space or "<"
    // passes, "12a" and "1.5" do not.
    if (p == pos_ || (p < d_.size() && IsRegular(d_[p]))) return false;
    pos_ = p;
    out = v;
    return true;
  }

  bool Keyword(std::string_view word) {
    SkipSpace();
    if (d_.substr(pos_, word.size()) != word) return false;
    std::size_t after = pos_ + word.size();
    if (after < d_.size() && IsRegular(d_[after])) return false;
    pos_ = after;
    return true;
  }

  // Reads one value and recurses through Dictionary and Array for nested ones. `begin` and `end`
  // are offsets in the view, with the delimiters of a string included; CheckOne compares those of
  // /Contents with the gap in the byte ranges.
  bool Value(Obj& out, int depth = 0) {
    // values_ grows over the whole object, not per level, so wide input is bounded as well as deep
    // input; the depth limit bounds the recursion.
    if (depth > kMaxDepth || ++values_ > kMaxValues) return false;
    SkipSpace();
    if (pos_ >= d_.size()) return false;
    out.begin = pos_;
    const char c = d_[pos_];
    bool ok = false;
    if (c == '<' && pos_ + 1 < d_.size() && d_[pos_ + 1] == '<') {
      ok = Dictionary(out, depth);
    } else if (c == '<') {
      ok = HexString(out);
    } else if (c == '(') {
      ok = LiteralString(out);
    } else if (c == '[') {
      ok = Array(out, depth);
    } else if (c == '/') {
      ok = Name(out);
    } else if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
      ok = Number(out);
    } else if (IsRegular(c)) {
      std::size_t p = pos_;
      while (p < d_.size() && IsRegular(d_[p])) ++p;
      out.text = std::string(d_.substr(pos_, p - pos_));
      out.kind = out.text == "true" || out.text == "false" ? Obj::Kind::kBool
                 : out.text == "null"                      ? Obj::Kind::kNull
                                                           : Obj::Kind::kKeyword;
      pos_ = p;
      ok = true;
    }
    out.end = pos_;
    return ok;
  }

 private:
  bool Dictionary(Obj& out, int depth) {
    out.kind = Obj::Kind::kDict;
    pos_ += 2;
    for (;;) {
      SkipSpace();
      if (pos_ + 1 < d_.size() && d_[pos_] == '>' && d_[pos_ + 1] == '>') {
        pos_ += 2;
        return true;
      }
      Obj key;
      if (pos_ >= d_.size() || d_[pos_] != '/' || !Name(key)) return false;
      Obj value;
      if (!Value(value, depth + 1)) return false;
      // Key and value are pushed together, after both were read, so that keys[i] belongs to
      // items[i] as Get expects.
      out.keys.push_back(std::move(key.text));
      out.items.push_back(std::move(value));
    }
  }

  bool Array(Obj& out, int depth) {
    out.kind = Obj::Kind::kArray;
    ++pos_;
    for (;;) {
      SkipSpace();
      if (pos_ < d_.size() && d_[pos_] == ']') {
        ++pos_;
        return true;
      }
      Obj value;
      if (!Value(value, depth + 1)) return false;
      out.items.push_back(std::move(value));
    }
  }

  bool Name(Obj& out) {
    out.kind = Obj::Kind::kName;
    ++pos_;
    while (pos_ < d_.size() && IsRegular(d_[pos_])) {
      char c = d_[pos_];
      // A "#" with two hex digits is one byte: "/A#20B" gives "A B". Without two digits it stays a
      // plain character.
      if (c == '#' && pos_ + 2 < d_.size() && HexValue(d_[pos_ + 1]) >= 0 && HexValue(d_[pos_ + 2]) >= 0) {
        out.text += static_cast<char>(HexValue(d_[pos_ + 1]) * 16 + HexValue(d_[pos_ + 2]));
        pos_ += 3;
      } else {
        out.text += c;
        ++pos_;
      }
    }
    return true;
  }

  bool HexString(Obj& out) {
    out.kind = Obj::Kind::kString;
    ++pos_;
    int high = -1;
    while (pos_ < d_.size() && d_[pos_] != '>') {
      char c = d_[pos_++];
      if (IsSpace(c)) continue;
      int v = HexValue(c);
      if (v < 0) return false;
      if (high < 0) {
        high = v;
      } else {
        out.text += static_cast<char>(high * 16 + v);
        high = -1;
      }
    }
    if (pos_ >= d_.size()) return false;
    // An odd last digit counts as if followed by 0: "<4A5>" gives the bytes 4A 50.
    if (high >= 0) out.text += static_cast<char>(high * 16);
    ++pos_;
    return true;
  }

  bool LiteralString(Obj& out) {
    out.kind = Obj::Kind::kString;
    ++pos_;
    // Balanced inner parentheses belong to the string, so "(a(b)c)" gives "a(b)c". Escaped ones
    // never reach the count, because the backslash branch consumes them.
    int nesting = 1;
    while (pos_ < d_.size()) {
      char c = d_[pos_++];
      if (c == '(') {
        ++nesting;
      } else if (c == ')') {
        if (--nesting == 0) return true;
      } else if (c == '\\' && pos_ < d_.size()) {
        char e = d_[pos_++];
        switch (e) {
          case 'n':
            c = '\n';
            break;
          case 'r':
            c = '\r';
            break;
          case 't':
            c = '\t';
            break;
          case 'b':
            c = '\b';
            break;
          case 'f':
            c = '\f';
            break;
          // A backslash at the end of a line joins it to the next: the line end, CR LF counting as
          // one, adds nothing, so `continue` skips the append below.
          case '\r':
            if (pos_ < d_.size() && d_[pos_] == '\n') ++pos_;
            continue;
          case '\n':
            continue;
          default:
            if (e >= '0' && e <= '7') {
              // One to three octal digits: "\101" is 65, the letter A. "\777" is 511, which the
              // mask cuts to 255.
              int v = e - '0';
              for (int k = 0; k < 2 && pos_ < d_.size() && d_[pos_] >= '0' && d_[pos_] <= '7'; ++k)
                v = v * 8 + (d_[pos_++] - '0');
              c = static_cast<char>(v & 0xFF);
            } else {
              c = e;  // \( \) \\ and any other escaped character stand for themselves
            }
        }
      }
      out.text += c;
    }
    return false;
  }

  bool Number(Obj& out) {
    std::size_t p = pos_;
    if (d_[p] == '+' || d_[p] == '-') ++p;
    bool digits = false, dot = false;
    while (p < d_.size() && (IsDigit(d_[p]) || (d_[p] == '.' && !dot))) {
      dot = dot || d_[p] == '.';
      digits = digits || IsDigit(d_[p]);
      ++p;
    }
    if (!digits) return false;
    std::string_view token = d_.substr(pos_, p - pos_);
    pos_ = p;
    // Up to 15 characters fit a long long, so std::stoll below cannot go out of range. Longer
    // tokens become kReal, which Collect turns into -1 in a /ByteRange and CheckOne refuses.
    if (dot || token.size() > 15) {
      out.kind = Obj::Kind::kReal;
      return true;
    }
    out.kind = Obj::Kind::kInt;
    out.integer = std::stoll(std::string(token));
    // "N G R": a reference.
    if (out.integer >= 0 && token[0] != '+' && token[0] != '-') {
      // Looks ahead for "G R" and goes back when it is missing. In "[0 1000 5000 2000]" the 0 is
      // followed by 1000 but no R, so the position returns and 1000 is read as an item of its own.
      const std::size_t save = pos_;
      long long gen = 0;
      if (Unsigned(gen) && Keyword("R")) {
        out.kind = Obj::Kind::kRef;
        out.generation = gen;
      } else {
        pos_ = save;
      }
    }
    return true;
  }

  std::string_view d_;
  std::size_t pos_;
  std::size_t values_ = 0;
};

// Offsets of every "N G obj" of the file, ascending: candidates for the object a signature
// dictionary sits in.
std::vector<std::size_t> ObjectStarts(std::string_view pdf) {
  std::vector<std::size_t> out;
  for (std::size_t at = pdf.find("obj"); at != std::string_view::npos; at = pdf.find("obj", at + 3)) {
    if (at + 3 < pdf.size() && IsRegular(pdf[at + 3])) continue;
    std::size_t p = at;
    auto spaces = [&] {
      std::size_t n = 0;
      while (p > 0 && IsSpace(pdf[p - 1])) --p, ++n;
      return n;
    };
    auto digits = [&] {
      std::size_t n = 0;
      while (p > 0 && IsDigit(pdf[p - 1]) && n < 20) --p, ++n;
      return n;
    };
    // Walks back from "obj" over the generation and the number. In "endobj" there is no white
    // space before "obj", so it drops out at the first step; for "12 0 obj" p ends on the 1.
    if (!spaces() || !digits() || !spaces() || !digits()) continue;
    if (p > 0 && IsRegular(pdf[p - 1])) continue;
    out.push_back(p);
  }
  return out;
}

std::string StringOf(const Obj* o, Obj::Kind kind) { return o && o->kind == kind ? o->text : std::string(); }

// Records the dictionaries with a /ByteRange in the tree, at whatever depth, and gives each the
// identity of the object that holds it, `top`. The caller must have put start, number and
// generation into `top` first. The recursion goes as deep as the parse did, so kMaxDepth bounds it
// too.
void Collect(const Obj& o, const Obj& top, std::vector<PdfSignatureDict>& out) {
  if (o.kind == Obj::Kind::kDict && o.Get("ByteRange")) {
    PdfSignatureDict d;
    d.objectOffset = top.begin;
    d.objectNumber = top.integer;
    d.generation = top.generation;
    d.type = StringOf(o.Get("Type"), Obj::Kind::kName);
    d.filter = StringOf(o.Get("Filter"), Obj::Kind::kName);
    d.subFilter = StringOf(o.Get("SubFilter"), Obj::Kind::kName);
    d.m = StringOf(o.Get("M"), Obj::Kind::kString);
    d.name = StringOf(o.Get("Name"), Obj::Kind::kString);
    d.reason = StringOf(o.Get("Reason"), Obj::Kind::kString);
    const Obj* br = o.Get("ByteRange");
    // An item that is not an integer becomes -1 and is not skipped: dropping it would shift the
    // offset and length pairs after it.
    if (br->kind == Obj::Kind::kArray)
      for (const Obj& v : br->items) d.byteRange.push_back(v.kind == Obj::Kind::kInt ? v.integer : -1);
    if (const Obj* c = o.Get("Contents"); c && c->kind == Obj::Kind::kString) {
      d.hasContents = true;
      d.contentsBegin = c->begin;
      d.contentsEnd = c->end;
      d.contents = c->text;
    }
    out.push_back(std::move(d));
  }
  for (const Obj& kid : o.items) Collect(kid, top, out);
}

// ---- Checking one signature --------------------------------------------------------------

std::string Range(std::uint64_t from, std::uint64_t to) {
  return "bytes " + std::to_string(from) + "-" + std::to_string(to);
}

// UTF-8 of a PDF text string: UTF-16BE with its byte order mark, else PDFDocEncoding (read as
// Latin-1, which it is for the characters signers write).
std::string TextString(const std::string& s) {
  std::string out;
  auto put = [&](std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  };
  if (s.size() >= 2 && static_cast<unsigned char>(s[0]) == 0xFE && static_cast<unsigned char>(s[1]) == 0xFF) {
    for (std::size_t i = 2; i + 1 < s.size(); i += 2) {
      std::uint32_t u = (static_cast<unsigned char>(s[i]) << 8) | static_cast<unsigned char>(s[i + 1]);
      // A surrogate pair makes one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600. The extra step of 2 passes the low half.
      if (u >= 0xD800 && u < 0xDC00 && i + 3 < s.size()) {
        std::uint32_t lo = (static_cast<unsigned char>(s[i + 2]) << 8) | static_cast<unsigned char>(s[i + 3]);
        if (lo >= 0xDC00 && lo < 0xE000) {
          put(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
          i += 2;
          continue;
        }
      }
      // A surrogate without its partner has no UTF-8 form, so U+FFFD takes its place.
      put(u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
    }
    return out;
  }
  for (unsigned char c : s) put(c);
  return out;
}

std::string FormatOf(const PdfSignatureDict& d) {
  if (d.subFilter == "ETSI.CAdES.detached") return "CAdES";
  if (d.subFilter.empty()) return "PDF";
  return d.subFilter;
}

void FillSigner(const Certificate& cert, SignatureReport& r) {
  r.signerSubject = cert.Subject();
  r.signerIssuer = cert.Issuer();
  r.signerSerial = cert.SerialHex();
  r.signerName = cert.CommonName();
}

std::optional<std::time_t> TimeOfAsn1(const ASN1_TIME* t) {
  struct tm tm {};
  // ASN1_TIME_to_tm reads a null pointer as the current time, so null is refused first; otherwise
  // a missing time would pass as now.
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return std::nullopt;
  return timegm(&tm);
}

// A CMS SignedData (RSA or ECDSA signers) over `signedBytes`, through OpenSSL's CMS.
void CheckCms(std::string_view der, std::string_view signedBytes, const std::string& rangeName,
              std::optional<std::time_t> dictTime, const Options& options, SignatureReport& r) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
  if (!cms || OBJ_obj2nid(CMS_get0_type(cms)) != NID_pkcs7_signed) {
    CMS_ContentInfo_free(cms);
    SetVerdict(r, Verdict::kError, "the signature value is neither a CMS SignedData nor a seal signature");
    return;
  }
  // get1 returns a stack this function owns and frees at the end; get0 only lends what belongs to
  // cms, which must therefore outlive the loop.
  STACK_OF(X509)* certs = CMS_get1_certs(cms);
  STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms);
  // Points each signer info at its certificate among the ones the signature holds.
  CMS_set1_signers_certs(cms, nullptr, 0);
  const int signers = infos ? sk_CMS_SignerInfo_num(infos) : 0;
  if (signers < 1) SetVerdict(r, Verdict::kError, "the signature has no signer");
  for (int i = 0; i < signers; ++i) {
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(infos, i);
    X509* signer = nullptr;
    CMS_SignerInfo_get0_algs(si, nullptr, &signer, nullptr, nullptr);
    if (!signer) {
      SetVerdict(r, Verdict::kError, "the signer's certificate is not in the signature");
      continue;
    }
    // A Certificate is built from DER only, so the borrowed X509 is encoded and parsed again. The
    // buffer is freed after Parse, which reads from it.
    unsigned char* certDer = nullptr;
    const int certLen = i2d_X509(signer, &certDer);
    std::string why;
    std::optional<Certificate> cert =
        certLen > 0 ? Certificate::Parse(std::string_view(reinterpret_cast<char*>(certDer), certLen), &why)
                    : std::nullopt;
    OPENSSL_free(certDer);
    if (!cert) {
      SetVerdict(r, Verdict::kError, "the signer's certificate cannot be read: " + why);
      continue;
    }
    // The report has room for one signer, so the first is shown; the others still count for the
    // verdict.
    if (i == 0) FillSigner(*cert, r);

    // The signing time the signer signed, else the one the dictionary states.
    std::optional<std::time_t> when;
    const int at = CMS_signed_get_attr_by_NID(si, NID_pkcs9_signingTime, -1);
    if (at >= 0) {
      X509_ATTRIBUTE* attr = CMS_signed_get_attr(si, at);
      ASN1_TYPE* value = attr ? X509_ATTRIBUTE_get0_type(attr, 0) : nullptr;
      if (value && (value->type == V_ASN1_UTCTIME || value->type == V_ASN1_GENERALIZEDTIME))
        when = TimeOfAsn1(value->value.utctime);
    }
    if (!when) when = dictTime;
    if (i == 0) r.signingTime = when;

    // The signed bytes pass once through the digests the signature names (OpenSSL's CMS
    // content chain), then the signer info is checked against them.
    BIO* content = BIO_new_mem_buf(signedBytes.data(), static_cast<int>(signedBytes.size()));
    BIO* chain = content ? CMS_dataInit(cms, content) : nullptr;
    bool read = chain != nullptr;
    char buffer[16384];
    // The buffer's content is not used: reading through the chain is what feeds the digests, and
    // CMS_SignerInfo_verify_content needs them over all the bytes.
    while (read) {
      const int n = BIO_read(chain, buffer, sizeof buffer);
      if (n <= 0) break;
    }
    // Signed attributes let two failures be told apart: a bad signature is kInvalid, while a good
    // one whose digest does not match is recorded as a change of rangeName.
    const bool attributes = CMS_signed_get_attr_count(si) > 0;
    if (!read) {
      SetVerdict(r, Verdict::kUnsupported, "the signature's digest algorithm is not supported");
    } else if (attributes) {
      // The signature over the signed attributes, then the digest they carry against the bytes.
      if (CMS_SignerInfo_verify(si) != 1)
        SetVerdict(r, Verdict::kInvalid, "the signature does not verify with the signer's certificate");
      else if (CMS_SignerInfo_verify_content(si, chain) != 1)
        r.changes.push_back({PartChange::Kind::kChanged, rangeName});
    } else if (CMS_SignerInfo_verify_content(si, chain) != 1) {
      // Without attributes the signature is over the bytes themselves: a change of them and a
      // wrong signature look the same.
      SetVerdict(r, Verdict::kInvalid, "the signature does not verify over the signed bytes");
    }
    // Frees the BIOs stacked on `content` and stops there; `content` is freed once below, also
    // when CMS_dataInit gave no chain.
    while (chain && chain != content) {
      BIO* next = BIO_pop(chain);
      BIO_free(chain);
      chain = next;
    }
    BIO_free(content);

    if (!when) {
      SetVerdict(r, Verdict::kError, "the signature has no signing time");
    } else {
      // Validity is measured at the signing time, so a certificate that ran out since then does
      // not count against the signature.
      if (*when < cert->NotBefore() || *when > cert->NotAfter())
        SetVerdict(r, Verdict::kExpired,
                   "the signer's certificate is not valid at the signing time (valid " + FormatTime(cert->NotBefore()) +
                       " to " + FormatTime(cert->NotAfter()) + ")");
      if (options.roots) {
        std::vector<Certificate> held;
        for (int k = 0; certs && k < sk_X509_num(certs); ++k) {
          unsigned char* d = nullptr;
          const int n = i2d_X509(sk_X509_value(certs, k), &d);
          if (n > 0)
            if (auto c = Certificate::Parse(std::string_view(reinterpret_cast<char*>(d), n), nullptr))
              held.push_back(std::move(*c));
          OPENSSL_free(d);
        }
        // Pointers are taken only once `held` is complete, since a growing vector moves its
        // elements.
        std::vector<const Certificate*> helpers;
        for (const Certificate& c : held) helpers.push_back(&c);
        std::string chainWhy;
        if (options.roots->Check(*cert, helpers, *when, &chainWhy)) {
          // Replaces only the initial text, so a good chain of a later signer does not hide "chain
          // invalid" from an earlier one.
          if (r.chain == "chain not checked") r.chain = "chain valid";
        } else {
          r.chain = "chain invalid: " + chainWhy;
          SetVerdict(r, Verdict::kInvalid, "the signer's certificate does not chain to the given roots: " + chainWhy);
        }
      }
    }
  }
  sk_X509_pop_free(certs, X509_free);
  CMS_ContentInfo_free(cms);
}

// Checks one dictionary in two steps: the byte ranges against the file, then the value over the
// joined bytes. A malformed or cut range returns at once, as there are no bytes to check the value
// over. Bytes left unsigned are recorded with SetVerdict, but the value is still checked, so its
// signer gets reported.
SignatureReport CheckOne(std::string_view pdf, const PdfSignatureDict& d, const Options& options) {
  SignatureReport r;
  r.id = std::to_string(d.objectNumber) + " " + std::to_string(d.generation);
  r.type = d.type;
  r.path = "object " + r.id + " at byte " + std::to_string(d.objectOffset);
  r.format = FormatOf(d);
  r.verdict = Verdict::kValid;
  r.chain = "chain not checked";
  const std::optional<std::time_t> dictTime = ParsePdfDate(TextString(d.m));
  r.signingTime = dictTime;
  r.signerName = TextString(d.name);

  // 1. The byte ranges against the file.
  if (!d.hasContents) {
    SetVerdict(r, Verdict::kError, "the signature dictionary has no /Contents string");
    return r;
  }
  const std::uint64_t size = pdf.size();
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;  // [from, to)
  if (d.byteRange.size() < 2 || d.byteRange.size() % 2 || d.byteRange.size() > 64) {
    SetVerdict(r, Verdict::kError, "the /ByteRange is not a list of offset and length pairs");
    return r;
  }
  for (std::size_t i = 0; i < d.byteRange.size(); i += 2) {
    const long long from = d.byteRange[i], len = d.byteRange[i + 1];
    // Refuses the -1 that Collect puts for a non-integer, and keeps from + len at or below 2^49,
    // so the sum cannot overflow.
    if (from < 0 || len < 0 || from > (1LL << 48) || len > (1LL << 48)) {
      SetVerdict(r, Verdict::kError, "the /ByteRange holds a value that is not an offset or a length");
      return r;
    }
    ranges.emplace_back(from, from + len);
  }
  // Ranges may touch but not overlap. From here on they ascend, so the last one reaches furthest
  // and testing its end against the file covers them all.
  for (std::size_t i = 1; i < ranges.size(); ++i)
    if (ranges[i].first < ranges[i - 1].second) {
      SetVerdict(r, Verdict::kError, "the /ByteRange pairs overlap or are out of order");
      return r;
    }
  std::string rangeName;
  for (const auto& [from, to] : ranges) rangeName += (rangeName.empty() ? "" : ", ") + Range(from, to);
  if (ranges.back().second > size) {
    // With a file of 9000 bytes and a last range of 8000 to 12000, the missing part is 9000-12000;
    // a range starting beyond the end of the file is missing whole.
    r.changes.push_back(
        {PartChange::Kind::kMissing, Range(std::max<std::uint64_t>(ranges.back().first, size), ranges.back().second)});
    SetVerdict(r, Verdict::kChanged, "the file ends before the signed bytes do: it was cut after signing");
    return r;
  }
  // The gaps: exactly the signature's own /Contents string may be left out.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps;
  if (ranges.front().first > 0) gaps.emplace_back(0, ranges.front().first);
  for (std::size_t i = 1; i < ranges.size(); ++i)
    if (ranges[i].first > ranges[i - 1].second) gaps.emplace_back(ranges[i - 1].second, ranges[i].first);
  // The hole includes the string's delimiters. For /ByteRange [0 1000 5000 2000] the gap is 1000
  // to 5000, so the "<" of a hex string must sit at 1000 and its ">" at 4999.
  const std::pair<std::uint64_t, std::uint64_t> hole{d.contentsBegin, d.contentsEnd};
  std::string unsigned_;
  bool holeLeftOut = false;
  for (const auto& g : gaps) {
    if (g == hole)
      holeLeftOut = true;
    else
      unsigned_ += (unsigned_.empty() ? "" : ", ") + Range(g.first, g.second);
  }
  if (!unsigned_.empty())
    SetVerdict(r, Verdict::kInvalid, "the signature leaves bytes of the file unsigned: " + unsigned_);
  else if (!holeLeftOut)
    SetVerdict(r, Verdict::kInvalid, "the signed bytes do not leave out the signature's own value");
  // Bytes after the signed ones: an update written after signing. White space alone changes
  // nothing a reader sees.
  const std::uint64_t end = ranges.back().second;
  if (end < size) {
    std::string_view tail = pdf.substr(end);
    if (!std::all_of(tail.begin(), tail.end(), IsSpace))
      r.changes.push_back({PartChange::Kind::kAdded, Range(end, size) + " appended after signing"});
  }
  std::string signedBytes;
  for (const auto& [from, to] : ranges) signedBytes.append(pdf.substr(from, to - from));
  if (signedBytes.size() > INT_MAX) {
    SetVerdict(r, Verdict::kError, "the signed bytes are too many to check (over 2 GB)");
    return r;
  }

  // 2. The signature value: DER, padded with zeros to the size reserved for it.
  const std::optional<ofd::der::Value> top = ofd::der::Read(d.contents);
  if (!top) {
    SetVerdict(r, Verdict::kError, "the signature value is not DER");
    return r;
  }
  const std::string_view der = std::string_view(d.contents).substr(0, top->encodedSize);
  // Refused by name before the value is checked: in adbe.pkcs7.sha1, for one, the signed content
  // is a SHA-1 digest of the ranges, so a check over the bytes themselves would fail a good
  // signature.
  if (d.subFilter == "adbe.x509.rsa_sha1" || d.subFilter == "adbe.pkcs7.sha1" || d.subFilter == "ETSI.RFC3161") {
    SetVerdict(r, Verdict::kUnsupported, "unsupported signature format: /SubFilter /" + d.subFilter);
    return r;
  }
  // Seal signatures and SM2 PKCS#7 go the way of OFD signatures; other CMS through OpenSSL.
  std::string why;
  std::optional<SignedValue> sv = ParseSignedValue(der, &why);
  // A parsed format other than PKCS#7 goes to CheckSignedValue whatever its key. For PKCS#7 the
  // signer's key decides; if the value or the certificate does not read, sm2 stays false and
  // CheckCms gets it.
  bool sm2 = sv && sv->format != SignedValueFormat::kPkcs7;
  if (sv && !sm2)
    if (std::optional<Certificate> c = Certificate::Parse(sv->signerCert, nullptr)) sm2 = c->HasSm2Key();
  if (sm2) {
    // The check may overwrite both fields. The format ends up as the dictionary's with the value's
    // in parentheses, and the dictionary's /Name returns when the check leaves no signer name.
    const std::string dictName = r.signerName;
    const std::string format = r.format;
    CheckSignedValue(*sv, signedBytes, rangeName, dictTime, options, r);
    r.format = format + " (" + r.format + ")";
    if (r.signerName.empty()) r.signerName = dictName;
  } else {
    const std::string dictName = r.signerName;
    CheckCms(der, signedBytes, rangeName, dictTime, options, r);
    if (r.signerName.empty()) r.signerName = dictName;
  }
  return r;
}

}  // namespace

std::vector<PdfSignatureDict> FindPdfSignatureDicts(std::string_view pdf, std::size_t maxDicts, bool* more) {
  std::vector<PdfSignatureDict> out;
  if (more) *more = false;
  const std::vector<std::size_t> starts = ObjectStarts(pdf);
  // Objects read, by start: where they end, 0 for one that does not read. Each is read once.
  std::map<std::size_t, std::size_t> read;
  constexpr std::string_view kKey = "/ByteRange";
  for (std::size_t at = pdf.find(kKey); at != std::string_view::npos; at = pdf.find(kKey, at + kKey.size())) {
    if (at + kKey.size() < pdf.size() && IsRegular(pdf[at + kKey.size()])) continue;
    // The object holding it: the nearest start before it that reads as an object spanning it
    // (a few tried, for an "obj" written inside a string of the dictionary).
    auto it = std::upper_bound(starts.begin(), starts.end(), at);
    for (int tries = 0; tries < 4 && it != starts.begin(); ++tries) {
      --it;
      const std::size_t start = *it;
      // One object can hold several /ByteRange keys. If it was read and reaches past this one,
      // Collect already took its dictionaries, and reading it again would report them twice. If it
      // ended earlier or did not read (0), an earlier start is tried.
      if (auto known = read.find(start); known != read.end()) {
        if (known->second > at) break;  // read already, with what it holds
        continue;
      }
      if (read.size() >= kMaxObjectReads) return out;
      // The view begins at byte 0 of the file and only its end is cut, so the offsets the parser
      // records are file offsets.
      Parser p(pdf.substr(0, std::min(pdf.size(), start + kMaxObjectBytes)), start);
      Obj top;
      long long number = 0, generation = 0;
      const bool ok = p.Unsigned(number) && p.Unsigned(generation) && p.Keyword("obj") && p.Value(top);
      read[start] = ok ? top.end : 0;
      if (!ok || !(top.begin <= at && at < top.end)) continue;
      top.begin = start;
      top.integer = number;
      top.generation = generation;
      std::vector<PdfSignatureDict> found;
      Collect(top, top, found);
      for (PdfSignatureDict& d : found) {
        if (out.size() >= maxDicts) {
          if (more) *more = true;
          return out;
        }
        d.objectOffset = start;
        d.objectNumber = number;
        d.generation = generation;
        out.push_back(std::move(d));
      }
      break;
    }
  }
  return out;
}

std::optional<std::time_t> ParsePdfDate(std::string_view s) {
  if (s.substr(0, 2) == "D:") s.remove_prefix(2);
  std::string digits;
  std::size_t i = 0;
  while (i < s.size() && IsDigit(s[i]) && digits.size() < 14) digits += s[i++];
  // An odd count would split a field, so it is refused. Missing fields come from the matching tail
  // of kDefaults: "202007" skips two characters of it and adds "01000000", giving 20200701000000.
  if (digits.size() < 4 || digits.size() % 2) return std::nullopt;
  static const char* kDefaults = "0101000000";  // month, day, hour, minute, second
  digits += std::string(kDefaults + (digits.size() - 4));
  // The zone: "Z", "+08'00'", "+08'00", "-05", or none (read as UTC).
  std::string zone;
  std::string_view rest = s.substr(i);
  // The apostrophes are dropped: "+08'00'" becomes "+0800" for ParseAsn1Time. The Z forms add
  // nothing, as a time without a zone is read as UTC.
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    zone += rest[0];
    for (char c : rest.substr(1))
      if (IsDigit(c))
        zone += c;
      else if (c != '\'')
        return std::nullopt;
  } else if (!rest.empty() && rest != "Z" && rest != "Z00'00'" && rest != "Z00'00") {
    return std::nullopt;
  }
  return ParseAsn1Time(digits + zone, true);
}

DocumentReport VerifyPdf(std::string_view pdf, const Options& options) {
  DocumentReport report;
  bool more = false;
  const std::vector<PdfSignatureDict> dicts = FindPdfSignatureDicts(pdf, options.maxSignatures, &more);
  for (const PdfSignatureDict& d : dicts) report.signatures.push_back(CheckOne(pdf, d, options));
  // Bytes appended after one signature may be a later revision that another signature covers
  // (a document signed twice): still a change after the first signing, named with the
  // signature that vouches for it.
  auto endOf = [](const PdfSignatureDict& d) -> long long {
    // The end of the last range, or -1 for a malformed list, which can then never be the later
    // one.
    const std::size_t n = d.byteRange.size();
    return n >= 2 && n % 2 == 0 ? d.byteRange[n - 2] + d.byteRange[n - 1] : -1;
  };
  // With three valid signatures made in turn, the first two both have bytes appended, so only the
  // third is without changes and both name it. The loop reads verdicts and changes as CheckOne
  // left them, so it comes before Conclude.
  for (std::size_t i = 0; i < dicts.size(); ++i)
    for (PartChange& c : report.signatures[i].changes) {
      if (c.kind != PartChange::Kind::kAdded) continue;
      for (std::size_t j = 0; j < dicts.size(); ++j)
        if (j != i && endOf(dicts[j]) > endOf(dicts[i]) && report.signatures[j].verdict == Verdict::kValid &&
            report.signatures[j].changes.empty()) {
          c.part += " (signed by the later signature " + report.signatures[j].id + ")";
          break;
        }
    }
  for (SignatureReport& r : report.signatures) Conclude(r);
  // The excess becomes an error entry of its own, added before SetDocumentVerdict so that it is in
  // the report when the document's verdict is set.
  if (more) {
    SignatureReport r;
    r.verdict = Verdict::kError;
    r.message = "too many signatures: over " + std::to_string(options.maxSignatures);
    r.chain = "chain not checked";
    report.signatures.push_back(std::move(r));
  }
  SetDocumentVerdict(report);
  return report;
}

}  // namespace verify
