"""billtally.dask on a LocalCluster of two worker processes: the dataframe of every sample,
its sums against the truths, a broken file as an error row."""
import json
import math

import distributed
import pandas as pd
import pytest

import billtally.dask as bdask
from conftest import SAMPLES, SOURCE_DIR, sample_files

@pytest.fixture(scope="module")
def client():
    # Two worker processes, as a cluster runs them (each its own host and plugin).
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as c:
        yield c


@pytest.fixture(scope="module")
def frame(client, tmp_path_factory):
    broken = tmp_path_factory.mktemp("dask") / "broken.ofd"
    broken.write_bytes(b"PK\x03\x04 not a package")
    bag = bdask.read_invoices([str(SAMPLES / "*.ofd"), str(broken), ("from-memory", b"junk")],
                              blocksize=4, log_level="none")
    assert bag.npartitions == math.ceil((len(sample_files()) + 2) / 4)
    return bag, bag.to_dataframe(), str(broken)


def test_dataframe_rows_are_the_commands_invoices(frame, command_json):
    bag, ddf, broken = frame
    df = ddf.compute().reset_index(drop=True)
    assert list(df.columns) == list(bdask.INVOICE_COLUMNS)
    assert dict(df.dtypes.astype(str)) == bdask.INVOICE_COLUMNS
    invoices = df[df.error_code.isna()]
    expected = [bdask.invoice_row(dict(inv, file=f)) for f, doc in command_json.items() if f.endswith(".ofd")
                for inv in doc["Invoices"]]
    assert len(expected) == len(invoices) > 0
    got = invoices.drop(columns=["error_code", "error_message", "issue_date"]).to_dict("records")
    want = bdask.rows_frame(expected)
    want = want.drop(columns=["error_code", "error_message", "issue_date"]).to_dict("records")
    assert sorted(got, key=lambda r: r["file"]) == sorted(want, key=lambda r: r["file"])
    errors = df[df.error_code.notna()]
    assert sorted(zip(errors.file, errors.error_code)) == [(broken, 0x2000003), ("from-memory", 0x2000003)]
    assert errors.total.isna().all() and errors.error_message.str.contains("zip").all()
    # The bag holds the invoice objects themselves.
    items = bag.compute()
    assert sum("error" not in i for i in items) == len(expected)
    assert all(i["PageRange"] for i in items if "error" not in i)


def test_sums_against_the_truths(frame):
    _, ddf, _ = frame
    truths = json.loads((SOURCE_DIR / "tools" / "accuracy" / "truths.json").read_text())
    # The OFD samples: the frame is read from those (the PDF truths are checked elsewhere).
    checked = {name: t for name, t in truths.items() if not name.startswith("_") and name.endswith(".ofd")}
    assert len(checked) == len(sample_files())
    df = ddf.compute()
    df["name"] = df.file.str.rsplit("/", n=1).str[-1]
    for name, invoices in checked.items():
        rows = df[df.name == name]
        assert len(rows) == len(invoices), name
        for (_, row), t in zip(rows.iterrows(), invoices):
            assert (row.kind, row.page_range if "pages" in t else None, row.number, row.code or None) == (
                t["kind"], t.get("pages"), t["number"], t.get("code")), name
            assert row.issue_date == pd.Timestamp(t["date"]), name
            assert (row.amount, row.tax, row.total) == pytest.approx((t["amount"], t["tax"], t["total"])), name
    # Summed by the cluster: the invoices only, without the error rows.
    sums = ddf[ddf.error_code.isna()][["amount", "tax", "total"]].sum().compute()
    for col, key in (("amount", "amount"), ("tax", "tax"), ("total", "total")):
        want = sum(t[key] for invoices in checked.values() for t in invoices)
        assert sums[col] == pytest.approx(want, abs=0.005), col
    assert ddf.groupby("kind").total.count().compute().to_dict()["Standard"] == 5


@pytest.mark.parametrize("printed,parsed", [
    ("2024年03月15日", "2024-03-15"), ("2024-11-07", "2024-11-07"), ("20240311", "2024-03-11"),
    ("2024年3月5日", "2024-03-05"), ("2024-02-30", None), ("", None), (None, None)])
def test_issue_date_from_the_printed_date(printed, parsed):
    df = bdask.rows_frame([bdask.invoice_row({"file": "a.ofd", "IssueDate": printed}),
                           bdask.invoice_row({"file": "b.ofd", "error": {"code": 1, "message": "m"}})])
    assert dict(df.dtypes.astype(str)) == bdask.INVOICE_COLUMNS
    assert (df.issue_date[0] == pd.Timestamp(parsed)) if parsed else pd.isna(df.issue_date[0])
    assert pd.isna(df.issue_date[1]) and df.error_code[1] == 1
    assert len(bdask.rows_frame([])) == 0 and dict(bdask.rows_frame([]).dtypes.astype(str)) == bdask.INVOICE_COLUMNS


def test_a_partition_keeps_every_document_in_order():
    one = str(SAMPLES / "standard-1p.ofd")
    items = bdask._read_partition([42, one, ("row-9", b"junk"), one], 1, None, None)
    assert [(i["file"], i.get("error", {}).get("code"), i.get("InvoiceNo")) for i in items] == [
        (None, 0x2000002, None), (one, None, "83089647"), ("row-9", 0x2000003, None), (one, None, "83089647")]
    assert "TypeError" in items[0]["error"]["message"]
