#!/usr/bin/python3
"""Writes a copy of an OFD file with one thing of its page parts rewritten, to show what another
reader makes of the same page without that thing (tools/render/README.md):

  variant.py layout-whitespace IN.ofd OUT.ofd   TextCode texts without the indentation a
      reformatting tool put in: a white-space run holding a line break dropped at either end of
      the text and made one space between characters (the characters the DeltaX steps count).
"""
import re
import sys
import zipfile

WS_BREAK = re.compile(r"[ \t\r\n]*[\r\n][ \t\r\n]*")


def layout_whitespace(xml):
    def fix(m):
        core = m.group(2)
        lead = re.match(r"[ \t\r\n]*", core).group(0)
        if "\n" in lead or "\r" in lead:
            core = core[len(lead):]
        trail = re.search(r"[ \t\r\n]*$", core).group(0)
        if "\n" in trail or "\r" in trail:
            core = core[: len(core) - len(trail)]
        return m.group(1) + WS_BREAK.sub(" ", core) + m.group(3)
    return re.sub(r"(<(?:ofd:)?TextCode\b[^>]*>)(.*?)(</(?:ofd:)?TextCode>)", fix, xml, flags=re.S)


def main(argv):
    rewrites = {"layout-whitespace": layout_whitespace}
    if len(argv) != 3 or argv[0] not in rewrites:
        print(__doc__, file=sys.stderr)
        return 2
    rewrite = rewrites[argv[0]]
    with zipfile.ZipFile(argv[1]) as zin, zipfile.ZipFile(argv[2], "w", zipfile.ZIP_DEFLATED) as zout:
        for item in zin.infolist():
            data = zin.read(item.filename)
            if re.search(r"(Content|Annotation)\.xml$", item.filename):
                data = rewrite(data.decode("utf-8")).encode("utf-8")
            zout.writestr(item, data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
