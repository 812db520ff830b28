"""Small OFD packages that declare far more work than their size: each repeats one part many
times by reference (pages sharing one content part, annotation and signature lists naming one
file again and again, template pages that each use all the others), so that a reader building
what the document declares would need gigabytes or hours.

    python3 crafted.py OUTPUT_DIR [KIND [N]]

writes every kind (or one, with its size N) into OUTPUT_DIR as KIND.ofd. Imported by the tests
and the benchmark (bench/budget), which build the files at run time.
"""

import io
import os
import sys
import zipfile

NS = 'xmlns:ofd="http://www.ofdspec.org/2016"'
HEAD = '<?xml version="1.0" encoding="UTF-8"?>'
FONT_ID = 4


def text_object(object_id, font=FONT_ID, text="电子发票", y=10.0):
    return (f'<ofd:TextObject ID="{object_id}" Boundary="10 {y:.2f} 80 5" Font="{font}" Size="3.175">'
            f'<ofd:TextCode X="0" Y="3.5">{text}</ofd:TextCode></ofd:TextObject>')


def page_part(objects, templates=()):
    uses = "".join(f'<ofd:Template TemplateID="{t}" ZOrder="Background"/>' for t in templates)
    return (f'{HEAD}<ofd:Page {NS}><ofd:Area><ofd:PhysicalBox>0 0 210 140</ofd:PhysicalBox></ofd:Area>{uses}'
            f'<ofd:Content><ofd:Layer ID="2">{"".join(objects)}</ofd:Layer></ofd:Content></ofd:Page>')


def package(pages, parts, templates=(), annotations=False, signatures=False):
    # parts: name under Doc_0/ -> text (or bytes)
    """pages: list of (page ID, part name under Doc_0/); templates: list of (ID, part name)."""
    body = '<ofd:DocInfo><ofd:DocID>crafted</ofd:DocID></ofd:DocInfo><ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot>'
    if signatures:
        body += '<ofd:Signatures>Doc_0/Signs/Signatures.xml</ofd:Signatures>'
    common = ('<ofd:MaxUnitID>1000</ofd:MaxUnitID><ofd:PageArea><ofd:PhysicalBox>0 0 210 140</ofd:PhysicalBox>'
              '</ofd:PageArea><ofd:PublicRes>PublicRes.xml</ofd:PublicRes>')
    common += "".join(f'<ofd:TemplatePage ID="{i}" BaseLoc="{loc}"/>' for i, loc in templates)
    page_list = "".join(f'<ofd:Page ID="{i}" BaseLoc="{loc}"/>' for i, loc in pages)
    doc = f'{HEAD}<ofd:Document {NS}><ofd:CommonData>{common}</ofd:CommonData><ofd:Pages>{page_list}</ofd:Pages>'
    if annotations:
        doc += '<ofd:Annotations>Annots/Annotations.xml</ofd:Annotations>'
    doc += '</ofd:Document>'
    res = (f'{HEAD}<ofd:Res {NS} BaseLoc="Res"><ofd:Fonts><ofd:Font ID="{FONT_ID}" FontName="宋体" '
           f'FamilyName="宋体"/></ofd:Fonts></ofd:Res>')
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.writestr("OFD.xml", f'{HEAD}<ofd:OFD {NS} Version="1.1" DocType="OFD"><ofd:DocBody>{body}'
                              f'</ofd:DocBody></ofd:OFD>')
        z.writestr("Doc_0/Document.xml", doc)
        z.writestr("Doc_0/PublicRes.xml", res)
        for name, text in parts.items():
            z.writestr("Doc_0/" + name, text)
    return out.getvalue()


def one_page():
    return [(1, "Pages/Page_0/Content.xml")], {"Pages/Page_0/Content.xml": page_part([text_object(3)])}


def shared_pages(n=1000, objects=1000):
    """n pages, all showing one content part of `objects` text objects."""
    content = page_part([text_object(10 + i, y=10 + (i % 100)) for i in range(objects)])
    return package([(100000 + i, "Pages/Page_0/Content.xml") for i in range(n)],
                   {"Pages/Page_0/Content.xml": content})


def long_runs(n=1000, glyphs=5000):
    """n pages sharing one part whose single text object has `glyphs` characters."""
    content = page_part([text_object(10, text="票" * glyphs)])
    return package([(100000 + i, "Pages/Page_0/Content.xml") for i in range(n)],
                   {"Pages/Page_0/Content.xml": content})


def annotations(pages=10000, per_page=10000):
    """An annotation list of `pages` entries, each naming one file of `per_page` annotations."""
    page_list, parts = one_page()
    entries = "".join('<ofd:Page PageID="1"><ofd:FileLoc>Page_0/Annotation.xml</ofd:FileLoc></ofd:Page>'
                      for _ in range(pages))
    parts["Annots/Annotations.xml"] = f'{HEAD}<ofd:Annotations {NS}>{entries}</ofd:Annotations>'
    annots = "".join(f'<ofd:Annot ID="{i}" Type="Stamp"><ofd:Appearance Boundary="10 10 20 20"/></ofd:Annot>'
                     for i in range(per_page))
    parts["Annots/Page_0/Annotation.xml"] = f'{HEAD}<ofd:PageAnnot {NS}>{annots}</ofd:PageAnnot>'
    return package(page_list, parts, annotations=True)


def signatures(count=10000, stamps=10000, signed_value=b"\x30\x00"):
    """`count` signatures, all naming one Signature.xml of `stamps` stamps and one signed value
    (by default an empty DER sequence, which holds no seal picture)."""
    page_list, parts = one_page()
    entries = "".join(f'<ofd:Signature ID="{i}" BaseLoc="Sign_0/Signature.xml"/>' for i in range(count))
    parts["Signs/Signatures.xml"] = f'{HEAD}<ofd:Signatures {NS}><ofd:MaxSignId>{count}</ofd:MaxSignId>{entries}' \
                                    '</ofd:Signatures>'
    annots = "".join(f'<ofd:StampAnnot ID="{i}" PageRef="1" Boundary="10 10 20 20"/>' for i in range(stamps))
    parts["Signs/Sign_0/Signature.xml"] = (f'{HEAD}<ofd:Signature {NS}><ofd:SignedInfo>{annots}</ofd:SignedInfo>'
                                           '<ofd:SignedValue>SignedValue.dat</ofd:SignedValue></ofd:Signature>')
    parts["Signs/Sign_0/SignedValue.dat"] = signed_value
    return package(page_list, parts, signatures=True)


def templates(n=400):
    """n template pages, each using all the others; the one page uses them all."""
    ids = [1000 + i for i in range(n)]
    parts = {}
    for k, t in enumerate(ids):
        parts[f"Tpls/Tpl_{k}/Content.xml"] = page_part([text_object(5000 + k, y=10 + k % 100)],
                                                       [u for u in ids if u != t])
    parts["Pages/Page_0/Content.xml"] = page_part([text_object(3)], ids)
    return package([(1, "Pages/Page_0/Content.xml")], parts,
                   templates=[(t, f"Tpls/Tpl_{k}/Content.xml") for k, t in enumerate(ids)])


def missing_font(objects=20):
    """One page whose text objects all name a font the package does not declare."""
    content = page_part([text_object(10 + i, font=999, text=f"第{i}行", y=10 + 5 * i) for i in range(objects)])
    return package([(1, "Pages/Page_0/Content.xml")], {"Pages/Page_0/Content.xml": content})


# Each kind with the size the tests use, and the message the host answers it with.
KINDS = {
    "shared-pages": (shared_pages, 1000, "too many text objects: over 200000"),
    "long-runs": (long_runs, 1000, "too many glyphs: over 2000000"),
    "annotations": (annotations, 10000, "too many annotations: over 100000"),
    "signatures-8": (lambda n: signatures(n, n), 10000, "too many signatures: over 100"),
    "signatures-6": (lambda n: signatures(n, n), 1000, "too many signatures: over 100"),
    "stamps": (lambda n: signatures(10, n), 100000, "too many stamps: over 10000"),
    "templates": (templates, 400, "too many template uses: over 100000"),
}


def write(folder, kind, n=None):
    make, default, _ = KINDS[kind] if kind in KINDS else (missing_font, 20, None)
    path = os.path.join(folder, kind + ".ofd")
    with open(path, "wb") as f:
        f.write(make(default if n is None else n))
    return path


if __name__ == "__main__":
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    kinds = [sys.argv[2]] if len(sys.argv) > 2 else list(KINDS) + ["missing-font"]
    for kind in kinds:
        p = write(folder, kind, int(sys.argv[3]) if len(sys.argv) > 3 else None)
        print(p, os.path.getsize(p))
