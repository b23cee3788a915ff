#!/usr/bin/python3
"""Exits 0 when xlrd reads the same sheets and cells from OUTPUT as from INPUT
(blank cells, which hold only formatting, left aside), else prints the first
differences and exits 1.

    same_cells.py INPUT OUTPUT
"""

import sys

import xlrd


def cells(path):
    book = xlrd.open_workbook(path, on_demand=True)
    for index in range(book.nsheets):
        sheet = book.sheet_by_index(index)
        values = {}
        for r in range(sheet.nrows):
            for c, cell in enumerate(sheet.row(r)):
                if cell.ctype not in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
                    values[(r, c)] = (cell.ctype, cell.value)
        yield sheet.name, values
        book.unload_sheet(index)


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    want = list(cells(argv[0]))
    got = list(cells(argv[1]))
    if [n for n, _ in want] != [n for n, _ in got]:
        print("sheets differ: %d in the input, %d in the output" % (len(want), len(got)))
        return 1
    bad = 0
    for (name, a), (_, b) in zip(want, got):
        if a != b:
            bad += 1
            if bad <= 5:
                diff = sorted(set(a.items()) ^ set(b.items()))[:3]
                print("sheet %s: %d cells in, %d out, e.g. %r" % (name, len(a), len(b), diff))
    if bad:
        return 1
    print("%d sheets, %d cells alike" % (len(want), sum(len(v) for _, v in want)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
