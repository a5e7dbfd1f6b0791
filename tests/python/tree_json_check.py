"""Checks a JSON group-tree document against its schema and against the netCDF file it
describes, as netCDF4-python reads that file; and writes a fixture file that uses what the
document must carry exactly.

usage: tree_json_check.py make FILE.nc
       tree_json_check.py check SCHEMA.json FILE.nc DOCUMENT.json [--physical]
The check prints one line per difference and exits 1 when there is any.
"""
import json
import math
import sys

import jsonschema
import netCDF4
import numpy as np

TYPE_NAMES = {"i1": "byte", "u1": "ubyte", "i2": "short", "u2": "ushort", "i4": "int",
              "u4": "uint", "i8": "int64", "u8": "uint64", "f4": "float", "f8": "double"}


def make(path):
    with netCDF4.Dataset(path, "w", format="NETCDF4") as ds:
        ds.createDimension("t", None)
        ds.createDimension("x", 3)
        ds.setncattr("title", "fixture \u00e9t\u00e9 \"quoted\"\nline")
        ds.setncattr_string("names", ["alpha", "", "gamma"])
        ds.setncattr("big", np.array([-(2 ** 63), 2 ** 63 - 1], dtype="i8"))
        ds.setncattr("ubig", np.array([0, 2 ** 64 - 1], dtype="u8"))
        ds.setncattr("specials", np.array([np.nan, np.inf, -np.inf, 0.1], dtype="f8"))
        ds.setncattr("tenth", np.array([0.1, 1e8, -3.4028235e38], dtype="f4"))
        t = ds.createVariable("t", "f8", ("t",))
        t[:] = [0.5, 1.5]
        packed = ds.createVariable("packed", "i2", ("t", "x"), fill_value=-32767)
        packed.set_auto_maskandscale(False)
        packed.scale_factor = 0.5
        packed.add_offset = 10.0
        packed[:] = np.array([[1, 2, -32767], [4, 5, 6]], dtype="i2")
        scalar = ds.createVariable("scalar", "u8", ())
        scalar[...] = 2 ** 64 - 3   # 2 ** 64 - 2 is the default fill value
        sub = ds.createGroup("sub")
        sub.createDimension("n", 2)
        sub.createDimension("len", 4)
        names = sub.createVariable("label", "S1", ("n", "len"))
        names[:] = netCDF4.stringtochar(np.array(["ab", "cdef"], dtype="S4"))
        words = sub.createVariable("words", str, ("n",))
        words[0] = "one"
        words[1] = "tw\u00f6"
        flt = sub.createVariable("flt", "f4", ("n",))
        flt.set_auto_mask(False)
        flt[:] = np.array([np.nan, 0.1], dtype="f4")
        deeper = sub.createGroup("deeper")
        deeper.setncattr("level", np.int32(2))


def floating(value):
    if math.isnan(value):
        return "NaN"
    if math.isinf(value):
        return "Infinity" if value > 0 else "-Infinity"
    return value


def same(a, b):
    return a == b or (isinstance(a, float) and isinstance(b, float) and a == b)


class Checker:
    def __init__(self, physical):
        self.physical = physical
        self.errors = []

    def fail(self, where, text):
        self.errors.append(where + ": " + text)

    def attribute(self, where, expected, written):
        if isinstance(expected, str):
            if written["type"] not in ("char", "string"):
                self.fail(where, "type %s for a text" % written["type"])
            data = written["data"]
            text = data if written["type"] == "char" else (data[0] if len(data) == 1 else data)
            # netCDF4-python drops the NUL padding of char attributes.
            if isinstance(text, str):
                text = text.rstrip("\0")
            if text != expected:
                self.fail(where, "%r != %r" % (text, expected))
            return
        if isinstance(expected, list):
            if written["type"] != "string" or written["data"] != expected:
                self.fail(where, "%r != %r" % (written, expected))
            return
        values = np.atleast_1d(expected)
        kind = TYPE_NAMES.get(values.dtype.str[1:])
        if written["type"] != kind:
            self.fail(where, "type %s != %s" % (written["type"], kind))
        wanted = [floating(float(v)) if values.dtype.kind == "f" else int(v) for v in values]
        if values.dtype.kind == "f" and values.dtype.itemsize == 4:
            wanted = [v if isinstance(v, str) else float(np.float32(v)) for v in wanted]
            got = [v if isinstance(v, str) else float(np.float32(v)) for v in written["data"]]
        else:
            got = written["data"]
        if got != wanted:
            self.fail(where, "%r != %r" % (got, wanted))

    def data(self, where, var, written):
        var.set_auto_mask(True)
        var.set_auto_scale(self.physical)
        values = var[...]
        if var.dtype == "S1":
            values = netCDF4.chartostring(np.ma.filled(values, b""))
            expected = np.vectorize(lambda s: s.rstrip("\0"))(values).tolist() if values.size else values.tolist()
        elif var.dtype == str:
            expected = np.asarray(values).tolist()
        else:
            masked = np.ma.masked_array(values)
            filled = masked.astype("f8").filled(np.nan) if masked.dtype.kind == "f" or self.physical else masked
            expected = np.ma.masked_array(filled, mask=np.ma.getmaskarray(masked)).tolist(None)
            single = masked.dtype == np.float32  # netCDF4-python's values are float32
            expected = self.floats(expected, var.dtype.kind == "f" or self.physical, single)
            if single:   # the document's shortest float text reads back as the same float
                written = self.floats(written, True, True)
        if written != expected:
            self.fail(where, "data %r != %r" % (written, expected))

    def floats(self, value, floating_kind, single):
        if isinstance(value, list):
            return [self.floats(v, floating_kind, single) for v in value]
        if value is None or isinstance(value, str) or not floating_kind:
            return value
        if single and not (math.isnan(value) or math.isinf(value)):
            return float(np.float32(value))
        return floating(float(value))

    def group(self, where, grp, written):
        dims = {name: {"length": len(d), "unlimited": d.isunlimited()} for name, d in grp.dimensions.items()}
        if written["dimensions"] != dims:
            self.fail(where, "dimensions %r != %r" % (written["dimensions"], dims))
        if list(written["variables"]) != list(grp.variables):
            self.fail(where, "variables %r != %r" % (list(written["variables"]), list(grp.variables)))
        for name, var in grp.variables.items():
            w = written["variables"].get(name)
            if w is None:
                continue
            here = where + name
            kind = "string" if var.dtype == str else "char" if var.dtype == "S1" else TYPE_NAMES[var.dtype.str[1:]]
            if w["type"] != kind or w["dimensions"] != list(var.dimensions):
                self.fail(here, "declaration %s%r != %s%r" % (w["type"], w["dimensions"], kind, list(var.dimensions)))
            self.attributes(here, var, w["attributes"])
            if "data" in w:
                self.data(here, var, w["data"])
        self.attributes(where, grp, written["attributes"])
        if list(written["groups"]) != list(grp.groups):
            self.fail(where, "groups %r != %r" % (list(written["groups"]), list(grp.groups)))
        for name, child in grp.groups.items():
            if name in written["groups"]:
                self.group(where + name + "/", child, written["groups"][name])

    def attributes(self, where, owner, written):
        names = owner.ncattrs()
        if list(written) != names:
            self.fail(where, "attributes %r != %r" % (list(written), names))
        for name in names:
            if name in written:
                self.attribute(where + ":" + name, owner.getncattr(name), written[name])


def check(schema_path, path, document_path, physical):
    with open(schema_path) as f:
        schema = json.load(f)
    with open(document_path, "rb") as f:
        document = json.loads(f.read().decode("utf-8"))
    jsonschema.Draft202012Validator.check_schema(schema)
    errors = [e.message for e in jsonschema.Draft202012Validator(schema).iter_errors(document)]
    checker = Checker(physical)
    with netCDF4.Dataset(path) as ds:
        checker.group("/", ds, document)
    for line in ["schema: " + e for e in errors] + checker.errors:
        print(line)
    return 1 if errors or checker.errors else 0


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
        sys.exit(0)
    sys.exit(check(sys.argv[2], sys.argv[3], sys.argv[4], "--physical" in sys.argv[5:]))
