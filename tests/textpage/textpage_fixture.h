// Shared fixture of the page-text engine tests: a fake document, a real host session (context,
// progress, logger that keeps its lines) and the invoice object under test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "invoice/ofd_invoice.h"
#include "plugin/plugin_log.h"
#include "tests/support/fake_host.h"

namespace textpage_test {

using fakehost::FakeDocument;
using fakehost::FakePageData;
using fakehost::Piece;

inline TextRectItem Item(const char* text, float l, float t, float r, float b, float size = 0) {
  return TextRectItem{CCA_String(text), CCA_GRect(l, t, r, b), size};
}

inline std::string Str(const CCA_String& s) { return s.str(); }

// The piece whose text is exactly text (fails the test when absent).
inline Piece& PieceNamed(FakePageData& page, const std::string& text) {
  for (Piece& p : page.pieces)
    if (p.text == text) return p;
  ADD_FAILURE() << "no piece " << text;
  static Piece none;
  return none;
}

// Labels of a page, each placed at (x, y), 3 mm wide per character and 3 mm high.
struct Label {
  const char* text;
  float x, y;
};

inline void AddLabels(FakePageData& page, const std::vector<Label>& labels) {
  for (const Label& l : labels) {
    float width = 3.0f * static_cast<float>(Utf8ToUtf16(l.text).size());
    page.Add(l.text, l.x, l.y, l.x + width, l.y + 3);
  }
}

// A 210 x 140 standard e-invoice page laid out like the printed form: header block at the
// top right, machine number at the left, buyer and cipher area, a one-line goods table with
// its total line, total with tax, seller and note, signatories.
inline FakePageData& AddStandardPage(FakeDocument& doc) {
  FakePageData& p = doc.AddPage(210, 140);
  p.Add("北京增值税电子普通发票", 60, 6, 120, 12, 5.0f);
  p.Add("机器编号:", 5, 26, 21, 29);
  p.Add("499098530361", 22, 26, 45, 29);
  p.Add("发票代码:", 150, 7, 166, 10);
  p.Add("011002000111", 167, 7, 190, 10);
  p.Add("发票号码:", 150, 12, 166, 15);
  p.Add("12345678", 167, 12, 182, 15);
  p.Add("开票日期:", 150, 18, 166, 21);
  p.Add("2021 年 05 月 20 日", 167, 18, 195, 21);
  p.Add("校验码：", 150, 24, 163, 27);
  p.Add("12345 67890 12345 67890", 164, 24, 205, 27);
  // Buyer.
  p.Add("名称:", 20, 30, 30, 33);
  p.Add("某某科技有限公司", 32, 30, 70, 33);
  p.Add("纳税人识别号:", 20, 35, 42, 38);
  p.Add("91110000123456789X", 44, 35, 80, 38);
  p.Add("地址、电话:", 20, 40, 38, 43);
  p.Add("北京市海淀区 010-12345678", 40, 40, 100, 43);
  p.Add("开户行及账号:", 20, 45, 42, 48);
  p.Add("工商银行 6222000011112222", 44, 45, 100, 48);
  // Cipher area with its vertical label.
  p.Add("密", 125, 30, 128, 33);
  p.Add("03*4<0+2/1>9-8", 130, 30, 205, 33);
  p.Add("码", 125, 36, 128, 39);
  p.Add("5<7>3*+-/0219", 130, 36, 205, 39);
  p.Add("区", 125, 42, 128, 45);
  p.Add("9-8/1*2<3>4+5", 130, 42, 205, 45);
  // Goods table.
  p.Add("货物或应税劳务、服务名称", 5, 53, 50, 56);
  p.Add("规格型号", 55, 53, 70, 56);
  p.Add("单位", 82, 53, 90, 56);
  p.Add("数量", 100, 53, 108, 56);
  p.Add("单价", 120, 53, 128, 56);
  p.Add("金额", 145, 53, 153, 56);
  p.Add("税率", 168, 53, 176, 56);
  p.Add("税额", 190, 53, 198, 56);
  p.Add("*信息技术服务*软件开发", 5, 58, 45, 61);
  p.Add("V1", 58, 58, 62, 61);
  p.Add("套", 84, 58, 87, 61);
  p.Add("1", 105, 58, 107, 61);
  p.Add("100", 125, 58, 131, 61);
  p.Add("100.00", 150, 58, 162, 61);
  p.Add("13%", 170, 58, 177, 61);
  p.Add("13.00", 195, 58, 205, 61);
  p.Add("合计", 10, 86, 20, 89);
  p.Add("¥100.00", 150, 86, 164, 89);
  p.Add("¥13.00", 193, 86, 205, 89);
  // Total with tax.
  p.Add("价税合计(大写)", 20, 92, 50, 95);
  p.Add("壹佰壹拾叁圆整", 55, 92, 90, 95);
  p.Add("(小写)", 140, 92, 156, 95);
  p.Add("¥113.00", 158, 92, 180, 95);
  // Seller and note.
  p.Add("名称:", 20, 103, 30, 106);
  p.Add("某某销售有限公司", 32, 103, 70, 106);
  p.Add("纳税人识别号:", 20, 108, 42, 111);
  p.Add("91310000MA1234567Y", 44, 108, 80, 111);
  p.Add("地址、电话:", 20, 113, 38, 116);
  p.Add("上海市浦东新区 021-87654321", 40, 113, 100, 116);
  p.Add("开户行及账号:", 20, 118, 42, 121);
  p.Add("建设银行 3100000099998888", 44, 118, 100, 121);
  p.Add("备", 116, 104, 119, 107);
  p.Add("注", 116, 112, 119, 115);
  p.Add("订单号A1", 125, 104, 160, 107);
  // Signatories.
  p.Add("收款人:", 5, 125, 17, 128);
  p.Add("张三", 18, 125, 24, 128);
  p.Add("复核:", 50, 125, 59, 128);
  p.Add("李四", 60, 125, 66, 128);
  p.Add("开票人:", 106, 125, 118, 128);
  p.Add("王五", 119, 125, 125, 128);
  p.Add("销售方:(章)", 145, 125, 170, 128);
  return p;
}

class TextPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session = std::make_unique<fakehost::HostSession>(&doc);
    previousLogger = PluginLogger;
    PluginLogger = session->host.GetLogger();
  }
  void TearDown() override {
    PluginLogger = previousLogger;
    session.reset();
  }

  // The text page of page index (created on first use).
  IG_TextPage* TextPageOf(int index) { return doc.Page(index).TextPage(); }

  // A page context over page index of doc, with the session's progress.
  InvoicePageContext ContextFor(int index, int pageType, IG_Search* search) {
    InvoicePageContext c;
    c.pageType = pageType;
    c.document = &doc;
    c.search = search;
    c.pageIndex = index;
    c.textPage = TextPageOf(index);
    c.progress = &session->progress;
    return c;
  }

  std::vector<std::string> Lines(const std::string& prefix) const { return session->LinesStartingWith(prefix); }
  bool HasLine(const std::string& line) const {
    for (const std::string& l : session->LinesStartingWith(line))
      if (l == line) return true;
    return false;
  }

  FakeDocument doc;
  std::unique_ptr<fakehost::HostSession> session;
  OFDInvoice invoice{TQ_DOC_OFD};
  ITQLogger* previousLogger = nullptr;
};

}  // namespace textpage_test
