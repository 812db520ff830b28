"""Invoice batches on Dask.

    >>> from distributed import Client, LocalCluster
    >>> import billtally.dask
    >>> client = Client(LocalCluster(n_workers=4, threads_per_worker=1))
    >>> bag = billtally.dask.read_invoices("/archive/2024/**/*.ofd")
    >>> df = bag.to_dataframe()                 # one row per invoice, columns: INVOICE_COLUMNS
    >>> df.groupby("seller_name").total.sum().compute()
    >>> df.to_parquet("invoices.parquet")       # with pyarrow or fastparquet installed

Documents are read where the workers are: paths must name files the workers can open (a
shared or replicated file system); ``bytes`` and ``(name, bytes)`` pairs travel with the task.
Every worker needs billtally installed.
"""

from __future__ import annotations

import glob as _glob
import os

import dask.bag as _db
import pandas as _pd

import billtally

__all__ = ["read_invoices", "invoices_dataframe", "invoice_row", "rows_frame", "INVOICE_COLUMNS", "INVOICE_META"]

# The dataframe's columns and their types: one row per invoice, or one per document that
# could not be read (its error_code and error_message set, the invoice columns empty).
INVOICE_COLUMNS = {
    "file": "object",
    "page_range": "object",
    "kind": "object",            # InvoiceMainType: "Standard", "Conventional", "Toll", ...
    "code": "object",            # InvoiceCode ("" or None where the invoice has none)
    "number": "object",          # InvoiceNo
    "date": "object",            # IssueDate as printed: "2024年03月15日"
    "issue_date": "datetime64[ns]",  # the same date, parsed; NaT when it cannot be read
    "seller_name": "object",
    "seller_tax_id": "object",
    "buyer_name": "object",
    "buyer_tax_id": "object",
    "amount": "float64",         # TaxExclusiveTotalAmount
    "tax": "float64",            # TaxTotalAmount
    "total": "float64",          # TaxInclusiveTotalAmount
    "goods_lines": "Int64",
    "error_code": "Int64",
    "error_message": "object",
}

INVOICE_META = _pd.DataFrame({name: _pd.Series(dtype=dtype) for name, dtype in INVOICE_COLUMNS.items()})

_INVALID = 0x2000002  # the host's code for unusable input

_DATE = r"(\d{4})\D{0,3}?(\d{1,2})\D{0,3}?(\d{1,2})"


def rows_frame(rows):
    """The pandas frame of rows made by :func:`invoice_row`, typed as INVOICE_COLUMNS, with
    issue_date read from date ("2024年03月15日", "2024-03-15", "20240315"; NaT otherwise)."""
    df = _pd.DataFrame.from_records(rows, columns=list(INVOICE_COLUMNS)) if rows else INVOICE_META.iloc[:0].copy()
    parts = df["date"].astype("object").where(df["date"].notna(), "").astype(str).str.extract(_DATE)
    parts.columns = ["year", "month", "day"]
    df["issue_date"] = _pd.to_datetime(parts.apply(_pd.to_numeric, errors="coerce"), errors="coerce")
    return df.astype(INVOICE_COLUMNS)


def _number(v):
    return float(v) if isinstance(v, (int, float)) and not isinstance(v, bool) else float("nan")


def invoice_row(item):
    """The dataframe row (a dict over INVOICE_COLUMNS) of one item of :func:`read_invoices`."""
    err = item.get("error")
    if err is not None:
        row = dict.fromkeys(INVOICE_COLUMNS)
        row.update(file=item.get("file"), amount=float("nan"), tax=float("nan"), total=float("nan"),
                   error_code=err.get("code"), error_message=err.get("message"))
        return row
    seller = item.get("Seller") or {}
    buyer = item.get("Buyer") or {}
    goods = item.get("GoodsInfos")
    return {
        "file": item.get("file"),
        "page_range": item.get("PageRange"),
        "kind": item.get("InvoiceMainType"),
        "code": item.get("InvoiceCode"),
        "number": item.get("InvoiceNo"),
        "date": item.get("IssueDate"),
        "issue_date": None,  # parsed from "date" for the whole frame at once (rows_frame)
        "seller_name": seller.get("SellerName"),
        "seller_tax_id": seller.get("SellerTaxID"),
        "buyer_name": buyer.get("BuyerName"),
        "buyer_tax_id": buyer.get("BuyerTaxID"),
        "amount": _number(item.get("TaxExclusiveTotalAmount")),
        "tax": _number(item.get("TaxTotalAmount")),
        "total": _number(item.get("TaxInclusiveTotalAmount")),
        "goods_lines": len(goods) if isinstance(goods, list) else None,
        "error_code": None,
        "error_message": None,
    }


def _label(source):
    if isinstance(source, (str, os.PathLike)):
        return os.fspath(source)
    if isinstance(source, tuple) and len(source) == 2:
        return source[0]
    return None


def _read_partition(sources, jobs, pages, log_level):
    """The invoices of a partition's documents: each invoice object with its "file" (its
    "PageRange" it has), or the document's error object. Whatever goes wrong stays with the
    document it happened to: the partition always comes back."""
    if log_level is not None and not billtally._core.started():
        try:
            billtally.configure(log_level=log_level)
        except RuntimeError:  # another task of this worker started the host meanwhile
            pass
    # A source the reader refuses (of another type, a file object that fails) is an error row
    # of its own; the others are read.
    readable, refused = [], {}
    for i, src in enumerate(sources):
        try:
            if not isinstance(src, (str, os.PathLike)):
                src = billtally._source(src)[::2]  # (name, bytes), read once here
            readable.append((i, src))
        except Exception as e:
            refused[i] = _error(_label(src), e)
    out = []
    done = 0  # readable[:done] are in out
    try:
        docs = billtally.extract_many([src for _, src in readable], jobs=jobs, pages=pages)
        for (i, _), doc in zip(readable, docs):
            while refused and min(refused) < i:
                out.append(refused.pop(min(refused)))
            if "error" in doc:
                out.append(doc)
            else:
                for inv in doc["Invoices"]:
                    item = {"file": doc["file"]}
                    item.update(inv)
                    out.append(item)
            done += 1
    except Exception as e:  # a failure of the host itself: the documents not read are error rows
        for i, src in readable[done:]:
            refused[i] = _error(_label(src), e)
    for i in sorted(refused):
        out.append(refused[i])
    return out


def _error(name, e):
    return {"file": name, "error": {"code": getattr(e, "code", _INVALID), "message": "%s: %s" % (type(e).__name__, e)}}


def _expand(paths_or_glob):
    if isinstance(paths_or_glob, (str, os.PathLike, bytes, tuple)):
        paths_or_glob = [paths_or_glob]
    items = []
    for p in paths_or_glob:
        if isinstance(p, (str, os.PathLike)):
            p = os.fspath(p)
            if _glob.has_magic(p):
                items.extend(sorted(_glob.glob(p, recursive=True)))
                continue
            if os.path.isdir(p):
                items.extend(billtally._expand([p]))
                continue
        items.append(p)
    return items


class InvoiceBag(_db.Bag):
    """A dask bag of invoice objects whose ``to_dataframe()`` gives one row per invoice."""

    def to_dataframe(self, meta=None, columns=None, optimize_graph=True):
        """One row per invoice (columns: INVOICE_COLUMNS) when called without arguments;
        with ``meta`` or ``columns``, what ``dask.bag.Bag.to_dataframe`` makes of the objects."""
        if meta is None and columns is None:
            return invoices_dataframe(self, optimize_graph=optimize_graph)
        return super().to_dataframe(meta=meta, columns=columns, optimize_graph=optimize_graph)


def read_invoices(paths_or_glob, blocksize=1000, jobs=1, pages=None, log_level=None):
    """A dask bag of the invoices of many documents.

    ``paths_or_glob``: a glob pattern (``**`` searches folders), a path, a folder (its
    ``.ofd`` and ``.pdf`` files), or a list of any of these and of ``bytes`` or ``(name, bytes)``
    documents. ``blocksize``: documents per partition. ``jobs``: threads each task reads
    its partition with (1 leaves the parallelism to Dask's workers). ``pages`` as for
    :func:`billtally.extract`. ``log_level``: as for :func:`billtally.configure`, set on each
    worker whose host is not started yet (default: as the worker has it, errors on stderr).

    Each item is an invoice object as :func:`billtally.extract` gives it, with its
    ``"file"`` and ``"PageRange"``; a document that cannot be read gives one item
    ``{"file", "error": {"code", "message"}}``. Documents with no invoice give no item.
    """
    items = _expand(paths_or_glob)
    if blocksize < 1:
        raise ValueError("blocksize is a number of documents, at least 1")
    if not items:
        raise ValueError("no documents found in %r" % (paths_or_glob,))
    parts = _db.from_sequence(items, partition_size=blocksize)
    bag = parts.map_partitions(_read_partition, jobs, pages, log_level)
    return InvoiceBag(bag.dask, bag.name, bag.npartitions)


def _frame_of_items(items):
    return rows_frame([invoice_row(i) for i in items])


def invoices_dataframe(bag, optimize_graph=True):
    """The dask dataframe of a bag of :func:`read_invoices`: one row per invoice, and one per
    document that could not be read (``error_code`` and ``error_message`` set). Each
    partition's frame is made where the partition is."""
    import dask.dataframe as dd
    frames = _db.Bag.map_partitions(bag, _frame_of_items)
    return dd.from_delayed(frames.to_delayed(optimize_graph=optimize_graph), meta=INVOICE_META, verify_meta=False)
