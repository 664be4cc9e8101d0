"""The tarnwell.cast codec for numcodecs and zarr: its JSON configuration, the values and
errors of encoding and decoding, and arrays that zarr writes and a fresh process reads."""

import json
import math
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from reference import MODES

pytestmark = pytest.mark.codecs

NAN_SENTINEL = {"encode": [["NaN", 255]], "decode": [[255, "NaN"]]}
ISSUE_EXAMPLE = {"id": "tarnwell.cast", "dtype": "float64", "astype": "uint8", "rounding": "nearest-even",
                 "out_of_range": "clamp", "scalar_map": NAN_SENTINEL}


@pytest.fixture(scope="module")
def numcodecs():
    import numcodecs

    return numcodecs


@pytest.fixture(scope="module")
def zarr():
    import zarr

    return zarr


@pytest.fixture(scope="module")
def codecs():
    from tarnwell import codecs

    return codecs


@pytest.mark.parametrize("parameters, config", [
    ({k: v for k, v in ISSUE_EXAMPLE.items() if k != "id"}, ISSUE_EXAMPLE),
    # Types in any NumPy spelling, maps as dicts or pairs, floats JSON cannot write.
    (dict(dtype=np.float32, astype="f2", rounding="towards-zero",
          scalar_map={"encode": {float("inf"): 65504.0, float("-inf"): -65504}, "decode": [(np.float16(1), 1.5)]}),
     {"id": "tarnwell.cast", "dtype": "float32", "astype": "float16", "rounding": "towards-zero",
      "out_of_range": None, "scalar_map": {"encode": [["Infinity", 65504.0], ["-Infinity", -65504]],
                                           "decode": [[1.0, 1.5]]}}),
    (dict(dtype="int32", astype=np.dtype("uint8"), out_of_range="wrap", scalar_map={"encode": [(-1, np.uint8(0))]}),
     {"id": "tarnwell.cast", "dtype": "int32", "astype": "uint8", "rounding": "nearest-even",
      "out_of_range": "wrap", "scalar_map": {"encode": [[-1, 0]], "decode": []}}),
])
def test_configuration_is_plain_json_and_round_trips(numcodecs, codecs, parameters, config):
    codec = codecs.Cast(**parameters)
    assert codec.get_config() == config
    text = json.dumps(codec.get_config(), allow_nan=False)
    assert numcodecs.get_codec(json.loads(text)) == codec

    zarr_codec = codecs.ZarrCast(**parameters)
    metadata = {"name": "tarnwell.cast", "configuration": {k: v for k, v in config.items() if k != "id"}}
    assert zarr_codec.to_dict() == metadata
    assert codecs.ZarrCast.from_dict(json.loads(json.dumps(metadata, allow_nan=False))) == zarr_codec


def test_numcodecs_finds_the_codec_by_name_without_importing_tarnwell():
    code = textwrap.dedent(f"""
        import json, sys, numcodecs, numpy
        imported_first = "tarnwell" in sys.modules
        codec = numcodecs.get_codec(json.loads({json.dumps(json.dumps(ISSUE_EXAMPLE))}))
        print(type(codec).__name__, imported_first, codec.encode(numpy.array([1.5, numpy.nan])).tolist())
    """)
    assert run_fresh(code) == "Cast False [2, 255]\n"


def run_fresh(code):
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout


@pytest.mark.parametrize("parameters, decoded, encoded, decoded_again", [
    # The issue's configuration: percent readings with a NaN sentinel.
    (dict(dtype="float64", astype="uint8", out_of_range="clamp", scalar_map=NAN_SENTINEL),
     [12.4, math.nan, 99.5, -0.4, 100.5, 254.5], [12, 255, 100, 0, 100, 254], [12, math.nan, 100, 0, 100, 254]),
    (dict(dtype="float64", astype="int16", rounding="towards-negative",
          scalar_map={"encode": [["NaN", -32768], ["-Infinity", -32767]], "decode": [[-32768, "NaN"]]}),
     [-0.5, math.nan, -math.inf, 3.9], [-1, -32768, -32767, 3], [-1, math.nan, -32767, 3]),
    # Integer types under wrap, both ways.
    (dict(dtype="int32", astype="uint8", out_of_range="wrap"), [256, -1, 300], [0, 255, 44], [0, 255, 44]),
    # Float narrowing with a directed mode: the decoded value is a lower bound.
    (dict(dtype="float64", astype="float16", rounding="towards-negative"), [0.1, -0.1, 1e-9],
     [0.0999755859375, -0.10003662109375, 0.0], [0.0999755859375, -0.10003662109375, 0.0]),
])
def test_encode_and_decode_values(codecs, parameters, decoded, encoded, decoded_again):
    codec = codecs.Cast(**parameters)
    stored = codec.encode(np.array(decoded, dtype=parameters["dtype"]))
    assert stored.dtype == np.dtype(parameters["astype"])
    assert stored.tolist() == encoded
    restored = codec.decode(stored)
    assert restored.dtype == np.dtype(parameters["dtype"])
    np.testing.assert_array_equal(restored, np.array(decoded_again, dtype=parameters["dtype"]))


@pytest.mark.parametrize("parameters, direction, values, message", [
    (dict(dtype="float64", astype="uint8"), "encode", [1.0, 300.0],
     "Value 300 out of range [0, 255]. Set out_of_range='clamp' or out_of_range='wrap' to handle this."),
    (dict(dtype="float64", astype="uint8", out_of_range="clamp"), "encode", [math.nan],
     "Cannot cast NaN to integer type without scalar_map"),
    (dict(dtype="uint8", astype="int16"), "decode", [255, -1],
     "Value -1 out of range [0, 255]. Set out_of_range='clamp' or out_of_range='wrap' to handle this."),
    (dict(dtype="float64", astype="float32"), "encode", [1e39],
     "Value 1000000000000000000000000000000000000000 out of range "
     "[-340282346638528860000000000000000000000, 340282346638528860000000000000000000000]. "
     "Set out_of_range='clamp' or out_of_range='wrap' to handle this."),
])
def test_conversion_errors_are_the_kernels_and_name_the_codecs_key(codecs, parameters, direction, values, message):
    codec = codecs.Cast(**parameters)
    source = parameters["dtype"] if direction == "encode" else np.dtype(codec.get_config()["astype"])
    with pytest.raises(ValueError) as failed:
        getattr(codec, direction)(np.array(values, dtype=source))
    assert str(failed.value) == message
    # The advice names a key of the codec's own configuration.
    assert "out_of_range" in codec.get_config()


@pytest.mark.parametrize("parameters, error, message", [
    (dict(rounding="nearest"), ValueError, "Unknown rounding mode: nearest"),
    (dict(out_of_range="saturate"), ValueError, "Unknown out_of_range mode: saturate"),
    (dict(astype="bool"), TypeError, "Unsupported target dtype: bool"),
    (dict(dtype="complex64"), TypeError, "Unsupported numpy dtype: complex64"),
    (dict(scalar_map={"encode": [["NaN", 300]]}), TypeError,
     "scalar_map target value 300: expected a value convertible to target dtype uint8"),
    (dict(scalar_map={"decode": [[254.5, "NaN"]]}), TypeError,
     "scalar_map source value 254.5: expected a value convertible to source dtype uint8"),
    (dict(scalar_map={"encode": [["NaN", 255, 0]]}), ValueError, "Each scalar_map entry must be a (source, target) pair"),
    (dict(scalar_map={"encode": [["nan", 255]]}), ValueError,
     "scalar_map value 'nan': the only texts are 'NaN', 'Infinity' and '-Infinity'"),
    (dict(scalar_map={"encode": [[None, 255]]}), TypeError,
     "scalar_map value None: expected a number, 'NaN', 'Infinity' or '-Infinity'"),
    (dict(scalar_map={"forward": []}), ValueError,
     "scalar_map must be a mapping with the keys 'encode' and 'decode', not {'forward': []}"),
])
def test_parameters_are_checked_when_the_codec_is_made(codecs, parameters, error, message):
    for codec_type in (codecs.Cast, codecs.ZarrCast):
        with pytest.raises(error) as refused:
            codec_type(**{"dtype": "float64", "astype": "uint8", **parameters})
        assert str(refused.value) == message


def test_buffers_byte_orders_and_memory_orders(codecs):
    codec = codecs.Cast(dtype="float64", astype="int16", out_of_range="clamp")
    values = np.arange(12.0).reshape(3, 4) * 1000.5
    expected = np.clip(np.rint(values), -32768, 32767).astype(np.int16)
    # A Fortran-ordered chunk keeps its shape and its memory order, so its bytes line up.
    fortran = codec.encode(np.asfortranarray(values))
    assert fortran.flags.f_contiguous and np.array_equal(fortran, expected)
    # Data in the other byte order is read by value; a strided view is read too.
    assert np.array_equal(codec.encode(values.astype(values.dtype.newbyteorder())), expected)
    assert np.array_equal(codec.encode(values[:, ::2]), expected[:, ::2])
    # Raw bytes are read as the encoded type; `out` receives the decoded values.
    out = np.empty((3, 4))
    codec.decode(expected.tobytes(), out=out)
    np.testing.assert_array_equal(out, expected.astype(np.float64))
    # An array of another element type would convert, but it is not what the codec holds.
    with pytest.raises(TypeError) as refused:
        codec.encode(values.astype(np.float32))
    assert str(refused.value) == "tarnwell.cast expects float64 data, not float32"


def test_zarr_arrays_in_both_formats_read_back_in_a_fresh_process(tmp_path, zarr, codecs):
    parameters = dict(dtype="float64", astype="uint8", out_of_range="clamp", scalar_map=NAN_SENTINEL)
    readings = np.linspace(-3.0, 103.0, 35).reshape(5, 7)
    readings[1, 2:5] = np.nan
    expected = np.where(np.isnan(readings), np.nan, np.clip(np.rint(readings), 0, 255))
    expected[2:4, :] = np.nan  # never written: the fill value
    stores = {
        # In a sharded array the codec runs on each inner chunk.
        "v3": dict(zarr_format=3, filters=[codecs.ZarrCast(**parameters)], shards=(4, 6)),
        "v3-unsharded": dict(zarr_format=3, filters=[codecs.ZarrCast(**parameters)]),
        "v2": dict(zarr_format=2, filters=[codecs.Cast(**parameters)]),
    }
    for name, layout in stores.items():
        array = zarr.create_array(tmp_path / name, shape=readings.shape, chunks=(2, 3), dtype="float64",
                                  fill_value=np.nan, compressors=None, **layout)
        array[:2] = readings[:2]
        array[4:] = readings[4:]
    # An uncompressed chunk holds one byte per element.
    assert (tmp_path / "v3-unsharded" / "c" / "0" / "0").stat().st_size == 2 * 3
    code = textwrap.dedent(f"""
        import json, zarr
        stored = {{name: zarr.open_array({str(tmp_path)!r} + "/" + name)[:].tolist() for name in {list(stores)!r}}}
        print(json.dumps(stored))
    """)
    stored = json.loads(run_fresh(code))  # NaN, which json writes and reads by default
    for name in stores:
        np.testing.assert_array_equal(np.array(stored[name]), expected, err_msg=name)


def test_zarr_codec_refuses_chunks_of_another_type(tmp_path, zarr, codecs):
    array = zarr.create_array(tmp_path / "a", shape=(4,), chunks=(2,), dtype="float32",
                              filters=[codecs.ZarrCast(dtype="float64", astype="uint8")])
    with pytest.raises(TypeError) as refused:
        array[:] = 1.0
    assert str(refused.value) == "tarnwell.cast expects float64 data, not float32"


@pytest.mark.parametrize("documented", ["Cast", "ZarrCast"])
def test_codec_documentation_names_its_keys(codecs, documented):
    text = getattr(codecs, documented).__doc__ + codecs.Cast.__doc__
    missing = [word for word in ("dtype", "astype", "rounding", "out_of_range", "scalar_map", "NaN", "Infinity",
                                 "scale_factor", "add_offset", *MODES) if word not in text]
    assert missing == []


PACKING = dict(dtype="float64", astype="int16", scale_factor=0.01, add_offset=15.0,
               scalar_map={"encode": [["NaN", -32768]], "decode": [[-32768, "NaN"]]})


@pytest.mark.parametrize("parameters", [
    PACKING,
    dict(dtype="float32", astype="uint8", rounding="towards-zero", out_of_range="clamp", scale_factor=2),
    dict(dtype="float64", astype="int8", add_offset=-1e300),
])
def test_packing_keys_round_trip_through_json(numcodecs, codecs, parameters):
    codec = codecs.Cast(**parameters)
    config = codec.get_config()
    for key in ("scale_factor", "add_offset"):
        assert (key in config) == (key in parameters)
        if key in parameters:
            assert type(config[key]) is float and config[key] == parameters[key]
    text = json.dumps(config, allow_nan=False)
    assert numcodecs.get_codec(json.loads(text)) == codec
    metadata = json.loads(json.dumps(codecs.ZarrCast(**parameters).to_dict(), allow_nan=False))
    assert codecs.ZarrCast.from_dict(metadata).to_dict() == metadata


@pytest.mark.parametrize("parameters", [PACKING, dict(PACKING, dtype="float32", out_of_range="clamp")])
def test_packing_codec_packs_and_unpacks_as_tarnwell_packing(codecs, parameters):
    from tarnwell.packing import pack, unpack

    codec = codecs.Cast(**parameters)
    readings = np.array([[14.995, np.nan, -312.67], [342.66, 15.005, 0.0]], dtype=parameters["dtype"])
    stored = codec.encode(np.asfortranarray(readings))
    expected = pack(readings, dtype="int16", scale_factor=0.01, add_offset=15.0, fill_value=-32768,
                    out_of_range_mode=parameters.get("out_of_range"))
    assert stored.dtype == np.int16 and stored.flags.f_contiguous and np.array_equal(stored, expected)
    restored = codec.decode(stored)
    assert restored.dtype == np.dtype(parameters["dtype"])
    expected_back = unpack(expected, scale_factor=0.01, add_offset=15.0, fill_value=-32768, dtype=parameters["dtype"])
    np.testing.assert_array_equal(restored, expected_back)


@pytest.mark.parametrize("parameters, values, message", [
    # The value that FixedScaleOffset would fold, and one that would read back as missing.
    (PACKING, [15.0, 343.0], "Cannot pack the value 343.0 at index (1,): Value 32800 out of range [-32768, 32767]."),
    (dict(PACKING, out_of_range="clamp"), [-400.0],
     "Cannot pack the value -400.0 at index (0,): it packs onto the fill value -32768"),
])
def test_packing_codec_refuses_what_pack_refuses(codecs, parameters, values, message):
    with pytest.raises(ValueError) as refused:
        codecs.Cast(**parameters).encode(np.array(values))
    assert str(refused.value).startswith(message)


@pytest.mark.parametrize("parameters, error, message", [
    (dict(scale_factor=0.0), ValueError, "scale_factor must be finite and nonzero, not 0.0"),
    (dict(add_offset="NaN"), TypeError, "add_offset must be a number, not 'NaN'"),
    (dict(dtype="int32"), ValueError, "scale_factor and add_offset pack floats into integers, not int32 into int16"),
    (dict(astype="float16"), ValueError, "scale_factor and add_offset pack floats into integers, not float64 into float16"),
    (dict(scalar_map={"encode": [[-999.0, -32768]]}), ValueError,
     "With scale_factor or add_offset, the encode scalar_map may only map NaN, to the fill value"),
])
def test_packing_parameters_are_checked_when_the_codec_is_made(codecs, parameters, error, message):
    for codec_type in (codecs.Cast, codecs.ZarrCast):
        with pytest.raises(error) as refused:
            codec_type(**{**PACKING, **parameters})
        assert str(refused.value) == message


def test_zarr_array_with_a_packing_codec_keeps_nan_in_a_fresh_process(tmp_path, zarr, codecs):
    readings = np.array([[14.2, np.nan, 16.8], [np.nan, 15.0, 13.37]])
    array = zarr.create_array(tmp_path / "packed", shape=readings.shape, chunks=(1, 3), dtype="float64",
                              fill_value=np.nan, compressors=None, filters=[codecs.ZarrCast(**PACKING)])
    array[:] = readings
    assert (tmp_path / "packed" / "c" / "0" / "0").stat().st_size == 3 * 2
    code = f"import json, zarr; print(json.dumps(zarr.open_array({str(tmp_path / 'packed')!r})[:].tolist()))"
    stored = np.array(json.loads(run_fresh(code)))
    assert np.array_equal(np.isnan(stored), np.isnan(readings))
    assert np.nanmax(np.abs(stored - readings)) <= 0.005 + 1e-12
