#!/usr/bin/python3
"""Reads a csv or xlsx file of siteharvest-cli with a reader of its own kind (Python's csv
module, openpyxl) and prints what that reader found, for the tests to compare:

    read_table.py csv FILE
    read_table.py xlsx FILE

For xlsx, lines of what the sheet holds besides its cells come first:
    sheet NAME / freeze CELL / filter RANGE / bold CELL... / numbers COLUMN...
    formula CELL FORMULA (one per cell that holds a formula, links included)
    link CELL TARGET (one per link of the sheet's own, which we do not write)
    look CELL... (cells in the look of a link: underlined, in Excel's link blue)
    width COLUMN WIDTH (one per column)
then a line "--". Then, for both, one line per row: its cells joined by tabs, a cell's
backslash, tab, CR, LF and other control characters written as \\\\, \\t, \\r, \\n, \\xHH.
A formula's cell shows its cached result, as a reader that computes nothing shows it.

An empty xlsx cell is an empty string; a number is written as Python writes an int. Text
is decoded from the format's _xHHHH_ escapes by openpyxl's own unescape, as Excel decodes
it (openpyxl 3.0 leaves inline strings undecoded).
"""

import csv
import sys


def escaped(value):
    if value is None:
        return ""
    text = str(value)
    out = []
    for ch in text:
        if ch == "\\":
            out.append("\\\\")
        elif ch == "\t":
            out.append("\\t")
        elif ch == "\r":
            out.append("\\r")
        elif ch == "\n":
            out.append("\\n")
        elif ord(ch) < 0x20:
            out.append("\\x%02x" % ord(ch))
        else:
            out.append(ch)
    return "".join(out)


def print_rows(rows):
    for row in rows:
        sys.stdout.write("\t".join(escaped(v) for v in row) + "\n")


def read_csv(path):
    # utf-8-sig: the byte-order mark is not part of the first field.
    with open(path, newline="", encoding="utf-8-sig") as f:
        print_rows(csv.reader(f, strict=True))


def read_xlsx(path):
    import openpyxl
    from openpyxl.utils import get_column_letter
    from openpyxl.utils.escape import unescape

    book = openpyxl.load_workbook(path)
    values = openpyxl.load_workbook(path, data_only=True).worksheets[0]
    if len(book.worksheets) != 1:
        sys.exit("expected one sheet, found %d" % len(book.worksheets))
    sheet = book.worksheets[0]
    print("sheet", sheet.title)
    print("freeze", sheet.freeze_panes)
    print("filter", sheet.auto_filter.ref)
    rows = list(sheet.iter_rows())
    print("bold", " ".join(c.coordinate for row in rows for c in row if c.font and c.font.b))
    numbers = []
    for column in range(1, sheet.max_column + 1):
        cells = [row[column - 1].value for row in rows[1:]]
        if cells and all(isinstance(v, int) and not isinstance(v, bool) for v in cells):
            numbers.append(get_column_letter(column))
    print("numbers", " ".join(numbers))
    for row in rows:
        for c in row:
            if c.data_type == "f":
                print("formula", c.coordinate, c.value)
    for row in rows:
        for c in row:
            if c.hyperlink is not None:
                print("link", c.coordinate, c.hyperlink.target)
    print("look", " ".join(
        c.coordinate for row in rows for c in row
        if c.font and c.font.u == "single" and c.font.color is not None
        and c.font.color.rgb == "FF0563C1"))
    for column in range(1, sheet.max_column + 1):
        letter = get_column_letter(column)
        print("width", letter, round(sheet.column_dimensions[letter].width or 0))
    print("--")
    print_rows([unescape(v) if isinstance(v, str) else v for v in row]
               for row in values.iter_rows(values_only=True))


if __name__ == "__main__":
    readers = {"csv": read_csv, "xlsx": read_xlsx}
    if len(sys.argv) != 3 or sys.argv[1] not in readers:
        sys.exit(__doc__)
    readers[sys.argv[1]](sys.argv[2])
