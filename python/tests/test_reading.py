"""The reading calls give what the command gives, from paths, bytes and file objects."""
import io
import json
import os
import sys
import threading
import time

import pytest

import billtally
from conftest import SAMPLES, pdf_files, run_command, sample_files, without_part

NOT_FOUND, INVALID, FORMAT = 0x2000001, 0x2000002, 0x2000003


@pytest.mark.parametrize("path", sample_files() + pdf_files(), ids=lambda p: p.name)
def test_extract_equals_command(path, command_json):
    expected = command_json[str(path)]
    assert billtally.extract(str(path)) == expected
    assert billtally.extract(path) == expected  # os.PathLike
    data = path.read_bytes()
    assert billtally.extract(data) == dict(expected, file=None)
    assert billtally.extract(bytearray(data)) == dict(expected, file=None)
    assert billtally.extract(("db-row-17", data)) == dict(expected, file="db-row-17")
    with open(str(path), "rb") as f:
        assert billtally.extract(f) == expected
    assert billtally.extract(io.BytesIO(data)) == dict(expected, file=None)


def test_extract_numbers_are_numbers(command_json):
    inv = billtally.extract(SAMPLES / "standard-1p.ofd")["Invoices"][0]
    assert isinstance(inv["TaxInclusiveTotalAmount"], float)
    assert inv["TaxInclusiveTotalAmount"] == 526.0
    assert isinstance(inv["GoodsInfos"], list) and isinstance(inv["Seller"], dict)


@pytest.mark.parametrize("pages,args", [("0", ["--pages", "0"]), ([1, 2], ["--pages", "1,2"]),
                                        ("ALL", ["--pages", "ALL"])])
def test_extract_pages_as_the_command(pages, args):
    path = SAMPLES / "standard-goodslist-5p.ofd"
    expected = json.loads(run_command("extract", "--format", "json", *args, path).stdout)[0]
    assert billtally.extract(str(path), pages=pages) == expected


def test_extract_failures_raise_the_hosts_error(tmp_path, broken):
    cmd = json.loads(run_command("extract", "--format", "json", broken, tmp_path / "missing.ofd").stdout)
    cases = [(broken, cmd[0]["error"]), (tmp_path / "missing.ofd", cmd[1]["error"]),
             (tmp_path, {"code": INVALID, "message": "is a directory"})]
    assert [e["code"] for _, e in cases] == [FORMAT, NOT_FOUND, INVALID]
    for source, error in cases:
        with pytest.raises(billtally.Error) as e:
            billtally.extract(source)
        assert (e.value.code, e.value.message) == (error["code"], error["message"])
    for data in (broken.read_bytes(), b"", b"\x00" * 10):
        with pytest.raises(billtally.Error) as e:
            billtally.extract(data)
        assert billtally.Error is type(e.value) and e.value.code in (FORMAT, INVALID)


def test_what_is_not_a_regular_file_is_refused_as_the_command_does(tmp_path):
    fifo = tmp_path / "pipe.ofd"
    os.mkfifo(fifo)  # never opened for writing: a reader that opened it would wait forever
    expected = json.loads(run_command("extract", "--format", "json", fifo).stdout)[0]["error"]
    assert expected["code"] == INVALID and "not a regular file" in expected["message"]
    for call in (billtally.extract, billtally.check, billtally.info):
        with pytest.raises(billtally.Error) as e:
            call(fifo)
        assert (e.value.code, e.value.message) == (expected["code"], expected["message"])
    assert list(billtally.extract_many([fifo])) == [{"file": str(fifo), "error": expected}]


def test_folders_stand_for_their_ofd_and_pdf_files_as_the_commands_walk():
    root = SAMPLES.parent  # ofd/ and pdf/, and a README that is neither
    expected = [d["file"] for d in json.loads(run_command("extract", "--format", "json", root).stdout)]
    assert any(f.endswith(".pdf") for f in expected) and any(f.endswith(".ofd") for f in expected)
    assert [d["file"] for d in billtally.extract_many([root], jobs=2)] == expected


def test_unreadable_pages_as_the_command(tmp_path):
    # A page of the goods list gone: the invoices of the other pages, with the command's warning.
    partly = without_part(SAMPLES / "standard-goodslist-5p.ofd", "Doc_0/Pages/Page_3/Content.xml",
                          tmp_path / "partly.ofd")
    cmd = run_command("extract", "--format", "json", partly)
    expected = json.loads(cmd.stdout)[0]
    assert expected["Invoices"] and cmd.returncode == 1
    said = cmd.stderr.decode().strip()
    assert said.startswith("billtally: %s: page 4 cannot be read" % partly), said
    for call in (lambda: billtally.extract(partly), lambda: next(billtally.extract_many([partly]))):
        with pytest.warns(RuntimeWarning) as caught:
            assert call() == expected
        assert [str(w.message) for w in caught] == [said[len("billtally: "):]]
    # The only page gone: no invoice, and the document failed for that cause.
    gone = without_part(SAMPLES / "standard-1p.ofd", "Doc_0/Pages/Page_0/Content.xml", tmp_path / "gone.ofd")
    error = json.loads(run_command("extract", "--format", "json", gone).stdout)[0]["error"]
    assert error["code"] == FORMAT and error["message"].startswith("page 1 cannot be read")
    with pytest.raises(billtally.Error) as e:
        billtally.extract(gone)
    assert (e.value.code, e.value.message) == (error["code"], error["message"])
    assert list(billtally.extract_many([gone])) == [{"file": str(gone), "error": error}]


def test_sources_of_the_wrong_kind_are_refused():
    with open(SAMPLES / "standard-1p.ofd", encoding="latin-1") as text_mode:
        with pytest.raises(TypeError, match="binary mode"):
            billtally.extract(text_mode)
    with pytest.raises(TypeError):
        billtally.extract(12)
    with pytest.raises(TypeError):
        billtally.extract(SAMPLES / "standard-1p.ofd", pages=[0.5])


def test_error_pickles_with_code_and_message():
    import pickle
    e = pickle.loads(pickle.dumps(billtally.Error(FORMAT, "not a readable zip package")))
    assert (e.code, e.message, str(e)) == (FORMAT, "not a readable zip package", "not a readable zip package (0x2000003)")


@pytest.mark.parametrize("path", sample_files(), ids=lambda p: p.name)
def test_check_info_xml_meta_equal_the_commands(path):
    data = path.read_bytes()
    expected_check = json.loads(run_command("check", path).stdout)[0]
    assert billtally.check(str(path)) == expected_check
    assert billtally.check(data) == dict(expected_check, file=None)
    for name, call, parse in (("info", billtally.info, json.loads), ("meta", billtally.meta, json.loads),
                              ("xml", billtally.xml, lambda s: s.rstrip("\n"))):
        r = run_command(name, path)
        if r.returncode == 0:
            expected = parse(r.stdout.decode())
            assert call(str(path)) == expected, name
            assert call(data) == expected, name
        else:
            with pytest.raises(billtally.Error):
                call(str(path))


def many_sources(broken, tmp_path):
    """Samples with a broken file, a missing one and raw bytes among them, three times over (so
    that every invoice is met again); and the same as paths for the command, the bytes as a copy
    whose path is the name they are given."""
    files = sample_files()
    sources, paths = [], []
    for i, f in enumerate(files):
        sources.append(str(f))
        if i == 3:
            sources.append(str(broken))
        if i == 7:
            sources.append(str(tmp_path / "missing.ofd"))
        if i == 9:
            copy = tmp_path / ("bytes-of-" + f.name)
            copy.write_bytes(f.read_bytes())
            sources.append((str(copy), f.read_bytes()))
    sources *= 3
    paths = [s[0] if isinstance(s, tuple) else s for s in sources]
    return sources, paths


@pytest.mark.parametrize("jobs", [1, 4, None])
def test_extract_many_equals_the_commands_batch(jobs, broken, tmp_path):
    sources, paths = many_sources(broken, tmp_path)
    expected = json.loads(run_command("extract", "--format", "json", "-j", "4", *paths).stdout)
    # The batch meets every invoice again: the second and third rounds list their duplicates.
    assert sum("Duplicates" in d for d in expected) > len(sample_files())
    assert list(billtally.extract_many(sources, jobs=jobs)) == expected
    # Taken lazily from an iterator, and a folder stands for its .ofd files.
    assert list(billtally.extract_many(iter(sources), jobs=jobs)) == expected
    assert [d["file"] for d in billtally.extract_many([str(SAMPLES)], jobs=jobs)] == [str(f) for f in sample_files()]


def test_extract_many_duplicates_of_unnamed_bytes_and_per_call():
    data = (SAMPLES / "digital-special-1p.ofd").read_bytes()
    docs = list(billtally.extract_many([data, ("row-2", data), data], jobs=2))
    same = {"InvoiceCode": "", "InvoiceNo": "24112000000048542163", "Invoice": 0}
    assert "Duplicates" not in docs[0]
    assert docs[1]["Duplicates"] == [dict(same, SameAs={"file": None, "Invoice": 0})]
    assert docs[2]["Duplicates"] == [dict(same, SameAs={"file": None, "Invoice": 0})]
    # Each call is a batch of its own; extract reads one document and lists none.
    assert "Duplicates" not in next(billtally.extract_many([data]))
    assert "Duplicates" not in billtally.extract(data)


def test_extract_many_stops_when_left(command_json):
    files = [str(f) for f in sample_files()] * 20
    it = billtally.extract_many(files, jobs=4)
    first = [next(it) for _ in range(3)]
    it.close()  # the reader's threads stop; nothing hangs
    assert first == [command_json[f] for f in files[:3]]


def test_extract_many_refuses_a_bad_source_where_it_is():
    it = billtally.extract_many([str(SAMPLES / "standard-1p.ofd"), 42])
    with pytest.raises(TypeError):
        list(it)


def ticks_while(call):
    """Runs call() while a Python thread ticks every millisecond; (ticks, elapsed ms)."""
    ticks = 0
    stop = threading.Event()

    def ticker():
        nonlocal ticks
        while not stop.is_set():
            ticks += 1
            time.sleep(0.001)

    old = sys.getswitchinterval()
    # Without the GIL released, the ticker would get the GIL only when the interpreter hands
    # it over between bytecodes: at most once per 50 ms.
    sys.setswitchinterval(0.05)
    t = threading.Thread(target=ticker)
    try:
        t.start()
        start = time.perf_counter()
        before = ticks
        call()
        elapsed = (time.perf_counter() - start) * 1000
        during = ticks - before
    finally:
        stop.set()
        t.join()
        sys.setswitchinterval(old)
    return during, elapsed


def test_reading_releases_the_gil(tmp_path):
    files = [str(f) for f in sample_files()]
    heavy = str(SAMPLES / "standard-goodslist-5p.ofd")

    def for_a_while(step):
        def call():
            t = time.perf_counter()
            while time.perf_counter() - t < 0.3:
                step()
        call.__name__ = step.__name__
        return call

    def many():
        for _ in billtally.extract_many(files * 4, jobs=2):
            pass

    def single():
        billtally.extract(heavy)

    def excel():
        billtally.excel(files * 2, tmp_path / "list.xlsx")

    for call in (many, single, excel):
        during, elapsed = ticks_while(for_a_while(call))
        # Released, the ticker ticks about once per millisecond; held, at most once per 50 ms.
        assert during > elapsed / 10, (call.__name__, during, elapsed)
