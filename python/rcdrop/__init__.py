"""Remove chosen kinds of records from Excel 97-2003 workbooks (.xls).

The same cleaning as the rcdrop program, from a workbook in memory or in a
file: the same output bytes, the same report.

    import rcdrop
    result = rcdrop.clean(data, delete=[0x5C])        # any bytes-like object
    result.raise_for_status()                          # or look at result.status
    open("clean.xls", "wb").write(result.output)

    rcdrop.clean_file("in.xls", "out.xls", delete_all=True)

What to delete: delete= (type numbers, the low byte of a record type, 0 to
255), list_text= (the text of a list file, as rcdrop.ini), list_file= (a
list file's path), or delete_all=True (every type but those a workbook
needs, as rcdrop /d). With none of them, nothing is deleted and the result
shows which types the workbook holds. What to leave out of the copy, as
rcdrop-batch's --leave-out and --drop-properties: leave_out= (names of the
document's top-level elements, exactly, compared by any case) and
drop_properties=True (the property streams, which hold the author, the last
author, the company and the title); result.left_out names what was left out. A workbook that cannot be cleaned is a
status in the result, as in rcdrop-batch's JSON; raise_for_status() raises
NotCleanedError for it. The GIL is released while a workbook is cleaned, so
threads clean workbooks in parallel.
"""
import os as _os

from . import _rcdrop

__all__ = ["clean", "clean_file", "Result", "Error", "NotCleanedError", "STATUSES"]
__version__ = _rcdrop.version

# Every status a result can have, as rcdrop-batch's JSON names them.
STATUSES = ("cleaned", "copy_failed", "not_found", "open_error", "open_stream_error",
            "create_error")


class Error(Exception):
    """The base of this package's exceptions."""


class NotCleanedError(Error):
    """Raised by Result.raise_for_status() for a workbook that was not cleaned;
    .result is the Result, .status its status."""

    def __init__(self, result):
        lines = "; ".join(result.messages) or "no message"
        super().__init__("%s: %s" % (result.status, lines))
        self.result = result
        self.status = result.status


class Result:
    """What one workbook came to. Read-only; every field a plain value."""

    __slots__ = ("output", "status", "messages", "seen", "target", "deleted",
                 "not_transferred", "left_out", "bytes_in", "bytes_out", "report", "json")

    def __init__(self, values):
        for name, value in zip(self.__slots__, values):
            object.__setattr__(self, name, value)

    def __setattr__(self, name, value):
        raise AttributeError("a Result is read-only")

    @property
    def ok(self):
        """Whether the workbook was cleaned."""
        return self.status == "cleaned"

    def raise_for_status(self):
        """Raises NotCleanedError unless the workbook was cleaned; returns the result."""
        if not self.ok:
            raise NotCleanedError(self)
        return self

    def __repr__(self):
        return "<rcdrop.Result status=%r deleted=%r bytes_in=%d bytes_out=%d>" % (
            self.status, self.deleted, self.bytes_in, self.bytes_out)


def _names(leave_out):
    """The names to leave out, each as UTF-8 bytes, checked."""
    if isinstance(leave_out, (str, bytes, bytearray)):
        raise TypeError("leave_out must be an iterable of str, not %s" % type(leave_out).__name__)
    names = []
    for name in leave_out:
        if not isinstance(name, str):
            raise TypeError("leave_out holds %s, not a str" % type(name).__name__)
        if not name or "\0" in name:
            raise ValueError("a name to leave out must not be empty nor hold a NUL: %r" % name)
        try:
            names.append(name.encode("utf-8"))
        except UnicodeEncodeError:
            raise ValueError("a name to leave out must be text, with no lone surrogate: %r"
                             % name) from None
    return tuple(names)


def _what(delete, list_text, list_file, delete_all, keep_partial, leave_out, drop_properties):
    """The arguments of what to delete and leave out, checked, as the
    extension takes them."""
    named = [n for n, v in (("delete", delete), ("list_text", list_text),
                            ("list_file", list_file)) if v is not None]
    for flag, value in (("delete_all", delete_all), ("keep_partial", keep_partial),
                        ("drop_properties", drop_properties)):
        if not isinstance(value, bool):
            raise TypeError("%s must be a bool, not %s" % (flag, type(value).__name__))
    if len(named) > 1 or (named and delete_all):
        raise ValueError("give one of delete, list_text, list_file and delete_all, not %s"
                         % " and ".join(named + (["delete_all"] if delete_all else [])))
    types = None
    if delete is not None:
        if isinstance(delete, (str, bytes, bytearray)):
            raise TypeError("delete must be an iterable of int, not %s" % type(delete).__name__)
        numbers = []
        for t in delete:
            if not isinstance(t, int) or isinstance(t, bool):
                raise TypeError("delete holds %s, not an int" % type(t).__name__)
            if not 0 <= t <= 255:
                raise ValueError("record type %d is not in 0..255 (the low byte of a type)" % t)
            numbers.append(t)
        types = bytes(numbers)
    if list_text is not None:
        if isinstance(list_text, str):
            list_text = list_text.encode("utf-8", "surrogateescape")
        elif not isinstance(list_text, (bytes, bytearray, memoryview)):
            raise TypeError("list_text must be str or bytes, not %s" % type(list_text).__name__)
    if list_file is not None:
        list_file = _os.fspath(list_file)
    return (list_text, types, list_file, delete_all, keep_partial, _names(leave_out),
            drop_properties)


def clean(data, *, delete=None, list_text=None, list_file=None, delete_all=False,
          keep_partial=False, leave_out=(), drop_properties=False, name=None):
    """Cleans the workbook held in data and returns a Result.

    data: any bytes-like object (bytes, bytearray, memoryview, mmap, ...),
    read where it lies, never copied nor changed. name stands for it in the
    messages, the report and the JSON line (default "-"); the JSON line's
    output is null. result.output is the cleaned document (bytes), or None
    when the workbook was not cleaned. keep_partial=True gives the valid
    partial document of a copy that stopped on a damaged workbook, as rcdrop
    keeps its rcdrop_out.xls.

    leave_out: names (str) of the document's top-level elements to leave
    out of the copy, exactly as the document names them, no escapes
    ("\\x05SummaryInformation"), compared by any case; drop_properties=True
    leaves out both property streams (author, company, title, ...). With
    either, the report ends with a "left out:" table, the JSON line has
    "left_out" and result.left_out names what was left out, as rcdrop-batch
    --leave-out and --drop-properties give them. The Workbook stream is never
    left out; embedded objects stay behind in any case.

    Raises TypeError or ValueError for wrong arguments (an empty name to
    leave out among them), OSError when list_file cannot be read,
    MemoryError when memory runs out.
    """
    if name is not None and not isinstance(name, str):
        raise TypeError("name must be a str, not %s" % type(name).__name__)
    what = _what(delete, list_text, list_file, delete_all, keep_partial, leave_out,
                 drop_properties)
    return Result(_rcdrop._clean(data, name, *what))


def clean_file(src, dst, *, delete=None, list_text=None, list_file=None, delete_all=False,
               keep_partial=False, leave_out=(), drop_properties=False):
    """Cleans the workbook at src into dst and returns a Result (output None).

    src and dst: str, bytes or path-like. dst is replaced only by a whole
    document of this call, its read and write bits those of src, as rcdrop
    replaces rcdrop_out.xls; a workbook not cleaned leaves dst as it was
    (unless keep_partial=True, as for clean). The messages name src as given.
    leave_out and drop_properties leave elements out, as for clean.

    Raises OSError when src or list_file cannot be read (FileNotFoundError,
    IsADirectoryError, PermissionError), TypeError or ValueError for wrong
    arguments, MemoryError when memory runs out.
    """
    what = _what(delete, list_text, list_file, delete_all, keep_partial, leave_out,
                 drop_properties)
    return Result(_rcdrop._clean_file(src, dst, *what))
