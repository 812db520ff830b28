"""Read Chinese e-invoices (OFD and PDF) from Python.

A thin layer over billtally's host library and its invoice plugin: the same results as the
``billtally`` command, as Python objects.

    >>> import billtally
    >>> doc = billtally.extract("invoice.ofd")
    >>> [inv["InvoiceNo"] for inv in doc["Invoices"]]
    ['24322000000073915820']
    >>> for doc in billtally.extract_many(paths, jobs=8):   # in input order, read in parallel
    ...     if "error" in doc:
    ...         print(doc["file"], doc["error"]["message"])

A source is a path (``str`` or ``os.PathLike``), the document itself as ``bytes`` (read from
memory, never written to disk), a binary file object (``open(p, "rb")``, a ``BytesIO``), or a
``(name, bytes)`` pair whose name is reported as its ``"file"``. Failures raise
:class:`billtally.Error` with the host's ``code`` and ``message``.

Batches on Dask: :mod:`billtally.dask`.
"""

from __future__ import annotations

import collections
import os
import warnings

from . import _billtally as _core

__all__ = [
    "Error",
    "configure",
    "extract",
    "extract_many",
    "check",
    "info",
    "xml",
    "meta",
    "excel",
    "merge",
]

__version__ = "0.1.0"


class Error(Exception):
    """A failure reported by billtally: ``code`` is the host's result code, ``message`` its text.

    The codes are those of the command's JSON: 0x2000001 a file that does not exist,
    0x2000002 unusable input, 0x2000003 not a readable OFD package, 0x2000004 a size limit
    exceeded, 0x2000005 a read or write that failed.
    """

    def __init__(self, code: int, message: str):
        super().__init__(code, message)
        self.code = code
        self.message = message

    def __str__(self) -> str:
        return "%s (0x%X)" % (self.message, self.code)


_core._set_error_class(Error)

_LOG_LEVELS = {"none": -1, "error": 0, "info": 1, "debug": 2}


def configure(plugins=None, log_level="error", log_file=None):
    """Set up the host before its first use (the first reading call starts it).

    ``plugins``: the folder to load the invoice plugin from (default: ``plugins/`` beside the
    host library, as the command). ``log_level``: ``"none"``, ``"error"`` (default, as the
    command), ``"info"`` or ``"debug"``: the plugin's log lines, written to standard error or
    appended to ``log_file``. Raises ``RuntimeError`` once the host is started.
    """
    if log_level not in _LOG_LEVELS:
        raise ValueError("log_level must be one of %s" % ", ".join(_LOG_LEVELS))
    folder = "" if plugins is None else os.fspath(plugins)
    log = b"" if log_file is None else os.fsencode(log_file)
    if not _core.configure(folder, _LOG_LEVELS[log_level], log):
        raise RuntimeError("billtally is started already; call configure() before the first reading call")


def _name_of(obj):
    name = getattr(obj, "name", None)
    if isinstance(name, os.PathLike):
        name = os.fspath(name)
    return name if isinstance(name, str) else None


def _source(source):
    """(name for "file", is_memory, bytes) of a source."""
    if isinstance(source, bytes):
        return None, True, source
    if isinstance(source, (bytearray, memoryview)):
        return None, True, bytes(source)
    if isinstance(source, (str, os.PathLike)):
        path = os.fspath(source)
        if isinstance(path, bytes):
            raise TypeError("a path must be str or os.PathLike of str; bytes are taken as the document itself")
        return path, False, os.fsencode(path)
    if _is_pair(source):
        name, data = source
        return (None if name is None else str(name)), True, bytes(data)
    read = getattr(source, "read", None)
    if callable(read):
        data = read()
        if not isinstance(data, (bytes, bytearray, memoryview)):
            raise TypeError("the file object gave %s; open it in binary mode ('rb')" % type(data).__name__)
        return _name_of(source), True, bytes(data)
    raise TypeError("a source is a path, bytes, a binary file object or a (name, bytes) pair, not %s"
                    % type(source).__name__)


def _pages(pages):
    """The IndexRange text of pages: a text as the command's --pages, or zero-based indexes."""
    if pages is None:
        return None
    if isinstance(pages, str):
        return pages
    if isinstance(pages, int):
        pages = [pages]
    indexes = list(pages)
    if not all(isinstance(i, int) and not isinstance(i, bool) for i in indexes):
        raise TypeError("pages is a text such as '0,2-4' or zero-based page indexes")
    return ",".join(str(i) for i in indexes)


def _is_pair(s):
    return isinstance(s, tuple) and len(s) == 2 and isinstance(s[1], (bytes, bytearray, memoryview))


def _expand(sources):
    """Sources with every folder path replaced by its .ofd and .pdf files (sorted, as the command)."""
    if (isinstance(sources, (str, bytes, bytearray, memoryview, os.PathLike)) or _is_pair(sources)
            or callable(getattr(sources, "read", None))):
        sources = [sources]
    for s in sources:
        if isinstance(s, (str, os.PathLike)) and not isinstance(os.fspath(s), bytes) and os.path.isdir(s):
            found = []
            for root, dirs, files in os.walk(os.fspath(s)):
                for f in files:
                    p = os.path.join(root, f)
                    if os.path.splitext(f)[1].lower() in (".ofd", ".pdf") and os.path.isfile(p):
                        found.append(p)
            yield from sorted(found, key=os.fsencode)
        else:
            yield s


def _warn_pages(name, warning):
    warnings.warn("%s: %s" % ("document" if name is None else name, warning), RuntimeWarning, stacklevel=3)


def _error_object(name, failure):
    code, message = failure
    return {"file": name, "error": {"code": code, "message": message}}


def extract(source, pages=None):
    """Every invoice of one document, as ``billtally extract --format json`` gives it.

    Returns ``{"file": name, "Invoices": [invoice, ...]}`` (``name`` is the path, the file
    object's name, or None for bytes). ``pages``: the pages to read, zero-based, as a text
    like the command's ``--pages`` (``"0,2-4"``, ``"ALL"``) or a list of indexes. Raises
    :class:`Error` when the document cannot be read.
    """
    name, memory, data = _source(source)
    invoices, warning = _core.extract(memory, data, _pages(pages))
    if warning is not None:
        _warn_pages(name, warning)
    return {"file": name, "Invoices": invoices}


def extract_many(sources, jobs=None, pages=None):
    """Iterate over the results of many documents, in input order, read in parallel.

    ``sources``: any iterable of sources (folders are searched for ``.ofd`` and ``.pdf`` files), taken as
    the iteration goes. Documents are read by ``jobs`` threads of the host library (default:
    all cores) with the GIL released. Each item is what :func:`extract` returns; a document
    that cannot be read gives ``{"file": name, "error": {"code": ..., "message": ...}}`` as
    the command does, and the iteration goes on. An invoice met before in the same call (by
    code and number, or by its 20-digit number) is listed in the document's ``"Duplicates"``:
    ``[{"InvoiceCode", "InvoiceNo", "Invoice", "SameAs": {"file", "Invoice"}}]``, as the
    command's batch gives it. A document read with some pages unreadable is given with the
    invoices of its other pages and a ``RuntimeWarning``.
    """
    reader = _core.Reader(0 if jobs is None else int(jobs), _pages(pages))
    # Up to 16 documents per thread are read ahead of the caller (enough that threads do not
    # wait behind one long document); the rest of the input is taken as results are handed out.
    window = max(64, reader.jobs * 16)
    pending = collections.deque()
    names = []  # of every document so far, for the "SameAs" of the invoices met twice
    it = _expand(sources)
    exhausted = False
    try:
        while True:
            while not exhausted and len(pending) < window:
                try:
                    s = next(it)
                except StopIteration:
                    exhausted = True
                    break
                name, memory, data = _source(s)
                reader.submit(memory, data)
                pending.append(name)
            if not pending:
                return
            invoices, failure, warning, met = reader.next()
            name = pending.popleft()
            names.append(name)
            if failure is not None:
                yield _error_object(name, failure)
                continue
            if warning is not None:
                _warn_pages(name, warning)
            doc = {"file": name, "Invoices": invoices}
            if met is not None:
                doc["Duplicates"] = [{"InvoiceCode": code, "InvoiceNo": number, "Invoice": i,
                                      "SameAs": {"file": names[d], "Invoice": j}} for i, code, number, d, j in met]
            yield doc
    finally:
        del reader


def check(source):
    """Whether the document is an invoice, and the class and kind of each page.

    The element of ``billtally check``'s output: ``{"file", "IsInvoice", "Pages": [{"Index",
    "PageClass", "InvoiceMainType", "MainType", "PageType", "SpeciesType"}, ...]}``.
    """
    name, memory, data = _source(source)
    result = {"file": name}
    result.update(_core.check(memory, data))
    return result


def info(source):
    """The document's invoice as one record (attachment, custom tags, else the printed page),
    as ``billtally info`` prints it. Raises :class:`Error` when there is none."""
    _, memory, data = _source(source)
    return _core.info(memory, data)


def xml(source):
    """The document's invoice as invoice XML text, as ``billtally xml`` prints it."""
    _, memory, data = _source(source)
    return _core.xml(memory, data)


def meta(source):
    """The invoice stored in the document's metadata, as ``billtally meta`` prints it.
    Raises :class:`Error` when the document carries none."""
    _, memory, data = _source(source)
    return _core.meta(memory, data)


def _out_path(out):
    path = os.fspath(out)
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    return path


def excel(sources, out, template=None, jobs=None):
    """Write the Excel invoice list of the documents to ``out`` (.xlsx), as ``billtally excel``.

    ``sources``: sources as for :func:`extract` (folders are searched for ``.ofd`` and ``.pdf`` files).
    ``template``: an ``.xls`` template or a JSON template list (default: the shipped
    templates). The file is written beside ``out`` and renamed over it when complete; ``out``
    may not be one of the inputs. Returns the error objects of the documents that could not
    be read (left out of the list); an invoice met twice in the list is said as a warning, as
    the command says it. Raises :class:`Error` when no list was written.
    """
    items = [_source(s) for s in _expand(sources)]
    if template is None:
        spec = b""
    elif isinstance(template, str) and template.startswith("{"):
        spec = template.encode()  # a template list given as JSON text, as --template takes it
    else:
        spec = os.fsencode(template)
    failures, notes, duplicates = _core.excel([(m, d) for _, m, d in items], os.fsencode(_out_path(out)), spec,
                                              0 if jobs is None else int(jobs))
    for n in notes:
        warnings.warn(n, RuntimeWarning, stacklevel=2)
    # An invoice met twice in the list, said as the command says it.
    def name(i):
        return items[i][0] if items[i][0] is not None else "source %d (bytes)" % i

    for index, invoice, code, number, same, same_invoice in duplicates:
        warnings.warn("%s: invoice %d (%sno. %s) was already met in %s, invoice %d"
                      % (name(index), invoice, "code %s, " % code if code else "", number, name(same), same_invoice),
                      RuntimeWarning, stacklevel=2)
    return [_error_object(items[i][0], f) for i, f in failures]


def merge(sources, out, two_up=False, first_page_only=False):
    """Merge the documents' pages into one OFD document ``out`` for printing, as
    ``billtally merge``.

    ``sources``: paths, in merge order (folders are searched for ``.ofd`` and ``.pdf`` files).
    ``two_up`` puts two half-sheet invoices on one A4 page; ``first_page_only`` copies only the
    first page of every document. Written beside ``out`` and renamed over it when complete;
    ``out`` may not be one of the inputs. Returns the error objects of the documents that
    cannot be merged whole (left out, as the command leaves them out: one that does not open,
    has pages that cannot be read or have no usable size, or seals that cannot be decrypted);
    what the merge reports, and the signatures of signed sources that a merged page cannot
    keep, are given as warnings. Raises
    :class:`Error` when nothing was written.
    """
    paths = []
    for s in _expand(sources):
        if not isinstance(s, (str, os.PathLike)):
            raise TypeError("merge reads documents from paths, not %s" % type(s).__name__)
        paths.append(os.fspath(s))
    skipped, reports, notes = _core.merge([os.fsencode(p) for p in paths], os.fsencode(_out_path(out)),
                                          bool(two_up), bool(first_page_only))
    for r in reports:
        warnings.warn("merge: %s" % r, RuntimeWarning, stacklevel=2)
    for n in notes:
        warnings.warn(n, RuntimeWarning, stacklevel=2)
    return [_error_object(paths[i], f) for i, f in skipped]
