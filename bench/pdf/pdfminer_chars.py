"""The character extraction of pdfminer on one PDF, timed: open and parse the file, lay out
its first page and collect every character with its box, `repeat` times; prints the seconds
of each run, one per line. Used by pdf_bench as the comparison."""
import sys
import time

from pdfminer.converter import PDFPageAggregator
from pdfminer.layout import LAParams, LTChar
from pdfminer.pdfinterp import PDFPageInterpreter, PDFResourceManager
from pdfminer.pdfpage import PDFPage


def chars(path):
    out = []
    with open(path, "rb") as f:
        manager = PDFResourceManager()
        device = PDFPageAggregator(manager, laparams=LAParams())
        interpreter = PDFPageInterpreter(manager, device)
        for page in PDFPage.get_pages(f, maxpages=1):
            interpreter.process_page(page)
            stack = [device.get_result()]
            while stack:
                item = stack.pop()
                if isinstance(item, LTChar):
                    out.append((item.get_text(), item.bbox))
                elif hasattr(item, "__iter__"):
                    stack.extend(item)
    return out


def main():
    path, repeat = sys.argv[1], int(sys.argv[2])
    for _ in range(repeat):
        start = time.perf_counter()
        n = len(chars(path))
        print(f"{time.perf_counter() - start:.6f} {n}", flush=True)


if __name__ == "__main__":
    main()
