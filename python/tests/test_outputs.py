"""excel and merge write what the commands write, through a file renamed into place."""
import json
import os
import re
import zipfile

import pytest

import billtally
from conftest import BIN, SAMPLES, run_command, sample_files, without_part

MASKS = [
    (re.compile(rb"<dcterms:(created|modified)([^>]*)>[^<]*</dcterms:"), rb"<dcterms:\1\2>TIME</dcterms:"),
    (re.compile(rb"<ofd:CreationDate>[^<]*</ofd:CreationDate>"), rb"<ofd:CreationDate>DATE</ofd:CreationDate>"),
    (re.compile(rb"<ofd:DocID>[^<]*</ofd:DocID>"), rb"<ofd:DocID>ID</ofd:DocID>"),
]


def parts(path):
    """Every part of a package, with the writers' time stamps and random identifier masked."""
    out = {}
    with zipfile.ZipFile(path) as z:
        for name in z.namelist():
            data = z.read(name)
            for pattern, repl in MASKS:
                data = pattern.sub(repl, data)
            out[name] = data
    return out


def test_excel_as_the_command(tmp_path, broken):
    files = sample_files()
    run_command("excel", "-o", tmp_path / "cmd.xlsx", *files)
    assert billtally.excel(files, tmp_path / "py.xlsx") == []
    assert parts(tmp_path / "py.xlsx") == parts(tmp_path / "cmd.xlsx")
    # From memory, from a folder, and with a broken document left out and named.
    assert billtally.excel([f.read_bytes() for f in files], tmp_path / "mem.xlsx") == []
    assert parts(tmp_path / "mem.xlsx") == parts(tmp_path / "cmd.xlsx")
    failed = billtally.excel([str(SAMPLES), str(broken)], tmp_path / "dir.xlsx")
    assert parts(tmp_path / "dir.xlsx") == parts(tmp_path / "cmd.xlsx")
    assert [(f["file"], f["error"]["code"]) for f in failed] == [(str(broken), 0x2000003)]
    assert sorted(os.listdir(tmp_path)) == ["broken.ofd", "cmd.xlsx", "dir.xlsx", "mem.xlsx", "py.xlsx"]


def test_excel_says_what_it_leaves_out_as_the_command(tmp_path):
    """A template list with entries that cannot serve, and invoices of kinds it does not cover:
    the same list and the same messages as the command's."""
    templates = BIN.resolve() / "templates"
    listing = tmp_path / "list.json"
    listing.write_text(json.dumps({"Templates": [
        {"FilePath": str(templates / "standard.xls"), "InvoiceMainType": "Standard"},
        {"FilePath": "missing.xls", "InvoiceMainType": "Toll"},
        {"FilePath": str(templates / "railway.xls"), "InvoiceMainType": "NoSuchKind"}]}))
    files = sample_files()
    cmd = run_command("--no-progress", "excel", "--template", listing, "-o", tmp_path / "cmd.xlsx", *files)
    said = [line[len("billtally: "):] for line in cmd.stderr.decode().splitlines()
            if "left out" in line]
    assert len(said) == 3, cmd.stderr  # two entries, and the invoices of the other kinds
    with pytest.warns(RuntimeWarning) as caught:
        assert billtally.excel(files, tmp_path / "py.xlsx", template=listing) == []
    assert [str(w.message) for w in caught] == [s.replace("--template", "template=") for s in said]
    assert parts(tmp_path / "py.xlsx") == parts(tmp_path / "cmd.xlsx")
    with pytest.raises(billtally.Error) as e:
        billtally.excel(files, tmp_path / "none.xlsx", template='{"Templates": []}')
    assert e.value.code == 0x2000002 and "Templates" in e.value.message
    assert not (tmp_path / "none.xlsx").exists()


def test_excel_says_the_invoices_met_twice_as_the_command(tmp_path):
    """The same invoice twice in one list, from two paths and once more from bytes: the
    command's lines on standard error are the module's warnings."""
    first, second = sample_files()[:2]
    twice = tmp_path / "again.ofd"
    twice.write_bytes(first.read_bytes())
    cmd = run_command("--no-progress", "excel", "-o", tmp_path / "cmd.xlsx", first, second, twice)
    said = [line[len("billtally: "):] for line in cmd.stderr.decode().splitlines() if "already met" in line]
    assert len(said) >= 1, cmd.stderr
    with pytest.warns(RuntimeWarning) as caught:
        billtally.excel([str(first), str(second), str(twice)], tmp_path / "py.xlsx")
    assert [str(w.message) for w in caught if "already met" in str(w.message)] == said
    assert parts(tmp_path / "py.xlsx") == parts(tmp_path / "cmd.xlsx")
    with pytest.warns(RuntimeWarning) as caught:
        billtally.excel([str(first), first.read_bytes()], tmp_path / "mem.xlsx")
    met = [str(w.message) for w in caught if "already met" in str(w.message)]
    assert met and all(m.startswith("source 1 (bytes): ") and m.endswith(str(first) + ", invoice 0")
                       for m in met), met


@pytest.mark.filterwarnings("ignore:.*signatures? not kept in")
@pytest.mark.parametrize("two_up,first_page_only,flags", [
    (False, False, []), (True, False, ["--two-up"]), (True, True, ["--two-up", "--first-page-only"])])
def test_merge_as_the_command(tmp_path, two_up, first_page_only, flags):
    files = sample_files()
    run_command("merge", *flags, "-o", tmp_path / "cmd.ofd", *files)
    assert billtally.merge([str(f) for f in files], tmp_path / "py.ofd", two_up=two_up,
                           first_page_only=first_page_only) == []
    assert parts(tmp_path / "py.ofd") == parts(tmp_path / "cmd.ofd")


@pytest.mark.filterwarnings("ignore:.*signatures? not kept in")
def test_merge_leaves_out_what_does_not_open(tmp_path, broken):
    files = [str(f) for f in sample_files()[:3]]
    run_command("merge", "-o", tmp_path / "cmd.ofd", *files)
    skipped = billtally.merge([files[0], str(broken), files[1], str(tmp_path / "missing.ofd"), files[2]],
                              tmp_path / "py.ofd")
    assert [(s["file"], s["error"]["code"]) for s in skipped] == [(str(broken), 0x2000003),
                                                                  (str(tmp_path / "missing.ofd"), 0x2000001)]
    assert parts(tmp_path / "py.ofd") == parts(tmp_path / "cmd.ofd")
    with pytest.raises(TypeError):
        billtally.merge([b"document bytes"], tmp_path / "x.ofd")
    with pytest.raises(billtally.Error):
        billtally.merge([str(broken)], tmp_path / "nothing.ofd")
    assert not (tmp_path / "nothing.ofd").exists()


def test_merge_leaves_out_what_cannot_be_merged_whole_as_the_command(tmp_path):
    partly = without_part(SAMPLES / "standard-goodslist-5p.ofd", "Doc_0/Pages/Page_3/Content.xml",
                          tmp_path / "partly.ofd")
    files = [str(f) for f in sample_files()]
    sources = files[:2] + [str(partly)] + files[2:]
    cmd = run_command("merge", "-o", tmp_path / "cmd.ofd", *sources)
    lines = [l[len("billtally: "):] for l in cmd.stderr.decode().splitlines()]
    left_out = [l for l in lines if l.endswith("left out of the merge")]
    assert left_out == ["%s: page 4 cannot be read (the page part is damaged, encrypted or missing from the "
                        "package); left out of the merge" % partly]
    not_kept = [l for l in lines if "not kept in" in l]
    assert not_kept, cmd.stderr  # the signed samples
    with pytest.warns(RuntimeWarning) as caught:
        skipped = billtally.merge(sources, tmp_path / "py.ofd")
    assert skipped == [{"file": str(partly), "error": {"code": 0x2000003, "message": left_out[0][
        len(str(partly)) + 2:-len("; left out of the merge")]}}]
    said = [str(w.message) for w in caught]
    assert [m for m in said if "not kept in" in m] == [l.replace(str(tmp_path / "cmd.ofd"), str(tmp_path / "py.ofd"))
                                                       for l in not_kept]
    assert parts(tmp_path / "py.ofd") == parts(tmp_path / "cmd.ofd")


def test_output_never_replaces_an_input_and_failures_leave_nothing(tmp_path):
    src = tmp_path / "a.ofd"
    src.write_bytes((SAMPLES / "standard-1p.ofd").read_bytes())
    before = src.read_bytes()
    os.symlink(src, tmp_path / "link.ofd")
    for out in (src, tmp_path / "link.ofd", tmp_path / "." / "a.ofd"):
        with pytest.raises(billtally.Error, match="one of the inputs"):
            billtally.merge([str(src)], out)
        with pytest.raises(billtally.Error, match="one of the inputs"):
            billtally.excel([str(src)], out)
    assert src.read_bytes() == before
    # A list that cannot be written keeps the earlier file as it was and leaves no temporary.
    (tmp_path / "list.xlsx").write_bytes(b"earlier")
    with pytest.raises(billtally.Error):
        billtally.excel([str(src)], tmp_path / "list.xlsx", template=str(tmp_path / "no-such-template.xls"))
    with pytest.raises(billtally.Error):
        billtally.excel([str(src)], tmp_path / "list.xlsx", template=str(src))
    with pytest.raises(billtally.Error):
        billtally.excel([str(src)], tmp_path / "no-such-folder" / "list.xlsx")
    assert (tmp_path / "list.xlsx").read_bytes() == b"earlier"
    assert sorted(os.listdir(tmp_path)) == ["a.ofd", "link.ofd", "list.xlsx"]
    # A file written in place gets the mode a newly created file gets.
    billtally.excel([str(src)], tmp_path / "new.xlsx")
    umask = os.umask(0o022)
    os.umask(umask)
    assert os.stat(tmp_path / "new.xlsx").st_mode & 0o777 == 0o666 & ~umask
