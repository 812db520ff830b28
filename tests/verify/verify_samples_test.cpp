// Signature verification on the real signed samples, on copies of them changed at run time,
// and against OpenSSL's own command line as an independent check of the same data.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdio>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ofd/document.h"
#include "tests/ofd/ofd_test_util.h"
#include "verify/signed_value.h"
#include "verify/verify.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;
using verify::PartChange;
using verify::Verdict;

// Unpacks an archive held in memory into name and content pairs, in archive order, so that a test
// can edit them and zip them again. If the archive cannot be opened the list is empty, which
// callers can assert on.
Entries ReadEntries(const std::string& zipBytes) {
  Entries out;
  zip_error_t err;
  zip_error_init(&err);
  // The 0 tells libzip not to free the buffer. It reads straight from zipBytes, which must
  // therefore stay alive until the archive is closed.
  zip_source_t* src = zip_source_buffer_create(zipBytes.data(), zipBytes.size(), 0, &err);
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  zip_error_fini(&err);
  if (!z) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    // Names ending in a slash are directory entries without content, so they are left out.
    if (zip_stat_index(z, i, 0, &st) != 0 || std::string(st.name).back() == '/') continue;
    // st.size is the uncompressed size, so one read can fill the whole string.
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, i, 0);
    zip_fread(f, data.data(), data.size());
    zip_fclose(f);
    out.emplace_back(st.name, std::move(data));
  }
  // Closes the archive without writing anything back and releases the source that was opened with
  // it.
  zip_discard(z);
  return out;
}

// Returns a reference into the list so that a test can edit an entry in place. Adding or removing
// entries may move them, so the reference should not be kept across such a change.
std::string& Entry(Entries& e, const std::string& name) {
  for (auto& kv : e)
    if (kv.first == name) return kv.second;
  ADD_FAILURE() << "no entry " << name;
  // Static, because the reference returned has to outlive the call; a missing name is recorded as
  // a failure and the test can go on to the end.
  static std::string none;
  return none;
}

// Opens the bytes as a document and verifies every signature in it. The default options name no
// roots, so certificate chains are not checked unless the caller asks for it.
verify::DocumentReport VerifyBytes(const std::string& bytes, const verify::Options& o = {}) {
  ofd::Error e;
  auto doc = ofd::Document::OpenMemory(bytes, e);
  EXPECT_TRUE(doc) << e.message;
  if (!doc) return {};
  return verify::VerifyDocument(*doc, o);
}

verify::DocumentReport VerifySample(const std::string& name) { return VerifyBytes(ofdtest::ReadSample(name)); }

// Flattens the list of changes to one string, so that a single comparison checks kinds, parts and
// order. Every item ends in "; ", the last one too, and expected strings have to end the same way.
std::string Changes(const verify::SignatureReport& s) {
  std::string out;
  for (const PartChange& c : s.changes) out += std::string(verify::ChangeKindName(c.kind)) + " " + c.part + "; ";
  return out;
}

// Runs the whole path on untouched files in both signature formats. Each expected row was fixed
// from the sample, so a difference points at how the signed value or the certificate is read.
TEST(VerifySamples, EverySignedSampleVerifiesWithItsSignerAndTime) {
  struct Expect {
    const char* file;
    const char* format;
    const char* signer;  // common name of the signer's certificate
    // In UTC, as FormatTime writes it.
    const char* time;
    const char* seal;  // "" for a plain signature
  };
  const Expect cases[] = {
      {"standard-1p.ofd", "SES v4", "浙江省税务监制章电子证书", "2020-07-23T13:09:07Z", "国家税务总局浙江省税务局"},
      {"standard-1p-discount.ofd", "SES v4", "国家税务总局江苏省税务局", "2023-09-06T01:25:03Z",
       "国家税务总局江苏省税务局"},
      {"standard-1p-address-two-lines.ofd", "SES v4", "浙江省税务监制章电子证书", "2023-07-18T06:32:20Z",
       "国家税务总局浙江省税务局"},
      {"standard-goodslist-5p.ofd", "SES v4", "全国统一发票监制章国家税务总局重庆市税务局", "2020-08-17T11:13:29Z",
       "测试全国统一发票监制章国家税务总局重庆市税务局"},
      {"railway-ticket.ofd", "PKCS#7", "电子发票（铁路电子客票）", "2022-03-17T07:20:54Z", ""},
      {"not-invoice-bank-receipt.ofd", "PKCS#7", "The Certificate For CCB Bank Receipt", "2026-05-13T15:25:43Z", ""},
      // Its writer drops the trailing zero bytes of BIT STRINGs (signed_value.cpp).
      {"not-invoice-bank-receipt-b.ofd", "SES v4", "CFCA@中国工商银行股份有限公司@N91100000100003962T@10",
       "2022-06-29T06:06:41Z", "中国工商银行股份有限公司电子回单专用章"},
  };
  for (const Expect& c : cases) {
    SCOPED_TRACE(c.file);
    verify::DocumentReport rep = VerifySample(c.file);
    // Stops the test before signatures[0] is read if the report has no entry.
    ASSERT_EQ(rep.signatures.size(), 1u);
    const verify::SignatureReport& s = rep.signatures[0];
    EXPECT_EQ(s.verdict, Verdict::kValid) << s.message;
    EXPECT_TRUE(rep.Verified());
    EXPECT_EQ(s.format, c.format);
    EXPECT_EQ(s.signerName, c.signer);
    ASSERT_TRUE(s.signingTime);
    EXPECT_EQ(verify::FormatTime(*s.signingTime), c.time);
    EXPECT_EQ(s.sealName, c.seal);
    EXPECT_FALSE(s.signerSerial.empty());
    EXPECT_NE(s.signerIssuer, "");
    // No roots are passed, and a signature can be valid without them: the verdict and the state of
    // the chain are reported separately.
    EXPECT_EQ(s.chain, "chain not checked");
    EXPECT_TRUE(s.changes.empty()) << Changes(s);
  }
}

// Covers a document with more than one signature: each gets its own report and its own list of
// changes, and the document has a verdict besides.
TEST(VerifySamples, TheRealEstateCertificateWasChangedAfterBothSignatures) {
  // Its page content is dated three months after the signatures and is written with tab
  // indentation; both signatures' references disagree with the same parts.
  verify::DocumentReport rep = VerifySample("not-invoice-certificate.ofd");
  ASSERT_EQ(rep.signatures.size(), 2u);
  for (const verify::SignatureReport& s : rep.signatures) {
    SCOPED_TRACE(s.id);
    EXPECT_EQ(s.verdict, Verdict::kChanged) << s.message;
    // The order is part of the expectation: references that disagree come first, then the parts no
    // reference mentions.
    EXPECT_EQ(Changes(s),
              "changed OFD.xml; changed Doc_0/Document.xml; changed Doc_0/Pages/Page_0/Content.xml; "
              "added Doc_0/DocumentRes.xml; added Doc_0/PublicRes.xml; added Doc_0/Res/Font7.ttf; ");
  }
  EXPECT_EQ(rep.signatures[0].format, "SES v4");
  EXPECT_EQ(rep.signatures[1].format, "PKCS#7");
  EXPECT_EQ(rep.verdict, Verdict::kChanged);
}

// A document without signatures is neither valid nor invalid: its verdict stays unset, and
// Verified() must still be false so that unsigned is not taken for verified.
TEST(VerifySamples, UnsignedSamplesHaveNoVerdict) {
  for (const char* name : {"toll-1p.ofd", "digital-special-1p.ofd", "standard-text-only.ofd"}) {
    verify::DocumentReport rep = VerifySample(name);
    EXPECT_TRUE(rep.signatures.empty()) << name;
    EXPECT_FALSE(rep.verdict) << name;
    EXPECT_FALSE(rep.Verified()) << name;
  }
}

// Copies of a signed sample changed at run time: each change gives its verdict and names
// the part.
TEST(VerifyTampered, EachChangeGivesItsVerdictAndNamesThePart) {
  struct Case {
    const char* what;
    const char* sample;
    // Edits the unpacked entries in place before they are zipped again.
    std::function<void(Entries&)> change;
    Verdict verdict;
    std::string changes;  // Changes() of the signature
  };
  const std::string content = "Doc_0/Pages/Page_0/Content.xml";
  // Flips one bit and leaves every length alone, so the value still parses. That is why the cases
  // using it expect kInvalid, a signature that does not verify, and not kError.
  auto flipLast = [](std::string& s) { s.back() = static_cast<char>(s.back() ^ 0x01); };
  const Case cases[] = {
      {"one byte of a signed part", "standard-1p.ofd", [&](Entries& e) { Entry(e, content)[100] ^= 0x20; },
       Verdict::kChanged, "changed " + content + "; "},
      {"one byte of a signed part (PKCS#7)", "railway-ticket.ofd", [&](Entries& e) { Entry(e, content)[100] ^= 0x20; },
       Verdict::kChanged, "changed " + content + "; "},
      {"a signed part removed", "standard-1p.ofd",
       [](Entries& e) { std::erase_if(e, [](const auto& kv) { return kv.first == "Doc_0/Res/image_78.jb2"; }); },
       Verdict::kChanged, "missing Doc_0/Res/image_78.jb2; "},
      {"a part added", "standard-1p.ofd", [](Entries& e) { e.emplace_back("Doc_0/Pages/Page_1/Content.xml", "<x/>"); },
       Verdict::kChanged, "added Doc_0/Pages/Page_1/Content.xml; "},
      {"a part added (PKCS#7)", "railway-ticket.ofd", [](Entries& e) { e.emplace_back("Doc_0/Res/extra.png", "png"); },
       Verdict::kChanged, "added Doc_0/Res/extra.png; "},
      {"the signature value", "standard-1p.ofd",
       [&](Entries& e) { flipLast(Entry(e, "Doc_0/Signs/Sign_0/SignedValue.dat")); }, Verdict::kInvalid, ""},
      {"the signature value (PKCS#7)", "railway-ticket.ofd",
       [&](Entries& e) { flipLast(Entry(e, "Doc_0/Signs/Sign_0/SignedValue.dat")); }, Verdict::kInvalid, ""},
      {"the signer's certificate", "standard-1p.ofd",
       [](Entries& e) {
         // A byte of the subject in the certificate outside the signed data (its last copy;
         // the first is the seal's list of signers).
         std::string& v = Entry(e, "Doc_0/Signs/Sign_0/SignedValue.dat");
         // Searching from the end finds the last copy of the name, the one in the certificate that
         // the signature does not cover.
         std::size_t at = v.rfind("浙江省税务监制章电子证书");
         ASSERT_NE(at, std::string::npos);
         // Each of these characters takes three bytes in UTF-8, and this is the third byte of the
         // first one. Flipping its low bit turns 99 into 98, which gives another valid character
         // of the same length, so the certificate still parses and only its content differs.
         v[at + 2] ^= 0x01;
       },
       Verdict::kInvalid, ""},
      {"a check value rewritten to match a changed part", "standard-1p.ofd",
       [&](Entries& e) {
         std::string& page = Entry(e, content);
         // The page no longer matches its reference after this; the steps below rewrite the
         // reference so that the two agree again.
         page[100] ^= 0x20;
         std::string& sig = Entry(e, "Doc_0/Signs/Sign_0/Signature.xml");
         // The check value the sample's Signature.xml holds for the page, used to find the right
         // reference among several.
         const std::string old = "oxf0mtHtFNquwVL1S/rDAQyTNJ+65G3nOG5KVvOrCUA=";
         std::size_t at = sig.find(old);
         // Leaves only this lambda, not the test, but the failure is recorded, so a sample without
         // the expected value cannot pass unnoticed.
         ASSERT_NE(at, std::string::npos);
         std::string digest = verify::Sm3(page);
         // base64 of the new digest
         static const char* b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
         std::string enc;
         // Three bytes make four characters. The 32-byte digest is ten full groups and one of two
         // bytes, which gives 44 characters with a single '=' at the end.
         for (std::size_t i = 0; i < digest.size(); i += 3) {
           unsigned n = static_cast<unsigned char>(digest[i]) << 16;
           if (i + 1 < digest.size()) n |= static_cast<unsigned char>(digest[i + 1]) << 8;
           if (i + 2 < digest.size()) n |= static_cast<unsigned char>(digest[i + 2]);
           enc += b64[(n >> 18) & 63];
           enc += b64[(n >> 12) & 63];
           enc += i + 1 < digest.size() ? b64[(n >> 6) & 63] : '=';
           enc += i + 2 < digest.size() ? b64[n & 63] : '=';
         }
         // The page and its reference now agree, but Signature.xml itself has new bytes. Its
         // digest is inside the signed value, so the change shows up there, and the expected part
         // is Signature.xml instead of the page.
         sig.replace(at, old.size(), enc);
       },
       Verdict::kChanged, "changed Doc_0/Signs/Sign_0/Signature.xml; "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Read afresh for each case, so no change carries over to the next.
    Entries e = ReadEntries(ofdtest::ReadSample(c.sample));
    ASSERT_FALSE(e.empty());
    c.change(e);
    verify::DocumentReport rep = VerifyBytes(ofdtest::BuildZip(e));
    ASSERT_EQ(rep.signatures.size(), 1u);
    const verify::SignatureReport& s = rep.signatures[0];
    EXPECT_EQ(s.verdict, c.verdict) << s.message;
    EXPECT_EQ(Changes(s), c.changes);
    EXPECT_FALSE(rep.Verified());
    // The message is meant for people and has to name at least the first part that differs.
    if (c.verdict == Verdict::kChanged) EXPECT_NE(s.message.find(s.changes.at(0).part), std::string::npos) << s.message;
  }
  // The untouched copy, rebuilt the same way, still verifies.
  for (const char* sample : {"standard-1p.ofd", "railway-ticket.ofd"}) {
    // The control for the cases above: unpacking and zipping alone must not break a signature, or
    // their verdicts would prove nothing about the edits.
    verify::DocumentReport rep = VerifyBytes(ofdtest::BuildZip(ReadEntries(ofdtest::ReadSample(sample))));
    EXPECT_TRUE(rep.Verified()) << sample;
  }
}

// A signed package given a second entry that aliases a signed part (the reader would serve
// one, another reader the other, the signature covering either) is refused at open.
TEST(VerifyTampered, AnAliasOfASignedPartIsRefusedAsAmbiguous) {
  // Three spellings that lead to a part already in the package: through a parent folder, through
  // the current folder, and with a backslash as separator.
  for (const char* alias : {"Doc_0/../OFD.xml", "./Doc_0/Pages/Page_0/Content.xml", "Doc_0\\Document.xml"}) {
    SCOPED_TRACE(alias);
    Entries e = ReadEntries(ofdtest::ReadSample("standard-1p.ofd"));
    // Placed first in the archive, ahead of the real part, where a reader that takes the first
    // match would find it.
    e.insert(e.begin(), {alias, "<ofd:OFD xmlns:ofd=\"http://www.ofdspec.org/2016\"/>"});
    ofd::Error err;
    EXPECT_FALSE(ofd::Document::OpenMemory(ofdtest::BuildZip(e), err));
    EXPECT_NE(err.message.find("ambiguous package"), std::string::npos) << err.message;
    // The message has to quote the alias as it was spelled, so that the offending entry can be
    // found.
    EXPECT_NE(err.message.find(alias), std::string::npos) << err.message;
  }
}

// The bounds of one document: signatures past the bound are errors naming it, and added
// parts past theirs are counted, not listed.
TEST(VerifyTampered, ManySignaturesAndAddedPartsStayBounded) {
  Entries e = ReadEntries(ofdtest::ReadSample("standard-1p.ofd"));
  std::string list =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ofd:Signatures xmlns:ofd=\"http://www.ofdspec.org/2016\">";
  // All five entries point at the same good signature, so any difference between their reports
  // comes from the bound and not from the data.
  for (int i = 0; i < 5; ++i)
    list += "<ofd:Signature ID=\"" + std::to_string(i) + "\" BaseLoc=\"/Doc_0/Signs/Sign_0/Signature.xml\"/>";
  Entry(e, "Doc_0/Signs/Signatures.xml") = list + "</ofd:Signatures>";
  // Seven parts that no reference lists. With the bound of 4 set below, four are named and the
  // other three become the single item "(and 3 more)".
  for (int i = 0; i < 7; ++i) e.emplace_back("Doc_0/Extra/" + std::to_string(i) + ".xml", "<x/>");
  ofd::Error err;
  auto doc = ofd::Document::OpenMemory(ofdtest::BuildZip(e), err);
  ASSERT_TRUE(doc) << err.message;
  verify::Options o;
  o.maxSignatures = 3;
  o.maxAddedNamed = 4;
  verify::DocumentReport rep = verify::VerifyDocument(*doc, o);
  // The bound limits the work, not the report: entries past it still appear, each with its own
  // error, so none is dropped silently.
  ASSERT_EQ(rep.signatures.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const verify::SignatureReport& s = rep.signatures[i];
    // Indexes 0 to 2 are within maxSignatures = 3 and are verified in full; 3 and 4 are refused.
    if (i < 3) {
      EXPECT_EQ(s.verdict, Verdict::kChanged) << s.message;
      EXPECT_EQ(Changes(s),
                "added Doc_0/Extra/0.xml; added Doc_0/Extra/1.xml; added Doc_0/Extra/2.xml; "
                "added Doc_0/Extra/3.xml; added (and 3 more); ");
    } else {
      EXPECT_EQ(s.verdict, Verdict::kError);
      EXPECT_EQ(s.message, "too many signatures: over 3");
    }
  }
}

// Broken signatures are an error for that signature, never a crash.
TEST(VerifyTampered, MalformedSignaturesAreErrorsOfThatSignature) {
  const std::string value = "Doc_0/Signs/Sign_0/SignedValue.dat";
  const std::string sigXml = "Doc_0/Signs/Sign_0/Signature.xml";
  // The inner lambda captures by copy, so it holds its own bytes when the loop calls it later.
  auto setValue = [&](std::string v) { return [=](Entries& e) { Entry(e, value) = v; }; };
  // Makes a change that swaps one piece of text in Signature.xml. If the text is not there the
  // assertion fails, so a case cannot run on an unedited file by mistake.
  auto editSig = [&](std::string from, std::string to) {
    return [=](Entries& e) {
      std::string& s = Entry(e, sigXml);
      std::size_t at = s.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      s.replace(at, from.size(), to);
    };
  };
  std::string nested;  // SEQUENCE inside SEQUENCE, 5000 deep
  for (int i = 0; i < 5000; ++i)
    nested = "\x30" + std::string(1, static_cast<char>(nested.size() < 128 ? nested.size() : 0)) + nested;
  struct Case {
    const char* what;
    std::function<void(Entries&)> change;
    Verdict verdict;
    // Looked for as a substring, so the rest of the wording may change freely.
    const char* message;  // part of the message
  };
  const Case cases[] = {
      {"empty signed value", setValue(""), Verdict::kError, "not DER"},
      {"not DER", setValue("garbage that is not DER"), Verdict::kError, "not DER"},
      {"absurd length", setValue(std::string("\x30\x84\x7f\xff\xff\xff\x02\x01\x04", 9)), Verdict::kError, "not DER"},
      {"truncated", [&](Entries& e) { Entry(e, value).resize(3000); }, Verdict::kError, "not DER"},
      {"nested sequences", setValue(nested), Verdict::kError, ""},
      {"inner value cut short",
       [&](Entries& e) {
         std::string& v = Entry(e, value);
         // The bytes are 30 82 13 f9 for the outer sequence, then 30 82 for the inner one, so
         // index 5 is the inner length's first byte. 82 announced two more length bytes; 7f is a
         // short length of 127, which ends the inner sequence far too early while the outer one
         // stays intact.
         v[5] = '\x7f';  // the TBS_Sign length byte (30 82 13 f9 | 30 82 ..)
       },
       Verdict::kError, ""},
      {"a reference outside the package", editSig("FileRef=\"/Doc_0/PublicRes.xml\"", "FileRef=\"/../../etc/passwd\""),
       Verdict::kError, "outside the package"},
      {"a reference to a part that is not there",
       editSig("FileRef=\"/Doc_0/PublicRes.xml\"", "FileRef=\"/Doc_0/Nothing.xml\""), Verdict::kChanged,
       "Doc_0/Nothing.xml (missing)"},
      {"the signed value missing",
       [&](Entries& e) { std::erase_if(e, [&](const auto& kv) { return kv.first == value; }); }, Verdict::kError,
       "cannot be read"},
      {"Signature.xml broken", [&](Entries& e) { Entry(e, sigXml).resize(200); }, Verdict::kError, ""},
      {"unsupported digest method", editSig("CheckMethod=\"1.2.156.10197.1.401\"", "CheckMethod=\"MD5\""),
       Verdict::kUnsupported, "MD5"},
      {"check value not base64", editSig("apPHSySFCsB5RsQ100pTzriJ7A0P3QWtKPeZxh4FDgE=", "***"), Verdict::kError,
       "not base64"},
  };
  // Read once and copied for each case, so every change starts from the same good package.
  const Entries original = ReadEntries(ofdtest::ReadSample("standard-1p.ofd"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Entries e = original;
    c.change(e);
    verify::DocumentReport rep = VerifyBytes(ofdtest::BuildZip(e));
    // The broken signature still has to be reported as one entry; opening the document must not
    // fail because of it.
    ASSERT_EQ(rep.signatures.size(), 1u);
    EXPECT_EQ(rep.signatures[0].verdict, c.verdict) << rep.signatures[0].message;
    EXPECT_NE(rep.signatures[0].message.find(c.message), std::string::npos) << rep.signatures[0].message;
  }
}

// OpenSSL's own command line checks the same data, signature and key, independently of the
// verifier's SM2 code: the signed data verifies, and one byte changed in it does not.
TEST(VerifyOracle, OpensslCommandLineAgreesOnTheSameData) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("verify_oracle_" + std::to_string(getpid()));
  fs::create_directories(dir);
  // Saves bytes for the command line and returns the path. The stream is a temporary and closes at
  // the end of its statement, so the file is complete before a command reads it.
  auto write = [&](const char* name, std::string_view bytes) {
    std::ofstream(dir / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return (dir / name).string();
  };
  // Runs a shell command and returns what it printed. Error output is merged in, so a failing
  // command shows up in the text the test compares.
  auto run = [](const std::string& cmd) {
    std::string out;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buf[256];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
    return out;
  };
  for (const char* sample : {"standard-1p.ofd", "railway-ticket.ofd", "standard-goodslist-5p.ofd"}) {
    SCOPED_TRACE(sample);
    Entries e = ReadEntries(ofdtest::ReadSample(sample));
    std::string why;
    // Supplies the three pieces OpenSSL needs: the certificate, the exact bytes that were signed
    // and the signature. The parsing is still the project's own; the independent part is the check
    // made on the result.
    std::optional<verify::SignedValue> sv =
        verify::ParseSignedValue(Entry(e, "Doc_0/Signs/Sign_0/SignedValue.dat"), &why);
    ASSERT_TRUE(sv) << why;
    const std::string cert = write("cert.der", sv->signerCert);
    const std::string data = write("data.bin", sv->signedData);
    const std::string sig = write("sig.der", sv->signature);
    const std::string pub = (dir / "pub.pem").string();
    // openssl dgst verifies with a public key, not a certificate, so the key is extracted first.
    // The command prints nothing on success, which makes any output a failure.
    ASSERT_EQ(run("openssl x509 -inform DER -in " + cert + " -pubkey -noout -out " + pub), "");
    // The distid option passes the SM2 signer ID, which is hashed ahead of the data; with another
    // ID the same signature would not verify.
    const std::string verifyCmd =
        "openssl dgst -sm3 -verify " + pub + " -sigopt distid:1234567812345678 -signature " + sig + " ";
    EXPECT_NE(run(verifyCmd + data).find("Verified OK"), std::string::npos);
    std::string changed = sv->signedData;
    // One bit in the middle, so the length stays the same and the content is the only difference.
    changed[changed.size() / 2] ^= 0x01;
    // Looks for the explicit failure text, because a command that could not run at all would also
    // lack "Verified OK".
    EXPECT_NE(run(verifyCmd + write("changed.bin", changed)).find("Verification failure"), std::string::npos);
    // The reference digests: OpenSSL's SM3 of the page content against its CheckValue.
    const std::string page = write("page.xml", Entry(e, "Doc_0/Pages/Page_0/Content.xml"));
    // With -r the digest comes first on the line and the file name after it, so the 64 hex digits
    // of the 32 bytes are the first 64 characters.
    std::string hex = run("openssl dgst -sm3 -r " + page);
    std::string mine;
    // The unsigned type matters: a signed char of 0x80 or more would be extended to a negative int
    // and print as eight digits instead of two.
    for (unsigned char ch : verify::Sm3(Entry(e, "Doc_0/Pages/Page_0/Content.xml"))) {
      char b[3];
      std::snprintf(b, sizeof b, "%02x", ch);
      mine += b;
    }
    EXPECT_EQ(hex.substr(0, 64), mine);
  }
  fs::remove_all(dir);
}

}  // namespace
