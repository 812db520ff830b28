import os
from typing import IO, Any, Iterable, Iterator, Literal, Sequence, Tuple, Union

# A document: a path, the document itself, a binary file object, or (name, bytes).
Source = Union[str, os.PathLike[str], bytes, bytearray, memoryview, IO[bytes], Tuple[str | None, bytes]]
Pages = Union[str, int, Iterable[int], None]
JsonObject = dict[str, Any]

__version__: str

class Error(Exception):
    """A failure reported by billtally: the host's code and message."""
    code: int
    message: str
    def __init__(self, code: int, message: str) -> None: ...

def configure(plugins: str | os.PathLike[str] | None = ...,
              log_level: Literal["none", "error", "info", "debug"] = ...,
              log_file: str | os.PathLike[str] | None = ...) -> None:
    """Set up the host before its first use: plugin folder, log level and log file."""

def extract(source: Source, pages: Pages = ...) -> JsonObject:
    """{"file": name, "Invoices": [...]}, as `billtally extract --format json` gives it."""

def extract_many(sources: Iterable[Source], jobs: int | None = ..., pages: Pages = ...) -> Iterator[JsonObject]:
    """Results in input order, read in parallel; a failed document gives {"file", "error"}; invoices
    met before in the same call are listed in "Duplicates", as the command's batch gives them."""

def check(source: Source) -> JsonObject:
    """{"file", "IsInvoice", "Pages": [...]}, as `billtally check` gives it."""

def info(source: Source) -> JsonObject:
    """The document's invoice as one record, as `billtally info`."""

def xml(source: Source) -> str:
    """The document's invoice as invoice XML, as `billtally xml`."""

def meta(source: Source) -> JsonObject:
    """The invoice stored in the document metadata, as `billtally meta`."""

def excel(sources: Iterable[Source] | Source, out: str | os.PathLike[str],
          template: str | os.PathLike[str] | None = ..., jobs: int | None = ...) -> list[JsonObject]:
    """Writes the Excel invoice list; returns the error objects of the documents left out."""

def merge(sources: Iterable[str | os.PathLike[str]] | str | os.PathLike[str], out: str | os.PathLike[str],
          two_up: bool = ..., first_page_only: bool = ...) -> list[JsonObject]:
    """Writes the merged print; returns the error objects of the documents left out."""
