# Type hints of the rcdrop package (rcdrop/__init__.py over the extension).
import mmap
import os
from typing import Iterable, Optional, Tuple, Union

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
_Text = Union[str, bytes, bytearray, memoryview]
# Any object of the buffer protocol (bytes, bytearray, memoryview, mmap, ...).
_BytesLike = Union[bytes, bytearray, memoryview, "mmap.mmap"]

__version__: str
__all__: list[str]
STATUSES: Tuple[str, ...]

class Error(Exception): ...

class NotCleanedError(Error):
    result: Result
    status: str
    def __init__(self, result: Result) -> None: ...

class Result:
    output: Optional[bytes]
    status: str
    messages: Tuple[str, ...]
    seen: Tuple[int, ...]
    target: Optional[Tuple[int, ...]]
    deleted: Tuple[int, ...]
    not_transferred: Tuple[str, ...]
    left_out: Tuple[str, ...]
    bytes_in: int
    bytes_out: int
    report: str
    json: str
    @property
    def ok(self) -> bool: ...
    def raise_for_status(self) -> Result: ...

def clean(
    data: _BytesLike,
    *,
    delete: Optional[Iterable[int]] = ...,
    list_text: Optional[_Text] = ...,
    list_file: Optional[_Path] = ...,
    delete_all: bool = ...,
    keep_partial: bool = ...,
    leave_out: Iterable[str] = ...,
    drop_properties: bool = ...,
    name: Optional[str] = ...,
) -> Result: ...
def clean_file(
    src: _Path,
    dst: _Path,
    *,
    delete: Optional[Iterable[int]] = ...,
    list_text: Optional[_Text] = ...,
    list_file: Optional[_Path] = ...,
    delete_all: bool = ...,
    keep_partial: bool = ...,
    leave_out: Iterable[str] = ...,
    drop_properties: bool = ...,
) -> Result: ...
