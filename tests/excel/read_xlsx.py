#!/usr/bin/python3
"""Prints an .xlsx workbook as JSON, read with openpyxl: per sheet its name, merged ranges,
frozen pane, column widths, row heights, page setup and every stored cell (value, type, number
format, font, fill, and "cached": the value a reader that does not recalculate shows, as openpyxl
reads it with data_only=True)."""
import json
import sys

import openpyxl
from openpyxl.cell.cell import MergedCell


def color(c):
    if c is None or c.rgb is None or not isinstance(c.rgb, str):
        return None
    return c.rgb[-6:].upper()


def main(path):
    wb = openpyxl.load_workbook(path)
    cached = openpyxl.load_workbook(path, data_only=True)
    out = {"sheets": []}
    for ws in wb.worksheets:
        cws = cached[ws.title]
        sheet = {
            "name": ws.title,
            "merges": sorted(str(r) for r in ws.merged_cells.ranges),
            "freeze": ws.freeze_panes,
            "cols": {k: v.width for k, v in ws.column_dimensions.items()},
            "rows": {str(k): v.height for k, v in ws.row_dimensions.items() if v.height is not None},
            "max_row": ws.max_row,
            "page": {
                "orientation": ws.page_setup.orientation,
                "paper": ws.page_setup.paperSize,
                "fit": bool(ws.sheet_properties.pageSetUpPr and ws.sheet_properties.pageSetUpPr.fitToPage),
                "fit_width": ws.page_setup.fitToWidth,
                "fit_height": ws.page_setup.fitToHeight,
                "title_rows": ws.print_title_rows,
            },
            "cells": {},
        }
        for (row, col), cell in sorted(ws._cells.items()):
            if isinstance(cell, MergedCell):
                continue
            entry = {"v": cell.value, "t": cell.data_type, "fmt": cell.number_format,
                     "cached": cws.cell(row=row, column=col).value}
            f = cell.font
            entry["font"] = {"name": f.name, "size": f.sz, "bold": bool(f.b), "color": color(f.color)}
            fill = cell.fill
            entry["fill"] = color(fill.fgColor) if fill is not None and fill.fill_type == "solid" else None
            entry["wrap"] = bool(cell.alignment.wrap_text)
            entry["halign"] = cell.alignment.horizontal
            entry["valign"] = cell.alignment.vertical
            sheet["cells"][cell.coordinate] = entry
        out["sheets"].append(sheet)
    json.dump(out, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main(sys.argv[1])
