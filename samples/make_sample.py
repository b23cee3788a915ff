#!/usr/bin/python3
"""Writes sample.xls (with python3-xlwt): a small two-sheet workbook for
trying rcdrop out.

Usage: make_sample.py [OUTPUT.xls]   (default: sample.xls beside this script)
"""
import datetime
import os
import sys

import xlwt


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "sample.xls")
    book = xlwt.Workbook(encoding="utf-8")
    date_style = xlwt.easyxf(num_format_str="YYYY-MM-DD")

    orders = book.add_sheet("Orders")
    for col, title in enumerate(("date", "item", "quantity", "price", "total")):
        orders.write(0, col, title)
    items = ("pencil", "notebook", "eraser", "ruler", "stapler")
    for r in range(1, 21):
        orders.write(r, 0, datetime.date(2024, 1, 1) + datetime.timedelta(days=r), date_style)
        orders.write(r, 1, items[r % len(items)])
        orders.write(r, 2, r % 7 + 1)
        orders.write(r, 3, 0.5 + r % 5)
        orders.write(r, 4, xlwt.Formula("C%d*D%d" % (r + 1, r + 1)))

    summary = book.add_sheet("Summary")
    summary.write(0, 0, "orders")
    summary.write(0, 1, xlwt.Formula("COUNT(Orders!C2:C21)"))
    summary.write(1, 0, "quantity")
    summary.write(1, 1, xlwt.Formula("SUM(Orders!C2:C21)"))

    book.save(out)


if __name__ == "__main__":
    main()
