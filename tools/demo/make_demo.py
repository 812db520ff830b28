#!/usr/bin/python3
"""Writes the demo invoices of data/demo/: OFD packages laid out like real e-invoices, filled
with made-up parties, numbers and amounts.

    /usr/bin/python3 tools/demo/make_demo.py [--out DIR] [--truth]

Without --out the files go to data/demo/ beside this script's project. --truth prints, instead,
the values a correct extraction gives for each document (the JSON block of data/demo/README.md).

Everything is fixed: entry order, timestamps, IDs and texts, so two runs give the same bytes.
Only the Python standard library is used.

Geometry. Label boxes, value boxes, baselines, advances, font sizes and CTMs are the ones real
issuing systems print (measured from real invoices of each layout and baked into the tables
below), because the readers find labels and values through fixed page windows. Coordinates are
page millimetres, origin top-left; a TextCode's X/Y are relative to its object's Boundary.
"""

import argparse
import json
import os
import sys
import zipfile
from decimal import ROUND_HALF_UP, Decimal
from xml.sax.saxutils import escape, quoteattr

OFD_NS = "http://www.ofdspec.org/2016"
FP_NS = "http://www.edrm.org.cn/schema/e-invoice/2019"
# Every entry gets this timestamp, so the packages do not change from run to run.
ZIP_TIME = (2024, 6, 1, 12, 0, 0)

CJK_SIZE = 3.175  # the body font size of every layout here (9 pt)


# --------------------------------------------------------------------------------------------
# Numbers, advances and DeltaX lists


def num(v):
    """A coordinate as real generators write it: at most four decimals, no trailing zeros."""
    text = "%.4f" % v
    text = text.rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


def is_wide(ch):
    return ord(ch) > 0x7F and ch != "\u00a5"


def song(size):
    """宋体/楷体 advances: a CJK or full-width glyph is as wide as the size, others half."""
    return lambda ch: size if is_wide(ch) else size / 2


def courier(size):
    """Courier New: every glyph advances 0.6 of the size."""
    return lambda ch: size * 0.6


def compress(values):
    """A DeltaX/DeltaY list in the "g N d" repeat form for runs, plain numbers elsewhere."""
    out = []
    i = 0
    while i < len(values):
        j = i
        while j < len(values) and values[j] == values[i]:
            j += 1
        run = j - i
        if run >= 2:
            out.append("g %d %s" % (run, num(values[i])))
        else:
            out.append(num(values[i]))
        i = j
    return " ".join(out)


def deltas(text, adv):
    return [adv(ch) for ch in text[:-1]]


def width(text, adv):
    return sum(adv(ch) for ch in text)


def money(v):
    return Decimal(v).quantize(Decimal("0.01"), rounding=ROUND_HALF_UP)


def cn_upper(amount):
    """The amount in capital numerals as printed after 价税合计（大写）."""
    digits = "零壹贰叁肆伍陆柒捌玖"
    units = ["", "拾", "佰", "仟"]
    big = ["", "万", "亿"]
    cents = int((money(amount) * 100).to_integral_value())
    yuan, jiao, fen = cents // 100, (cents // 10) % 10, cents % 10
    out = ""
    if yuan:
        groups = []
        n = yuan
        while n:
            groups.append(n % 10000)
            n //= 10000
        zero = False
        for gi in range(len(groups) - 1, -1, -1):
            g = groups[gi]
            if g == 0:
                zero = True
                continue
            part = ""
            for pos in range(3, -1, -1):
                d = (g // 10 ** pos) % 10
                if d == 0:
                    if part or (out and not zero):
                        zero = True
                    continue
                if zero and (part or out):
                    part += "零"
                zero = False
                part += digits[d] + units[pos]
            out += part + big[gi]
            zero = g % 10 == 0
        out += "圆"
    if jiao == 0 and fen == 0:
        return out + "整"
    if jiao:
        out += digits[jiao] + "角"
    elif yuan:
        out += "零"
    if fen:
        out += digits[fen] + "分"
    else:
        out += "整"
    return out


# --------------------------------------------------------------------------------------------
# Building parts


class Ids:
    """Unit IDs of one document, handed out in order."""

    def __init__(self):
        self.last = 0

    def next(self):
        self.last += 1
        return self.last


def attrs(**kv):
    return "".join(" %s=%s" % (k, quoteattr(str(v))) for k, v in kv.items() if v is not None)


class Layer:
    def __init__(self, ids):
        self.ids = ids
        self.objects = []
        self.refs = {}  # field name -> list of object IDs (for custom tags)

    def text(self, box, font, size, text, x=0.0, y=None, adv=None, align="left", dx=None, dy=None,
             fixed=False, ctm=None, color=None, ref=None):
        """One TextObject. box = (left, top, width, height); y is the baseline in the box.

        align "left" starts at x; "right" ends the run at box width minus x; "centre" centres it.
        With fixed (or dx/dy given) the DeltaX/DeltaY lists are written as they stand (the label
        tables carry the printed lists), None meaning no list; otherwise DeltaX comes from adv.
        """
        oid = self.ids.next()
        adv = adv or song(size)
        if not fixed and dx is None and dy is None:
            w = width(text, adv)
            if align == "right":
                x = box[2] - x - w
            elif align == "centre":
                x = (box[2] - w) / 2
            dx = compress(deltas(text, adv)) if len(text) > 1 else None
        if y is None:
            y = size * 0.86
        body = ""
        if color:
            body += "<ofd:FillColor%s/>" % attrs(Value=color)
        body += "<ofd:TextCode%s>%s</ofd:TextCode>" % (
            attrs(X=num(x), Y=num(y), DeltaX=dx, DeltaY=dy), escape(text))
        self.objects.append("<ofd:TextObject%s>%s</ofd:TextObject>" % (
            attrs(ID=oid, CTM=ctm, Boundary=" ".join(num(v) for v in box), Font=font, Size=num(size)), body))
        if ref:
            self.refs.setdefault(ref, []).append(oid)
        return oid

    def path(self, box, data, line_width="0.25", ctm=None, color=None, stroke=None, extra=None):
        oid = self.ids.next()
        body = ""
        if color:
            body += "<ofd:FillColor%s/>" % attrs(Value=color[0], ColorSpace=color[1])
        if stroke:
            body += "<ofd:StrokeColor%s/>" % attrs(Value=stroke[0], ColorSpace=stroke[1])
        body += "<ofd:AbbreviatedData>%s</ofd:AbbreviatedData>" % escape(data)
        extra = extra or {}
        self.objects.append("<ofd:PathObject%s>%s</ofd:PathObject>" % (
            attrs(ID=oid, CTM=ctm, Boundary=" ".join(num(v) for v in box), LineWidth=line_width, **extra), body))
        return oid

    def xml(self, layer_id, draw_param=None):
        return "<ofd:Layer%s>%s</ofd:Layer>" % (attrs(ID=layer_id, DrawParam=draw_param), "".join(self.objects))


def xml_part(root):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n' + root).encode("utf-8")


def page_xml(layer_xml, template_id=None, physical_box=None):
    area = ""
    if physical_box:
        area = "<ofd:Area><ofd:PhysicalBox>%s</ofd:PhysicalBox></ofd:Area>" % physical_box
    tpl = ""
    if template_id is not None:
        tpl = '<ofd:Template TemplateID="%d" ZOrder="Background"/>' % template_id
    return xml_part('<ofd:Page xmlns:ofd="%s">%s%s<ofd:Content>%s</ofd:Content></ofd:Page>' % (
        OFD_NS, area, tpl, layer_xml))


def ofd_xml(doc_id, creation_date, custom_datas):
    datas = "".join("<ofd:CustomData Name=%s>%s</ofd:CustomData>" % (quoteattr(k), escape(v))
                    for k, v in custom_datas)
    if datas:
        datas = "<ofd:CustomDatas>%s</ofd:CustomDatas>" % datas
    return xml_part(
        '<ofd:OFD xmlns:ofd="%s" DocType="OFD" Version="1.1"><ofd:DocBody><ofd:DocInfo>'
        "<ofd:DocID>%s</ofd:DocID><ofd:Author>billtally demo</ofd:Author>"
        "<ofd:CreationDate>%s</ofd:CreationDate><ofd:Creator>billtally make_demo.py</ofd:Creator>"
        "%s</ofd:DocInfo>"
        "<ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot></ofd:DocBody></ofd:OFD>" % (
            OFD_NS, doc_id, creation_date, datas))


def public_res(fonts, color_space_id, draw_params=""):
    font_xml = "".join('<ofd:Font ID="%d" FontName=%s FamilyName=%s/>' % (fid, quoteattr(name), quoteattr(name))
                       for fid, name in fonts)
    return xml_part(
        '<ofd:Res xmlns:ofd="%s" BaseLoc="Res"><ofd:ColorSpaces><ofd:ColorSpace ID="%d" Type="RGB" '
        'BitsPerComponent="8"/></ofd:ColorSpaces>%s<ofd:Fonts>%s</ofd:Fonts></ofd:Res>' % (
            OFD_NS, color_space_id, draw_params, font_xml))


def draw_param(dp_id, color, color_space_id, line_width="0.25"):
    return ('<ofd:DrawParam ID="%d" LineWidth="%s"><ofd:FillColor Value="%s" ColorSpace="%d"/>'
            '<ofd:StrokeColor Value="%s" ColorSpace="%d"/></ofd:DrawParam>' % (
                dp_id, line_width, color, color_space_id, color, color_space_id))


def document_res(draw_params):
    return xml_part('<ofd:Res xmlns:ofd="%s" BaseLoc="Res"><ofd:DrawParams>%s</ofd:DrawParams></ofd:Res>' % (
        OFD_NS, draw_params))


def document_xml(max_id, templates, pages, page_box, attachments=False, custom_tags=False):
    tpl = "".join('<ofd:TemplatePage ID="%d" BaseLoc="Tpls/Tpl_%d/Content.xml"/>' % (tid, i)
                  for i, tid in enumerate(templates))
    pg = "".join('<ofd:Page ID="%d" BaseLoc="Pages/Page_%d/Content.xml"/>' % (pid, i) for i, pid in enumerate(pages))
    tail = ""
    if attachments:
        tail += "<ofd:Attachments>Attachs/Attachments.xml</ofd:Attachments>"
    if custom_tags:
        tail += "<ofd:CustomTags>Tags/CustomTags.xml</ofd:CustomTags>"
    return xml_part(
        '<ofd:Document xmlns:ofd="%s"><ofd:CommonData><ofd:MaxUnitID>%d</ofd:MaxUnitID>%s'
        "<ofd:PageArea><ofd:PhysicalBox>%s</ofd:PhysicalBox></ofd:PageArea>"
        "<ofd:DocumentRes>DocumentRes.xml</ofd:DocumentRes><ofd:PublicRes>PublicRes.xml</ofd:PublicRes>"
        "</ofd:CommonData><ofd:Pages>%s</ofd:Pages>%s</ofd:Document>" % (OFD_NS, max_id, tpl, page_box, pg, tail))


def write_package(path, parts):
    """parts: list of (name, bytes), written in this order with fixed timestamps."""
    tmp = path + ".tmp"
    with zipfile.ZipFile(tmp, "w") as z:
        for name, data in parts:
            info = zipfile.ZipInfo(name, date_time=ZIP_TIME)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3
            info.external_attr = 0o100644 << 16
            z.writestr(info, data, compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
    os.replace(tmp, path)


# --------------------------------------------------------------------------------------------
# The standard VAT e-invoice page (210 x 140): template labels and table lines

STD_LABEL_COLOR = "156 82 35"

# (left, top, width, height, X, Y, DeltaX, DeltaY, text)
STD_LABELS = [
    (5.5, 24, 16, 3.6, 0.1, 2.734, "3.175 3.175 3.175 3.175", None, "机器编号："),
    (148.5, 7.5, 16, 3.6, 0.1, 2.734, "3.175 3.175 3.175 3.175", None, "发票代码："),
    (148.5, 13, 16, 3.6, 0.1, 2.734, "3.175 3.175 3.175 3.175", None, "发票号码："),
    (148.5, 18.5, 16, 3.6, 0.1, 2.734, "3.175 3.175 3.175 3.175", None, "开票日期："),
    (148.5, 24, 16, 3.6, 0.1, 2.734, "4.86 4.87 3.175", None, "校验码："),
    (6.6, 32.8, 4.11, 17.2, 0.25, 3.15, None, "6.35 6.35", "购买方"),
    (13, 31.6, 23.3, 3.6, 0.52, 2.734, "15.57 3.475", None, "名称："),
    (13, 36.8, 23.3, 3.6, 0.52, 2.734, "3.175 3.175 3.175 3.175 3.175 3.175", None, "纳税人识别号："),
    (13, 42.4, 23.3, 3.6, 0.52, 2.734, "4.54 3 3.255 5 3.175", None, "地址、电话："),
    (13, 47.7, 23.3, 3.6, 0.52, 2.734, "3.175 3.175 3.175 3.175 3.175 3.175", None, "开户行及账号："),
    (120.12, 32.5, 4.11, 17.2, 0.25, 3.15, None, "6.35 6.35", "密码区"),
    (24.5, 53, 39.14, 4, 0.52, 2.734, "3.175 3.175 3.175", None, "项目名称"),
    (63.5, 53, 13.74, 4.5, 0.52, 2.734, "3.175 3.175 3.175", None, "规格型号"),
    (85, 53, 7.39, 4.5, 0.52, 2.734, "3.175", None, "单位"),
    (98.8, 53, 10.6, 4.56, 0.52, 2.734, "6.3", None, "数量"),
    (120, 53, 9.6, 4.5, 0.52, 2.734, "5.3", None, "单价"),
    (144.2, 53, 11, 4.5, 0.52, 2.734, "6.7", None, "金额"),
    (166.2, 53, 7.4, 4.5, 0.52, 2.734, "3.175", None, "税率"),
    (184.5, 53, 11.2, 4.5, 0.52, 2.734, "6.97", None, "税额"),
    (22, 91.4, 18.3, 4, 0.52, 3.5, "12", None, "合计"),
    (16.8, 98.5, 26.5, 4.5, 0.52, 2.734, "3.175 3.175 3.175 3.175 3.175 3.175 3.175", None, "价税合计（大写）"),
    (156.5, 98.5, 13.8, 4.5, 0.1, 2.734, "3.175 3.175 3.175", None, "（小写）"),
    (6.6, 106.3, 4.11, 17.2, 0.25, 3.15, None, "6.35 6.35", "销售方"),
    (13, 105.4011, 23.3, 3.6, 0.52, 2.734, "15.57 3.475", None, "名称："),
    (13, 110.2811, 23.2622, 3.6, 0.52, 2.734, "3.175 3.175 3.175 3.175 3.175 3.175", None, "纳税人识别号："),
    (13, 114.7685, 23, 3.6, 0.52, 2.734, "4.54 3 3.255 5 3.175", None, "地址、电话："),
    (13, 119.456, 23.3, 3.6, 0.52, 2.734, "3.175 3.175 3.175 3.175 3.175 3.175", None, "开户行及账号："),
    (120.12, 107.5, 4.11, 14.2, 0.25, 3.15, None, "10", "备注"),
    (7, 125.5, 24, 3.6, 0.1, 2.734, "4.675 4.675 3.3", None, "收款人："),
    (63.5, 125.5, 16.9, 3.6, 0.1, 2.734, "5.3 3.3", None, "复核："),
    (105.5, 125.5, 24, 3.6, 0.2, 2.734, "4.85 4.85 3.3", None, "开票人："),
]

# Table lines: horizontal (left, top, length) and vertical (left, top, length).
STD_HLINES = [(68.5, 17.8, 73), (68.5, 18.8, 73), (4.5, 29.8, 201), (4.5, 51.8, 201), (4.5, 95.8, 201),
              (4.5, 103.8, 201), (4.5, 123.8, 201)]
STD_VLINES = [(4.3, 30, 94), (205.3, 30, 94), (12.3, 30, 22), (119.3, 30, 22), (124.3, 30, 22), (12.3, 104, 20),
              (119.3, 104, 20), (124.3, 104, 20), (56.3, 52, 52), (82.3, 52, 44), (94.3, 52, 44), (114.3, 52, 44),
              (134.3, 52, 44), (164.3, 52, 44), (175.3, 52, 44)]

STD_TITLE_BOX = (69, 7, 72, 7.6749)  # 11 glyphs of 6.7028 at 6.5297, baseline 5.7577
STD_TITLE_SIZE, STD_TITLE_ADV, STD_TITLE_Y = 6.7028, 6.5297, 5.7577

# The goods-list page (A4, 210 x 297), last-page form (小计, 折扣, 总计).
LIST_LABELS = [
    (44, 14, 122.5, 7.08, 1.05, 6.1, "g 16 7.05", 6.7028, "销售货物或者提供应税劳务、服务清单"),
    (10, 37, 20.0025, 3.175, 0.5, 2.734, "g 5 3.175", CJK_SIZE, "购买方名称："),
    (10, 44, 20.0025, 3.175, 0.5, 2.734, "g 5 3.175", CJK_SIZE, "销售方名称："),
    (10, 51, 45.4, 3.175, 0.5, 2.734, "g 13 3.175", CJK_SIZE, "所属增值税电子普通发票代码："),
    (95, 51, 10.5, 3.175, 0.5, 2.734, "g 2 3.175", CJK_SIZE, "号码："),
    (165, 51, 4.13, 3.175, 0.5, 2.734, None, CJK_SIZE, "共"),
    (180, 51, 4.13, 3.175, 0.5, 2.734, None, CJK_SIZE, "页"),
    (186, 51, 4.13, 3.175, 0.5, 2.734, None, CJK_SIZE, "第"),
    (201, 51, 4.13, 3.175, 0.5, 2.734, None, CJK_SIZE, "页"),
    (147, 278.5, 18, 3.175, 0.5, 2.734, "g 4 3.175", CJK_SIZE, "开票日期："),
    (4.5, 60.7, 9, 3.175, 1.5, 2.734, "3.175", CJK_SIZE, "序号"),
    (25, 60.7, 26.5, 3.175, 0.5, 2.734, "g 7 3.175", CJK_SIZE, "项目名称"),
    (63, 60.7, 13.8, 3.175, 0.5, 2.734, "g 3 3.175", CJK_SIZE, "规格型号"),
    (85, 60.7, 7.5, 3.175, 0.5, 2.734, "3.175", CJK_SIZE, "单位"),
    (100, 60.7, 9.5, 3.175, 0.5, 2.734, "5", CJK_SIZE, "数量"),
    (119, 60.7, 11.5, 3.175, 0.5, 2.734, "7", CJK_SIZE, "单价"),
    (144, 60.7, 11.5, 3.175, 0.5, 2.734, "7", CJK_SIZE, "金额"),
    (166.5, 60.7, 7.5, 3.175, 0.5, 2.734, "3.175", CJK_SIZE, "税率"),
    (182.5, 60.7, 13.5, 3.175, 0.4762, 2.734, "9", CJK_SIZE, "税额"),
    (4.5, 250, 9, 3.175, 1.5, 2.734, "3.175", CJK_SIZE, "小计"),
    (4.5, 257, 9, 3.175, 1.5, 2.734, "3.175", CJK_SIZE, "折扣"),
    (4.5, 264, 9, 3.175, 1.5, 2.734, "3.175", CJK_SIZE, "总计"),
    (4.5, 271.5, 9, 3.175, 1.5, 2.734, "3.175", CJK_SIZE, "备注"),
]
LIST_HLINES = [(4.5, 58.8, 201), (4.5, 65.8, 201), (4.5, 268.8, 201), (4.5, 276.8, 201)]
LIST_VLINES = [(4.3, 59, 218), (13.3, 59, 218), (205.3, 59, 218), (56.3, 59, 210), (82.3, 59, 210), (94.3, 59, 210),
               (114.3, 59, 210), (134.3, 59, 210), (164.3, 59, 210), (175.3, 59, 210)]
LIST_ROW_TOP, LIST_ROW_STEP, LIST_ROW_Y = 66, 7, 5.0875
LIST_SUBTOTAL_TOP, LIST_TOTAL_TOP = 248, 262


def add_lines(layer, hlines, vlines, color=None, stroke=None):
    for left, top, length in hlines:
        layer.path((left, top, length, 0.4), "M 0 0.2 L %s 0.2 " % num(length), color=color, stroke=stroke)
    for left, top, length in vlines:
        layer.path((left, top, 0.4, length), "M 0.2 0 L 0.2 %s " % num(length), color=color, stroke=stroke)


def cipher_text(seed, count):
    """A made-up tax-control (cipher area) text: count characters of the cipher alphabet."""
    alphabet = "0123456789+-*/<>"
    state = seed
    out = []
    for _ in range(count):
        state = (state * 1103515245 + 12345) % (1 << 31)
        out.append(alphabet[(state >> 16) % len(alphabet)])
    return "".join(out)


def grouped_check_code(code):
    return " ".join(code[i:i + 5] for i in range(0, len(code), 5))


def price_text(v):
    return ("%.6f" % v).rstrip("0").rstrip(".") if isinstance(v, float) else v


def add_std_invoice_values(page, inv, F, goods_on_page, joined_totals=False):
    """The values of a standard invoice page (title excluded), at the printed positions.

    Issuers print the totals two ways: "¥" and the figure as two objects in one box, or
    (joined_totals) "¥1325.00" as one object; both are taken from real invoices.
    """
    S = CJK_SIZE
    song_s = song(S)
    cour_tax = courier(4.2333)
    page.text((164, 6.2, 40, 5), F["song"], S, inv["InvoiceCode"], y=4.0875)
    page.text((164, 11.7, 40, 5), F["song"], S, inv["InvoiceNo"], y=4.0875)
    page.text((164, 17.2, 40, 5), F["song"], S, inv["IssueDate"], y=4.0875)
    page.text((164, 22.7, 40, 5), F["song"], S, grouped_check_code(inv["InvoiceCheckCode"]), y=4.0875)
    page.text((22, 24, 36, 4.5), F["song"], S, inv["MachineNo"], y=2.7273)
    b, s = inv["Buyer"], inv["Seller"]
    page.text((36, 30, 82.5, 5.8), F["song"], S, b["BuyerName"], y=4.4875)
    page.text((36, 35, 82.5, 5.3), F["courier"], 4.2333, b["BuyerTaxID"], y=4.7666, adv=cour_tax)
    if b.get("BuyerAddrTel"):
        page.text((36, 40.4, 82.5, 5.8), F["song"], S, b["BuyerAddrTel"], y=4.4875)
    if b.get("BuyerFinancialAccount"):
        page.text((36, 45.8, 82.5, 5.8), F["song"], S, b["BuyerFinancialAccount"], y=4.4875)
    # Cipher area: four lines of 28 glyphs in one TextCode, stepped back and down.
    cipher = inv["TaxControlCode"].replace("\n", "")
    page.text((126.3, 31, 77, 20), F["courier"], 4.2333, cipher, x=3.6917, y=4.6555,
              dx="g 27 2.5 -67.5 g 27 2.5 -67.5 g 27 2.5 -67.5 g 27 2.5",
              dy="g 27 0 4.5 g 27 0 4.5 g 27 0 4.5 g 27 0")
    page.text((36, 104, 82.5, 5.8), F["song"], S, s["SellerName"], y=4.4875)
    page.text((36, 108.5, 82.5, 4.8), F["courier"], 4.2333, s["SellerTaxID"], y=4.5167, adv=cour_tax)
    page.text((36, 112.7, 82.5, 5.8), F["song"], S, s["SellerAddrTel"], y=4.4875)
    page.text((36, 117.9, 82.5, 5.8), F["song"], S, s["SellerFinancialAccount"], y=4.4875)
    if inv.get("Note"):
        page.text((126, 105, 78, 5), F["song"], S, inv["Note"], y=4.0875)
    page.text((22, 124.2, 30, 5), F["song"], S, inv["Payee"], y=4.0875)
    page.text((74, 124.2, 30, 5), F["song"], S, inv["Checker"], x=0.5, y=4.0875)
    page.text((121, 124.2, 30, 5), F["song"], S, inv["InvoiceClerk"], y=4.0875)

    # Goods rows, 4.5 mm apart; amounts, rates and taxes right-aligned to their boxes.
    for i, g in enumerate(goods_on_page):
        top = 56 + 4.5 * i
        page.text((5.5, top, 50, 4.5), F["song"], S, g["Item"], y=3.8375)
        if g.get("Specification"):
            page.text((57, top, 25, 4.5), F["song"], S, g["Specification"], y=3.8375)
        if g.get("MeasurementDimension"):
            page.text((82.5, top, 11.5, 4.5), F["song"], S, g["MeasurementDimension"], y=3.8375, align="centre")
        if g.get("Quantity"):
            page.text((95.5, top, 18, 4.5), F["song"], S, g["Quantity"], y=3.8375, align="right")
        if g.get("Price"):
            page.text((115, top, 18, 4.5), F["song"], S, g["Price"], y=3.8375, align="right")
        page.text((135.5, top + 0.3705, 28, 4.5), F["song"], S, "%.2f" % g["Amount"], y=3.8375, align="right")
        page.text((165.2, top, 10, 4.5), F["song"], S, g["TaxScheme"], y=3.8375, align="right")
        page.text((176.5, top + 0.3705, 28, 4.5), F["song"], S, "%.2f" % g["TaxAmount"], y=3.8375, align="right")

    cour = courier(S)
    big = courier(3.8806)
    total = "%.2f" % inv["TaxInclusiveTotalAmount"]
    circle = ("M 10.07 5.54 B 10.07 3.04 8.04 1 5.53 1 B 3.03 1 1 3.04 1 5.54 B 1 8.04 3.03 10.08 5.53 10.08 "
              "B 8.04 10.08 10.07 8.04 10.07 5.54 M 2.3 2.3 L 8.7 8.7 M 2.3 8.7 L 8.7 2.3 ")
    if joined_totals:
        for left, value in ((135.5, inv["TaxExclusiveTotalAmount"]), (176.5, inv["TaxTotalAmount"])):
            page.text((left, 91.5, 28, 4), F["courier"], S, "¥%.2f" % value, y=3.5875, adv=cour, align="right")
        page.path((57.5, 97.8, 5, 5), circle, line_width="0.5", ctm="0.45 0 0 0.45 0 0")
        page.text((63, 96, 96, 7.5), F["song"], S, cn_upper(inv["TaxInclusiveTotalAmount"]), y=5.3375)
        page.text((168.5, 96, 37, 6), F["courier"], 3.8806, "¥" + total, y=4.9403, adv=big)
        return
    # Totals: "¥" and the figure as two objects in one box, Courier New.
    for left, value in ((134.8, inv["TaxExclusiveTotalAmount"]), (175.8, inv["TaxTotalAmount"])):
        figure = "%.2f" % value
        x = 30 - 1 - width(figure, cour)
        page.text((left, 91.5, 30, 4), F["courier"], S, "¥", x=x - 1.905, y=3.5875)
        page.text((left, 91.5, 30, 4), F["courier"], S, figure, x=x, y=3.5875, adv=cour)
    page.path((57.5, 97.8, 5, 5), circle, line_width="0.5", ctm="0.45 0 0 0.45 0 0")
    page.text((63, 95.8, 96, 8), F["song"], S, cn_upper(inv["TaxInclusiveTotalAmount"]), y=5.5875)
    page.text((168, 96, 37, 8), F["courier"], 3.8806, "¥", y=5.2287)
    page.text((168, 96, 37, 8), F["courier"], 3.8806, total, x=2.3284, y=5.2287, adv=big)


def std_template(ids, F, dp):
    layer = Layer(ids)
    color = (STD_LABEL_COLOR, 5)
    add_lines(layer, STD_HLINES, STD_VLINES, color=color, stroke=color)
    for left, top, w, h, x, y, dx, dy, text in STD_LABELS:
        layer.text((left, top, w, h), F["kai"], CJK_SIZE, text, x=x, y=y, dx=dx, dy=dy, fixed=True)
    return layer


def list_template(ids, F):
    layer = Layer(ids)
    add_lines(layer, LIST_HLINES, LIST_VLINES, color=("0 0 0", 5))
    for left, top, w, h, x, y, dx, size, text in LIST_LABELS:
        layer.text((left, top, w, h), F["kai"], size, text, x=x, y=y, dx=dx, fixed=True)
    return layer


def tax_control_code(seed):
    text = cipher_text(seed, 112)
    return "".join(text[i:i + 28] + "\n" for i in range(0, 112, 28))


# --------------------------------------------------------------------------------------------
# The issuer's invoice XML ("original_invoice" attachment)


def original_invoice_xml(inv):
    def el(name, value=""):
        return "<fp:%s>%s</fp:%s>" % (name, escape(value), name)

    b, s = inv["Buyer"], inv["Seller"]
    goods = "".join(
        "<fp:GoodsInfo>%s</fp:GoodsInfo>" % "".join([
            el("Item", g["Item"]), el("Specification", g.get("Specification", "")),
            el("MeasurementDimension", g.get("MeasurementDimension", "")), el("Price", g.get("Price", "")),
            el("Quantity", g.get("Quantity", "")), el("Amount", "%.2f" % g["Amount"]),
            el("TaxScheme", g["TaxScheme"]), el("TaxAmount", "%.2f" % g["TaxAmount"])])
        for g in inv["GoodsInfos"])
    graph = "01,10,%s,%s,%.2f,%s,%s,0000," % (inv["InvoiceCode"], inv["InvoiceNo"], inv["TaxExclusiveTotalAmount"],
                                             inv["IssueDate"].replace("年", "").replace("月", "").replace("日", ""),
                                             inv["InvoiceCheckCode"])
    body = "".join([
        el("DocID", "01"), el("InvoiceCode", inv["InvoiceCode"]), el("InvoiceNo", inv["InvoiceNo"]),
        el("TypeCode", "0"), el("IssueDate", inv["IssueDate"]), el("InvoiceCheckCode", inv["InvoiceCheckCode"]),
        el("MachineNo", inv["MachineNo"]), el("TaxControlCode", inv["TaxControlCode"]),
        "<fp:Buyer>%s</fp:Buyer>" % "".join([
            el("BuyerName", b["BuyerName"]), el("BuyerTaxID", b["BuyerTaxID"]),
            el("BuyerAddrTel", b.get("BuyerAddrTel", "")),
            el("BuyerFinancialAccount", b.get("BuyerFinancialAccount", ""))]),
        el("Tpvn"),
        "<fp:Seller>%s</fp:Seller>" % "".join([
            el("SellerName", s["SellerName"]), el("SellerTaxID", s["SellerTaxID"]),
            el("SellerAddrTel", s["SellerAddrTel"]), el("SellerFinancialAccount", s["SellerFinancialAccount"]),
            el("Issuea1"), el("Issuea2")]),
        el("TaxInclusiveTotalAmount", "%.2f" % inv["TaxInclusiveTotalAmount"]), el("Note", inv.get("Note", "")),
        el("InvoiceClerk", inv["InvoiceClerk"]), el("Payee", inv["Payee"]), el("Checker", inv["Checker"]),
        el("TaxTotalAmount", "%.2f" % inv["TaxTotalAmount"]),
        el("TaxExclusiveTotalAmount", "%.2f" % inv["TaxExclusiveTotalAmount"]),
        el("GraphCode", graph), el("InvoiceSIA1"), el("InvoiceSIA2"), el("Signature"),
        "<fp:GoodsInfos>%s</fp:GoodsInfos>" % goods,
    ])
    return ('<?xml version="1.0" encoding="utf-8"?>\n<eInvoice xmlns:fp="%s" Version="1.0">%s</eInvoice>' % (
        FP_NS, body)).encode("utf-8")


def attachments_xml(att_id, created):
    return xml_part(
        '<ofd:Attachments xmlns:ofd="%s"><ofd:Attachment ID="%d" Name="original_invoice" Format="xml" '
        'CreationDate="%s" Visible="false"><ofd:FileLoc>original_invoice.xml</ofd:FileLoc></ofd:Attachment>'
        "</ofd:Attachments>" % (OFD_NS, att_id, created))


def std_metadata(inv, with_total):
    meta = [
        ("template-version", "1.0.20.0422"),
        ("发票代码", inv["InvoiceCode"]),
        ("发票号码", inv["InvoiceNo"]),
        ("开票日期", inv["IssueDate"]),
        ("校验码", grouped_check_code(inv["InvoiceCheckCode"])),
        ("合计金额", "%.2f" % inv["TaxExclusiveTotalAmount"]),
        ("合计税额", "%.2f" % inv["TaxTotalAmount"]),
    ]
    if with_total:
        meta.append(("价税合计", "%.2f" % inv["TaxInclusiveTotalAmount"]))
    meta += [("购买方名称", inv["Buyer"]["BuyerName"]),
             ("购买方纳税人识别号", inv["Buyer"]["BuyerTaxID"]),
             ("销售方名称", inv["Seller"]["SellerName"]),
             ("销售方纳税人识别号", inv["Seller"]["SellerTaxID"])]
    return meta


# --------------------------------------------------------------------------------------------
# The invoices (all names, numbers and amounts are made up)


def line(item, amount, rate, model="", unit="", qty="", price="", tax=None):
    amount = money(amount)
    rate_value = Decimal(rate.rstrip("%")) / 100
    tax = money(amount * rate_value) if tax is None else money(tax)
    return {"Item": item, "Specification": model, "MeasurementDimension": unit, "Quantity": qty, "Price": price,
            "Amount": float(amount), "TaxScheme": rate, "TaxAmount": float(tax)}


def totals(inv):
    amount = sum(money(g["Amount"]) for g in inv["GoodsInfos"])
    tax = sum(money(g["TaxAmount"]) for g in inv["GoodsInfos"])
    inv["TaxExclusiveTotalAmount"] = float(amount)
    inv["TaxTotalAmount"] = float(tax)
    inv["TaxInclusiveTotalAmount"] = float(amount + tax)
    return inv


STANDARD_1P = totals({
    "InvoiceTitle": "江苏增值税电子普通发票",
    "InvoiceCode": "032001990101",
    "InvoiceNo": "00482317",
    "MachineNo": "661900000001",
    "IssueDate": "2024年03月15日",
    "InvoiceCheckCode": "58201394761028473659",
    "TaxControlCode": tax_control_code(20240315),
    "Buyer": {"BuyerName": "星河示例科技有限公司", "BuyerTaxID": "91320105MADEMO0001",
              "BuyerAddrTel": "南京市示例区演示路88号025-55550101",
              "BuyerFinancialAccount": "示例银行南京分行6222000000000001"},
    "Seller": {"SellerName": "青柠示例餐饮管理有限公司", "SellerTaxID": "92320106MADEMO0002",
               "SellerAddrTel": "南京市演示大道100号025-55550202",
               "SellerFinancialAccount": "示例银行城东支行6217000000000002"},
    "Payee": "李样例", "Checker": "赵示范", "InvoiceClerk": "陈演示",
    "Note": "演示数据，非真实发票",
    "GoodsInfos": [
        line("*餐饮服务*餐费", "388.35", "3%", qty="1", price="388.349515"),
        line("*餐饮服务*包间服务费", "97.09", "3%", qty="1", price="97.087379"),
    ],
})

GOODSLIST_2P = totals({
    "InvoiceTitle": "上海增值税电子普通发票",
    "InvoiceCode": "031001990202",
    "InvoiceNo": "00730586",
    "MachineNo": "661900000002",
    "IssueDate": "2024年04月02日",
    "InvoiceCheckCode": "70315829460183726451",
    "TaxControlCode": tax_control_code(20240402),
    "Buyer": {"BuyerName": "远山示例贸易有限公司", "BuyerTaxID": "91310115MADEMO0003",
              "BuyerAddrTel": "", "BuyerFinancialAccount": ""},
    "Seller": {"SellerName": "明川示例文具有限公司", "SellerTaxID": "91310104MADEMO0004",
               "SellerAddrTel": "上海市示例区样板路18号021-55550303",
               "SellerFinancialAccount": "示例银行徐汇支行6228000000000004"},
    "Payee": "吴样例", "Checker": "郑示范", "InvoiceClerk": "冯演示",
    "GoodsInfos": [
        line("*纸制品*复印纸", "600.00", "13%", model="A4-70g", unit="箱", qty="4", price="150"),
        line("*文具*中性笔", "240.00", "13%", model="0.5mm", unit="盒", qty="10", price="24"),
        line("*文具*订书机", "213.00", "13%", model="12号", unit="个", qty="6", price="35.5"),
        line("*文具*文件夹", "176.00", "13%", model="A4", unit="个", qty="20", price="8.8"),
        line("*纸制品*便签纸", "96.00", "13%", model="76x76", unit="本", qty="30", price="3.2"),
    ],
})

DIGITAL_1P = totals({
    "InvoiceTitle": "电子发票（普通发票）",
    "InvoiceCode": "",
    "InvoiceNo": "24322000000073915820",
    "IssueDate": "2024年05月20日",
    "Buyer": {"BuyerName": "云杉示例信息技术有限公司", "BuyerTaxID": "91320200MADEMO0005"},
    "Seller": {"SellerName": "松风示例软件服务有限公司", "SellerTaxID": "91320211MADEMO0006"},
    "InvoiceClerk": "周演示",
    "Note": "收款人:孙样例;    复核人:钱示范;    ",
    "GoodsInfos": [
        # The first name is printed over two lines of the name column.
        line("*信息技术服务*软件维护服务费", "2830.19", "6%", model="V2.0", unit="年", qty="1",
             price="2830.18867924528"),
        line("*现代服务*技术咨询费", "943.40", "6%", unit="次", qty="2", price="471.698113207547"),
    ],
})


# --------------------------------------------------------------------------------------------
# Document 1: standard invoice, one page, attachment and metadata


def make_standard_1p():
    inv = STANDARD_1P
    ids = Ids()
    F = {"kai": ids.next(), "kaiti": ids.next(), "song": ids.next(), "courier": ids.next()}
    fonts = [(F["kai"], "楷体"), (F["kaiti"], "KaiTi"), (F["song"], "宋体"), (F["courier"], "Courier New")]
    cs, dp = ids.next(), ids.next()
    tpl_id = ids.next()
    tpl_layer_id = ids.next()
    tpl = std_template(ids, F, dp)
    page_id = ids.next()
    page_layer_id = ids.next()
    page = Layer(ids)
    page.text(STD_TITLE_BOX, F["kaiti"], STD_TITLE_SIZE, inv["InvoiceTitle"], y=STD_TITLE_Y,
              dx="g 10 %s" % num(STD_TITLE_ADV), color=STD_LABEL_COLOR)
    add_std_invoice_values(page, inv, F, inv["GoodsInfos"])
    att_id = ids.next()
    parts = [
        ("OFD.xml", ofd_xml("6b1d5e0a9c4f4d2a8e3b7c1f0a2d4e6f", "2024-03-15", std_metadata(inv, True))),
        ("Doc_0/Document.xml", document_xml(ids.last, [tpl_id], [page_id], "0 0 210 140", attachments=True)),
        ("Doc_0/DocumentRes.xml", document_res(draw_param(dp, STD_LABEL_COLOR, cs))),
        ("Doc_0/PublicRes.xml", public_res(fonts, cs)),
        ("Doc_0/Tpls/Tpl_0/Content.xml", page_xml(tpl.xml(tpl_layer_id, dp))),
        ("Doc_0/Pages/Page_0/Content.xml", page_xml(page.xml(page_layer_id), template_id=tpl_id)),
        ("Doc_0/Attachs/Attachments.xml", attachments_xml(att_id, "2024-03-15T10:20:30")),
        ("Doc_0/Attachs/original_invoice.xml", original_invoice_xml(inv)),
    ]
    return parts


# --------------------------------------------------------------------------------------------
# Document 2: standard invoice with a goods-list page, read from the printed pages only


def make_goodslist_2p():
    inv = GOODSLIST_2P
    ids = Ids()
    F = {"kai": ids.next(), "song": ids.next(), "courier": ids.next()}
    fonts = [(F["kai"], "楷体"), (F["song"], "宋体"), (F["courier"], "Courier New")]
    cs, dp, dp_list = ids.next(), ids.next(), ids.next()

    # Invoice page template: title on the template, as some issuers print it.
    tpl0_id, tpl0_layer = ids.next(), ids.next()
    tpl0 = std_template(ids, F, dp)
    tpl0.text((68.5, 7, 80, 6.35), F["kai"], STD_TITLE_SIZE, inv["InvoiceTitle"], x=0.9525, y=5.4504,
              dx=" ".join(["6.5"] * 10))
    tpl1_id, tpl1_layer = ids.next(), ids.next()
    tpl1 = list_template(ids, F)

    # Invoice page: the goods are "详见销货清单" with the invoice totals.
    page0_id, page0_layer = ids.next(), ids.next()
    p0 = Layer(ids)
    summary = {"Item": "(详见销货清单)", "Amount": inv["TaxExclusiveTotalAmount"], "TaxScheme": "13%",
               "TaxAmount": inv["TaxTotalAmount"]}
    add_std_invoice_values(p0, inv, F, [summary], joined_totals=True)

    # Goods-list page.
    page1_id, page1_layer = ids.next(), ids.next()
    p1 = Layer(ids)
    S = CJK_SIZE
    p1.text((30, 34.5, 168, 7), F["song"], S, inv["Buyer"]["BuyerName"], y=5.0875)
    p1.text((30, 41.5, 168, 7), F["song"], S, inv["Seller"]["SellerName"], y=5.0875)
    p1.text((55, 49.8, 38, 5), F["song"], S, inv["InvoiceCode"], y=4.0875)
    p1.text((105, 49.8, 38, 5), F["song"], S, inv["InvoiceNo"], y=4.0875)
    p1.text((170.063, 50.5, 10, 5.2894), F["song"], S, "1", x=4.2063, y=3.175)
    p1.text((191.063, 50.5, 10, 5.2894), F["song"], S, "1", x=4.2063, y=3.175)
    p1.text((164, 278, 38, 5), F["song"], S, inv["IssueDate"], y=3.175)
    for i, g in enumerate(inv["GoodsInfos"]):
        top = LIST_ROW_TOP + LIST_ROW_STEP * i
        y = LIST_ROW_Y
        p1.text((5.5, top, 7, 7), F["song"], S, str(i + 1), y=y, align="centre")
        p1.text((14.5, top, 41, 7), F["song"], S, g["Item"], y=y)
        p1.text((57, top, 25, 7), F["song"], S, g["Specification"], y=y)
        p1.text((82.5, top, 11.5, 7), F["song"], S, g["MeasurementDimension"], y=y, align="centre")
        p1.text((95.5, top, 18, 7), F["song"], S, g["Quantity"], y=y, align="right")
        p1.text((115, top, 18, 7), F["song"], S, g["Price"], y=y, align="right")
        p1.text((135.5, top, 28, 7), F["song"], S, "%.2f" % g["Amount"], y=y, align="right")
        p1.text((165, top, 10, 7), F["song"], S, g["TaxScheme"], y=y, align="right")
        p1.text((176.5, top, 28, 7), F["song"], S, "%.2f" % g["TaxAmount"], y=y, align="right")
    cour = courier(S)
    for top in (LIST_SUBTOTAL_TOP, LIST_TOTAL_TOP):
        p1.text((135.5, top, 28, 7), F["song"], S, "¥%.2f" % inv["TaxExclusiveTotalAmount"], y=LIST_ROW_Y,
                align="right", adv=cour)
        p1.text((176.5, top, 28, 7), F["song"], S, "¥%.2f" % inv["TaxTotalAmount"], y=LIST_ROW_Y,
                align="right", adv=cour)

    parts = [
        ("OFD.xml", ofd_xml("c3a7e19b52d04f6e9a1b8d2c4e6f8a0b", "2024-04-02", [])),
        ("Doc_0/Document.xml", document_xml(ids.last, [tpl0_id, tpl1_id], [page0_id, page1_id], "0 0 210 140")),
        ("Doc_0/DocumentRes.xml", document_res(draw_param(dp, STD_LABEL_COLOR, cs) + draw_param(dp_list, "0 0 0", cs))),
        ("Doc_0/PublicRes.xml", public_res(fonts, cs)),
        ("Doc_0/Tpls/Tpl_0/Content.xml", page_xml(tpl0.xml(tpl0_layer, dp))),
        ("Doc_0/Tpls/Tpl_1/Content.xml", page_xml(tpl1.xml(tpl1_layer, dp_list), physical_box="0 0 210 297")),
        ("Doc_0/Pages/Page_0/Content.xml", page_xml(p0.xml(page0_layer), template_id=tpl0_id)),
        ("Doc_0/Pages/Page_1/Content.xml", page_xml(p1.xml(page1_layer), template_id=tpl1_id,
                                                    physical_box="0 0 210 297")),
    ]
    return parts


# --------------------------------------------------------------------------------------------
# Document 3: fully digital e-invoice (no invoice code, 20-digit number), custom tags, metadata

DIGITAL_LABEL_COLOR = "128 0 0"
DIGITAL_NARROW = "0.89 0 0 1 0 0"  # labels squeezed horizontally, as printed
# (left, top, width, height, X, Y, DeltaX, ctm, text); size 3.175 unless noted in the text table
DIGITAL_LABELS = [
    (154, 11, 16.2605, 3.175, 0.5265, 3.0163, "3.175 3.175 g 2 3.175", None, 3.3, "发票号码："),
    (154, 17, 16.2605, 3.175, 0.5265, 3.0163, "3.175 3.175 g 2 3.175", None, 3.3, "开票日期："),
    (5.5, 32.5, 3.9182, 3.3, 0.5265, 3.0163, None, DIGITAL_NARROW, CJK_SIZE, "购"),
    (5.5, 36, 3.6889, 3.3, 0.5265, 3.0163, None, DIGITAL_NARROW, CJK_SIZE, "买"),
    (5.5, 39.5, 3.9711, 3.3, 0.5265, 3.0163, None, DIGITAL_NARROW, CJK_SIZE, "方"),
    (5.5, 43, 3.8476, 3.3, 0.5265, 3.0163, None, DIGITAL_NARROW, CJK_SIZE, "信"),
    (5.5, 46.5, 3.83, 3.3, 0.5265, 3.0163, None, DIGITAL_NARROW, CJK_SIZE, "息"),
    (11, 44, 67.5, 3.3, 0.5265, 3.0163, "g 8 3.175 1.6 g 4 3.175", DIGITAL_NARROW, CJK_SIZE,
     "统一社会信用代码/纳税人识别号："),
    (106, 32.5, 3.7771, 3.3, 0.5265, 3.0163, None, DIGITAL_NARROW, CJK_SIZE, "销"),
    (106, 36, 3.7771, 3.3, 0.5265, 3.0163, None, DIGITAL_NARROW, CJK_SIZE, "售"),
    (106, 39.5, 3.9711, 3.3, 0.5265, 3.0163, None, DIGITAL_NARROW, CJK_SIZE, "方"),
    (106, 43, 3.8476, 3.3, 0.5265, 3.0163, None, DIGITAL_NARROW, CJK_SIZE, "信"),
    (106, 46.5, 3.83, 3.3, 0.5265, 3.0163, None, DIGITAL_NARROW, CJK_SIZE, "息"),
    (111.5, 44, 67.5, 3.3, 0.5265, 3.0163, "g 8 3.175 1.6 g 4 3.175", DIGITAL_NARROW, CJK_SIZE,
     "统一社会信用代码/纳税人识别号："),
    (11, 33.5, 16, 3.3, 0.5265, 3.0163, "3.175 3.175", None, CJK_SIZE, "名称："),
    (111.5, 33.5, 16, 3.3, 0.5265, 3.0163, "3.175 3.175", None, CJK_SIZE, "名称："),
    (15.5, 53, 14.8814, 3.3, 0.5265, 3.0163, "3.175 3.175 3.175", None, CJK_SIZE, "项目名称"),
    (41.6, 53, 14.8814, 3.3, 0.5265, 3.0163, "3.175 3.175 3.175", None, CJK_SIZE, "规格型号"),
    (66.5, 53, 10, 3.3, 0.5265, 3.0163, "3.175", None, CJK_SIZE, "单 位"),
    (92.5, 53, 10, 3.3, 0.5265, 3.0163, "3.175", None, CJK_SIZE, "数 量"),
    (117.5, 53, 10, 3.3, 0.5265, 3.0163, "3.175", None, CJK_SIZE, "单 价"),
    (143, 53, 10, 3.3, 0.5265, 3.0163, "3.175", None, CJK_SIZE, "金 额"),
    (157, 53, 60, 3.3, 0.5265, 3.0163, "3.175 3.175 1.6 3.175 3.175", None, CJK_SIZE, "税率/征收率"),
    (194, 53, 10, 3.3, 0.5265, 3.0163, "3.175", None, CJK_SIZE, "税 额"),
    (20, 92, 4.5808, 3.3, 0.5265, 3.0163, None, None, CJK_SIZE, "合"),
    (36, 92, 4.2986, 3.3, 0.5265, 3.0163, None, None, CJK_SIZE, "计"),
    (16.4068, 98.5, 27.1255, 3.3, 0.5265, 3.0163, "3.175 3.175 g 2 3.175 3.175 g 2 3.175", None, CJK_SIZE,
     "价税合计（大写）"),
    (143, 98.5, 19, 3.3, 0.5265, 3.0163, "3.175 3.175 3.175", None, CJK_SIZE, "（小写）"),
    (5.5, 109, 4.4926, 3.3, 0.5265, 3.0163, None, None, CJK_SIZE, "备"),
    (5.5, 115, 4.2633, 3.3, 0.5265, 3.0163, None, None, CJK_SIZE, "注"),
    (19, 129.5, 19, 3.3, 0.5265, 3.0163, "g 3 3.175", None, CJK_SIZE, "开票人："),
]
DIGITAL_HLINES = [(65.5, 17.8, 73), (65.5, 18.8, 73), (4.5, 29.8, 201), (4.5, 51.8, 201), (4.5, 95.8, 201),
                  (4.5, 103.8, 201), (4.5, 123.8, 201)]
DIGITAL_VLINES = [(4.3, 30, 94), (205.3, 30, 94), (10.5, 30, 22), (105, 30, 22), (111, 30, 22), (10.5, 104, 20),
                  (56.3, 96, 8)]
DIGITAL_TITLE_SIZE, DIGITAL_TITLE_ADV = 7.0732, 7.0696
DIGITAL_TITLE_CENTRE = 102.5  # the title is centred over the double line


def make_digital_1p():
    inv = DIGITAL_1P
    ids = Ids()
    cs = ids.next()
    dp_line, dp_fill = ids.next(), ids.next()
    F = {"kai": ids.next(), "song": ids.next(), "courier": ids.next()}
    fonts = [(F["kai"], "楷体"), (F["song"], "宋体"), (F["courier"], "Courier New")]

    tpl_id, tpl_layer = ids.next(), ids.next()
    tpl = Layer(ids)
    add_lines(tpl, DIGITAL_HLINES, DIGITAL_VLINES)
    title = inv["InvoiceTitle"]
    title_w = DIGITAL_TITLE_ADV * (len(title) - 1) + DIGITAL_TITLE_SIZE
    tpl.text((DIGITAL_TITLE_CENTRE - title_w / 2 - 1.061, 8, title_w + 2.2, DIGITAL_TITLE_SIZE), F["kai"],
             DIGITAL_TITLE_SIZE, title, x=1.061, y=6.0854, dx="g %d %s" % (len(title) - 1, num(DIGITAL_TITLE_ADV)))
    for left, top, w, h, x, y, dx, ctm, size, text in DIGITAL_LABELS:
        tpl.text((left, top, w, h), F["kai"], size, text, x=x, y=y, dx=dx, fixed=True, ctm=ctm)

    page_id, page_layer = ids.next(), ids.next()
    p = Layer(ids)
    S = CJK_SIZE
    cour_tax = courier(4.2333)
    b, s = inv["Buyer"], inv["Seller"]
    p.text((170, 10.3, 38, 5), F["song"], S, inv["InvoiceNo"], y=3.6414, ref="InvoiceNo")
    p.text((170, 16.4, 38, 5), F["song"], S, inv["IssueDate"], y=3.6414, ref="IssueDate")
    p.text((20, 33.8, 84, 10.8), F["song"], S, b["BuyerName"], y=2.7273, ref="Buyer/BuyerName")
    p.text((54, 43.3, 58, 5.293), F["courier"], 4.2333, b["BuyerTaxID"], y=3.7726, adv=cour_tax,
           ref="Buyer/BuyerTaxID")
    p.text((120, 33.8, 84, 10.8), F["song"], S, s["SellerName"], y=2.7273, ref="Seller/SellerName")
    p.text((154.5, 43.3, 58, 5.293), F["courier"], 4.2333, s["SellerTaxID"], y=3.7726, adv=cour_tax,
           ref="Seller/SellerTaxID")

    # Goods: values in the first line of each row; a long name wraps to the next line, 4.5 mm on.
    top = 56.0
    for g in inv["GoodsInfos"]:
        name = g["Item"]
        pieces = []
        while name:
            n = 1
            while n < len(name) and width(name[:n + 1], song(S)) <= 36.5:
                n += 1
            pieces.append(name[:n])
            name = name[n:]
        vt = top + 0.1059
        for k, piece in enumerate(pieces):
            p.text((4.5, top + 4.5 * k, 36.5, 4.5), F["song"], S, piece, y=3.2571, ref="Item")
        if g.get("Specification"):
            p.text((41, vt, 25, 4.5), F["song"], S, g["Specification"], y=3.3914)
        if g.get("MeasurementDimension"):
            p.text((66, vt, 11.5, 4.5), F["song"], S, g["MeasurementDimension"], y=3.3914, align="centre")
        p.text((77.5, vt, 25, 4.5), F["song"], S, g["Quantity"], y=3.3914, align="right", ref="Quantity")
        p.text((102.5, vt, 25, 4.5), F["song"], 2.8222, g["Price"], y=3.2646, align="right", ref="Price")
        p.text((127.5, vt, 25.5, 4.5), F["song"], S, "%.2f" % g["Amount"], y=3.3914, align="right", ref="Amount")
        p.text((154, vt, 25, 4.5), F["song"], S, g["TaxScheme"], y=3.3914, align="centre", ref="TaxScheme")
        p.text((179.5, vt, 26, 4.5), F["song"], S, "%.2f" % g["TaxAmount"], y=3.2567, align="right",
               ref="TaxAmount")
        top += 4.5 * len(pieces)

    # Totals row: "¥" in Courier New 3.8806 right before the figure in 宋体.
    for left, value, ref in ((127.5, inv["TaxExclusiveTotalAmount"], "TaxExclusiveTotalAmount"),
                             (179.5, inv["TaxTotalAmount"], "TaxTotalAmount")):
        figure = "%.2f" % value
        x = 26 - width(figure, song(S))
        p.text((left, 90.5, 26, 5.293), F["courier"], 3.8806, "¥", x=x - 2.3284, y=4.1288, ref=ref)
        p.text((left, 90.5, 26, 5.293), F["song"], S, figure, x=x, y=4.1288, ref=ref)
    p.path((57.9471, 97, 5, 5), "M 4.5315 2.493 B 4.5315 1.368 3.618 0.45 2.4885 0.45 B 1.3635 0.45 0.45 1.368 "
           "0.45 2.493 B 0.45 3.618 1.3635 4.5315 2.4885 4.5315 B 3.618 4.5315 4.5315 3.618 4.5315 2.493 "
           "M 1.035 1.035 L 3.915 3.915 M 1.035 3.915 L 3.915 1.035", line_width="0.225")
    p.text((62.9471, 96, 82.5189, 7.4102), F["song"], S, cn_upper(inv["TaxInclusiveTotalAmount"]), y=4.8465)
    box = (155.5164, 96.0681, 48.665, 7.6749)
    p.text(box, F["courier"], 3.8806, "¥", y=4.9221, ref="TaxInclusiveTotalAmount")
    p.text(box, F["song"], 3.8806, "%.2f" % inv["TaxInclusiveTotalAmount"], x=2.3284, y=4.9221,
           ref="TaxInclusiveTotalAmount")
    p.text((11.1083, 104.5369, 193, 3.3), F["song"], S, "    ", y=2.7273, ref="Note")
    p.text((11.1083, 107.8369, 193, 3.3), F["song"], S, inv["Note"], y=2.7273, ref="Note")
    p.text((32.0025, 129.1, 150, 4.7637), F["song"], S, inv["InvoiceClerk"], y=3.5233, ref="InvoiceClerk")

    # Custom tags: each field names the page objects that print it.
    def refs(key):
        return "".join('<ofd:ObjectRef PageRef="%d">%d</ofd:ObjectRef>' % (page_id, oid) for oid in p.refs[key])

    def tag(name, inner):
        return "<ofd:%s>%s</ofd:%s>" % (name, inner, name)

    tags = "".join([
        tag("InvoiceNo", refs("InvoiceNo")), tag("IssueDate", refs("IssueDate")),
        tag("Buyer", tag("BuyerName", refs("Buyer/BuyerName")) + tag("BuyerTaxID", refs("Buyer/BuyerTaxID"))),
        tag("Seller", tag("SellerName", refs("Seller/SellerName")) + tag("SellerTaxID", refs("Seller/SellerTaxID"))),
    ] + [tag(key, refs(key)) for key in ("TaxExclusiveTotalAmount", "TaxTotalAmount", "TaxInclusiveTotalAmount",
                                         "InvoiceClerk", "Item", "TaxScheme", "Amount", "TaxAmount", "Price",
                                         "Quantity", "Note")])

    meta = [
        ("template-version", "1.0.20.0422"),
        ("发票号码", inv["InvoiceNo"]),
        ("销售方纳税人识别号", s["SellerTaxID"]),
        ("合计金额", "%.2f" % inv["TaxExclusiveTotalAmount"]),
        ("购买方纳税人识别号", b["BuyerTaxID"]),
        ("合计税额", "%.2f" % inv["TaxTotalAmount"]),
        ("开票日期", inv["IssueDate"]),
    ]
    public = public_res(
        fonts, cs,
        '<ofd:DrawParams><ofd:DrawParam ID="%d" LineWidth="0.25"><ofd:StrokeColor Value="%s" ColorSpace="%d"/>'
        '</ofd:DrawParam><ofd:DrawParam ID="%d" Relative="%d"><ofd:FillColor Value="%s" ColorSpace="%d"/>'
        "</ofd:DrawParam></ofd:DrawParams>" % (dp_line, DIGITAL_LABEL_COLOR, cs, dp_fill, dp_line,
                                               DIGITAL_LABEL_COLOR, cs))
    parts = [
        ("OFD.xml", ofd_xml("0d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a", "2024-05-20", meta)),
        ("Doc_0/Document.xml", document_xml(ids.last, [tpl_id], [page_id], "0 0 210 140", custom_tags=True)),
        ("Doc_0/DocumentRes.xml", document_res("")),
        ("Doc_0/PublicRes.xml", public),
        ("Doc_0/Tpls/Tpl_0/Content.xml", page_xml(tpl.xml(tpl_layer, dp_fill), physical_box="0 0 210 140")),
        ("Doc_0/Pages/Page_0/Content.xml", page_xml(p.xml(page_layer), template_id=tpl_id,
                                                    physical_box="0 0 210 140")),
        ("Doc_0/Tags/CustomTags.xml", xml_part(
            '<ofd:CustomTags xmlns:ofd="%s"><ofd:CustomTag TypeID="invoice"><ofd:FileLoc>CustomTag.xml'
            "</ofd:FileLoc></ofd:CustomTag></ofd:CustomTags>" % OFD_NS)),
        ("Doc_0/Tags/CustomTag.xml", xml_part('<ofd:root xmlns:ofd="%s" version="1.0">%s</ofd:root>' % (OFD_NS, tags))),
    ]
    return parts


# --------------------------------------------------------------------------------------------
# Truth: what a correct extraction of each document gives


def truth():
    """The fields a correct extraction gives, as the CLI's JSON has them.

    Conventional invoices (the fully digital ones) are read through templates straight into
    JSON: no title, and numeric columns such as the quantity may come as numbers.
    Text read from a printed page is normalised (spaces dropped, ASCII ":" "(" ")" made
    full-width). Goods lines of standard invoices carry the page kind they were read from: 1 the
    invoice page, 2 a goods-list page. The invoice page's line "（详见销货清单）" only refers to the
    list and is not a goods line where the list's lines follow.
    """
    def common(inv, main_type, page_range, goods, line_type=None):
        out = {
            "InvoiceMainType": main_type,
            "PageRange": page_range,
            "InvoiceCode": inv["InvoiceCode"],
            "InvoiceNo": inv["InvoiceNo"],
            "IssueDate": inv["IssueDate"],
        }
        if main_type == "Standard":
            # The printed title is read from standard invoice pages only.
            out["InvoiceTitle"] = inv["InvoiceTitle"]
        if inv.get("MachineNo"):
            out["MachineNo"] = inv["MachineNo"]
            out["InvoiceCheckCode"] = inv["InvoiceCheckCode"]
        out.update({
            "Buyer": {"BuyerName": inv["Buyer"]["BuyerName"], "BuyerTaxID": inv["Buyer"]["BuyerTaxID"]},
            "Seller": {"SellerName": inv["Seller"]["SellerName"], "SellerTaxID": inv["Seller"]["SellerTaxID"]},
            "TaxExclusiveTotalAmount": inv["TaxExclusiveTotalAmount"],
            "TaxTotalAmount": inv["TaxTotalAmount"],
            "TaxInclusiveTotalAmount": inv["TaxInclusiveTotalAmount"],
            "InvoiceClerk": inv["InvoiceClerk"],
        })
        if inv.get("Payee"):
            out["Payee"] = inv["Payee"]
            out["Checker"] = inv["Checker"]
        for side in ("Buyer", "Seller"):
            for key in (side + "AddrTel", side + "FinancialAccount"):
                if key in inv[side]:
                    out[side][key] = inv[side][key]
        out["GoodsInfos"] = []
        for g, kind in goods:
            row = {k: g[k] for k in ("Item", "Specification", "MeasurementDimension", "Quantity", "Price",
                                     "Amount", "TaxScheme", "TaxAmount")}
            if kind is not None:
                row["Type"] = kind
            out["GoodsInfos"].append(row)
        return out

    return {
        "standard-1p.ofd": common(STANDARD_1P, "Standard", "0", [(g, 1) for g in STANDARD_1P["GoodsInfos"]]),
        "standard-goodslist-2p.ofd": common(GOODSLIST_2P, "Standard", "0,1",
                                            [(g, 2) for g in GOODSLIST_2P["GoodsInfos"]]),
        "digital-1p.ofd": common(DIGITAL_1P, "Conventional", "0", [(g, None) for g in DIGITAL_1P["GoodsInfos"]]),
    }


DOCUMENTS = [
    ("standard-1p.ofd", make_standard_1p),
    ("standard-goodslist-2p.ofd", make_goodslist_2p),
    ("digital-1p.ofd", make_digital_1p),
]


def check_sums():
    """Every line's tax is its amount times its rate, and the totals are the sums of the lines."""
    for inv in (STANDARD_1P, GOODSLIST_2P, DIGITAL_1P):
        amount = sum(money(g["Amount"]) for g in inv["GoodsInfos"])
        tax = sum(money(g["TaxAmount"]) for g in inv["GoodsInfos"])
        assert money(inv["TaxExclusiveTotalAmount"]) == amount
        assert money(inv["TaxTotalAmount"]) == tax
        assert money(inv["TaxInclusiveTotalAmount"]) == amount + tax
        for g in inv["GoodsInfos"]:
            rate = Decimal(g["TaxScheme"].rstrip("%")) / 100
            assert money(money(g["Amount"]) * rate) == money(g["TaxAmount"]), g


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", default=os.path.join(here, "..", "..", "data", "demo"),
                        help="folder to write the .ofd files to (default: data/demo)")
    parser.add_argument("--truth", action="store_true", help="print the expected extraction as JSON and exit")
    args = parser.parse_args(argv)
    check_sums()
    if args.truth:
        print(json.dumps(truth(), ensure_ascii=False, indent=2))
        return 0
    os.makedirs(args.out, exist_ok=True)
    for name, make in DOCUMENTS:
        write_package(os.path.join(args.out, name), make())
        print(os.path.normpath(os.path.join(args.out, name)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
