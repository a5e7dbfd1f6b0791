"""The library's failures raise exceptions of one family, kelvane.Error, with the library's
own message and category, leave no netCDF file open, and leave the interpreter working; the
same failures in a child interpreter."""
import os
import resource

import netCDF4
import pytest

import kelvane
from conftest import TEMPLATE


def probe_id(path):
    """The id netCDF gives the next file opened: the lowest free one, so a file a failure
    left open changes it."""
    with netCDF4.Dataset(path) as ds:
        return ds._grpid


@pytest.fixture
def files(tmp_path, monkeypatch):
    monkeypatch.delenv("TARROW_CATALOGUE", raising=False)
    monkeypatch.delenv("QRDATAROOT", raising=False)
    (tmp_path / "early.cdl").write_text("netcdf x {\n")
    (tmp_path / "twice.cdl").write_text("netcdf x {\ndimensions:\n\tx = 2 ;\n\tx = 3 ;\n}\n")
    (tmp_path / "pc.json").write_text("{")
    (tmp_path / "text.nc").write_text("not a netCDF file\n")
    with netCDF4.Dataset(tmp_path / "plain.nc", "w") as ds:
        ds.createDimension("x", 2)
        ds.createVariable("sst", "i2", ("x",))
    return tmp_path


def set_catalogue(path):
    os.environ["TARROW_CATALOGUE"] = str(path)


def define_product(d):
    set_catalogue(d / "pc.json")
    with kelvane.File(str(d / "plain.nc"), "w") as f:
        f.define_product("", "sst_new", ["x"])


def describe(d):
    set_catalogue(d / "pc.json")
    with kelvane.File(str(d / "plain.nc"), "w") as f:
        f.variable("sst").describe()


# name: (call, exception class, category, message); messages are those of the library.
CASES = {
    "template ends early": (
        lambda d: kelvane.create(str(d / "o.nc"), str(d / "early.cdl")),
        kelvane.TemplateError, "template",
        lambda d: f'-E- CDL template {d / "early.cdl"} ends before its "dimensions:" line'),
    "template not found": (
        lambda d: kelvane.create(str(d / "o.nc"), str(d / "none.cdl")),
        kelvane.TemplateError, "template", lambda d: f'"{d / "none.cdl"}" not found'),
    "template refused by netCDF": (
        lambda d: kelvane.create(str(d / "o.nc"), str(d / "twice.cdl")),
        kelvane.NetCDFError, "netCDF", None),
    "catalogue": (define_product, kelvane.CatalogueError, "catalogue",
                  lambda d: f"-E- product catalogue {d / 'pc.json'}: parse error at offset 1: "
                            "Missing a name for object member."),
    "scaled variable": (describe, kelvane.CatalogueError, "catalogue",
                        lambda d: f"-E- product catalogue {d / 'pc.json'}: parse error at offset 1: "
                                  "Missing a name for object member."),
    "metadata": (lambda d: kelvane.stamp(str(d / "plain.nc")), kelvane.MetadataError, "metadata",
                 lambda d: "-E- QRDATAROOT environment variable is not defined."),
    "grid file": (lambda d: kelvane.GridSampler(str(d / "plain.nc"), "sst"), kelvane.GridSamplerError, "grid",
                  None),
    "tree load": (lambda d: kelvane.tree(str(d / "text.nc")), kelvane.Error, None,
                  lambda d: f"cannot open {d / 'text.nc'}: NetCDF: Unknown file format"),
}


@pytest.mark.parametrize("case", CASES)
def test_failure_raises_with_the_library_message(files, case):
    call, error, category, message = CASES[case]
    before = probe_id(files / "plain.nc")
    with pytest.raises(error) as raised:
        call(files)
    assert isinstance(raised.value, kelvane.Error) and isinstance(raised.value, RuntimeError)
    assert raised.value.category == category
    if type(raised.value) not in (kelvane.GridSamplerError, kelvane.Error):  # located by the library
        assert raised.value.source_file.startswith(("libkelvane/", "tarrow/"))
        assert raised.value.source_line > 0
    if message:
        assert str(raised.value) == message(files)
    assert probe_id(files / "plain.nc") == before, "a netCDF file was left open"
    # The interpreter and the module go on: the same call raises the same again.
    with pytest.raises(error):
        call(files)


def test_messages_of_netcdf_and_region_mask_failures(files):
    with pytest.raises(kelvane.NetCDFError) as raised:
        kelvane.create(str(files / "o.nc"), str(files / "twice.cdl"))
    assert str(raised.value).startswith("line ") and "of libkelvane/cdl_utils.cpp: NetCDF: " in str(raised.value)
    # Region masks are read by kelvane::RegionMask, which throws its refusals (the library's
    # failure handler is not involved: no source location).
    before = probe_id(files / "plain.nc")
    for call in (lambda: kelvane.georegion(str(files / "plain.nc"), 0.0, 0.0),
                 lambda: kelvane.RegionMask(str(files / "plain.nc"))):
        with pytest.raises(kelvane.RegionMaskError) as raised:
            call()
        assert isinstance(raised.value, kelvane.Error) and raised.value.category == "region mask"
        assert str(raised.value) == f"{files / 'plain.nc'} has no variable georegion"
    assert probe_id(files / "plain.nc") == before, "a netCDF file was left open"


def test_masks_after_a_refused_one(files, tmp_path):
    mask = tmp_path / "mask.nc"
    with netCDF4.Dataset(mask, "w") as ds:
        ds.createDimension("lat", 2)
        ds.createDimension("lon", 2)
        ds.createVariable("georegion", "i1", ("lat", "lon"))[:] = [[5, 5], [5, 5]]
        ds.createVariable("lat", "f8", ("lat",))[:] = [0, 1]
        ds.createVariable("lon", "f8", ("lon",))[:] = [0, 1]
    code = f"""
import kelvane
try:
    kelvane.georegion({str(files / 'plain.nc')!r}, 0.0, 0.0)
except kelvane.RegionMaskError:
    print("refused")
print(kelvane.georegion({str(mask)!r}, 0.0, 0.0))
try:
    kelvane.georegion({str(files / 'plain.nc')!r}, 0.0, 0.0)
except ValueError as error:
    print(error)
print(kelvane.RegionMask({str(mask)!r}).lookup(1.0, 1.0))
"""
    from conftest import run_python
    child = run_python(code)
    assert child.returncode == 0, child.stderr
    assert child.stdout.splitlines() == [
        "refused", "5",
        f"georegion keeps one mask per process: {mask} is loaded, not {files / 'plain.nc'} "
        "(kelvane.RegionMask reads any number)", "5"]


def resident_kib():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * resource.getpagesize() // 1024


def test_a_thousand_failures_keep_memory_flat(files):
    # Failures that open no netCDF file: netCDF itself keeps about 1.7 KiB for every file
    # opened and closed (netCDF4-python's Dataset too), which would hide the library's own.
    set_catalogue(files / "pc.json")
    with kelvane.File(str(files / "plain.nc"), "w") as f:
        calls = [CASES["template ends early"][0], CASES["template not found"][0],
                 lambda d: f.define_product("", "sst_new", ["x"])]

        def fail_often(n):
            for i in range(n):
                try:
                    calls[i % len(calls)](files)
                except kelvane.Error:
                    pass

        fail_often(300)  # warm-up: caches, the interpreter's own pools
        before = resident_kib()
        fail_often(1000)
        assert resident_kib() - before < 128


def test_docstrings_say_what_is_raised():
    for function in (kelvane.create, kelvane.stamp, kelvane.georegion, kelvane.File.define_product,
                     kelvane.Variable.describe):
        assert "ENDS THE PROCESS" not in function.__doc__
        assert "Error" in function.__doc__
    assert "END THE PROCESS" not in kelvane.__doc__
    for name in ("Error", "TemplateError", "NetCDFError", "CatalogueError", "MetadataError",
                 "RegionMaskError", "AllocationError", "StorageError", "GridSamplerError"):
        assert issubclass(getattr(kelvane, name), kelvane.Error), name
        assert getattr(kelvane, name).__doc__, name


def test_inputs_that_are_no_regular_file_are_refused_without_blocking(tmp_path):
    """A FIFO without a writer would block the open for ever, with the GIL held; every entry
    point refuses it at once with ValueError."""
    fifo = str(tmp_path / "fifo")
    os.mkfifo(fifo)
    out = str(tmp_path / "o.nc")
    code = f"""
import kelvane
calls = [("File", lambda: kelvane.File({fifo!r})),
         ("read", lambda: kelvane.read({fifo!r}, "v")),
         ("tree", lambda: kelvane.tree({fifo!r})),
         ("GridSampler", lambda: kelvane.GridSampler({fifo!r}, "sst")),
         ("georegion", lambda: kelvane.georegion({fifo!r}, 0.0, 0.0)),
         ("get_history", lambda: kelvane.get_history({fifo!r})),
         ("stamp", lambda: kelvane.stamp({fifo!r})),
         ("create", lambda: kelvane.create({out!r}, {fifo!r}))]
for name, call in calls:
    try:
        call()
        print(name, "no error")
    except ValueError as e:
        print(name, e)
"""
    from conftest import run_python
    child = run_python(code)
    assert child.returncode == 0, child.stderr
    names = ["File", "read", "tree", "GridSampler", "georegion", "get_history", "stamp", "create"]
    assert child.stdout.splitlines() == [f"{name} {fifo}: not a regular file (a FIFO)" for name in names]
    assert not os.path.exists(out)
