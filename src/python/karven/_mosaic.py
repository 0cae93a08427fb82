"""karven.repair_mosaic: a survey's tiles repaired as one mosaic, as karven-fill --mosaic repairs
them, by its stages (the plan, each tile's summary, the join, each tile's finish and the end),
run as the tasks of a Dask cluster or in this process. The stages hand on their results through
the files of a work folder, never through pickled grids: a worker holds only its own piece."""
import json
import numbers
import os
import shutil
import tempfile
import uuid
import warnings

from . import _karven

_STATUS_WRITTEN, _STATUS_FAILED, _STATUS_USAGE, _STATUS_LACK_OF_DATA = 0, 1, 2, 3

# The fields of a report line that karven.LackOfData gives as attributes, as karven.fill's.
_REPORT_FIELDS = ("min", "max", "count_at_min", "voids", "kept_voids", "pit_level", "passes", "cells_filled",
                  "edge_voids_filled", "cells_left", "method")


class MosaicError(RuntimeError):
    """A mosaic that could not be repaired: a tile or an output that cannot be read or written, a
    stage's file missing or damaged. The message is karven-fill's, naming the file; ``status`` is
    karven-fill's exit status (1)."""

    def __init__(self, message, status=_STATUS_FAILED):
        super().__init__(message)
        self.status = status

    def __reduce__(self):
        return type(self), (str(self), self.status)


def _message_of(stderr):
    """karven-fill's message without its name, nor its pointer to --help."""
    lines = []
    for line in stderr.splitlines():
        line = line.removeprefix("karven-fill: ").removesuffix("; try 'karven-fill --help'")
        lines.append(line)
    return "\n".join(lines)


def _run(args):
    """A run of karven-fill with `args` in this process: its standard output, or the exception of
    its failure. Standard error's warnings become Python's warnings."""
    status, out, err = _karven._run_fill(list(args))
    if status == _STATUS_USAGE:
        raise ValueError(_message_of(err))
    if status == _STATUS_FAILED:
        raise MosaicError(_message_of(err))
    for line in err.splitlines():
        if status == _STATUS_WRITTEN and line:
            warnings.warn(_message_of(line), RuntimeWarning, stacklevel=3)
    return status, out, err


def _stage(work, stage, index=None, after=None):
    """One stage of the mosaic in `work`, a task of its own (`after`: the results of the stages it
    follows, which Dask hands on once they are done). Returns karven-fill's exit status: 0, or 3
    for a lack of data; raises MosaicError for a failure."""
    del after
    args = ["-q", "--work", work, "--stage", stage] + ([str(index)] if index is not None else [])
    return _run(args)[0]


def _path(value, what):
    try:
        path = os.fspath(value)
    except TypeError:
        raise TypeError(f"{what}: {value!r} is not a path") from None
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    return path


def _text(value, what, allowed=None):
    if not isinstance(value, str):
        raise TypeError(f"{what}: {value!r} is not text")
    if allowed is not None and value not in allowed:
        raise ValueError(f"{what}: {value!r} is not " + ", ".join(repr(a) for a in allowed[:-1]) +
                         f" or {allowed[-1]!r}")
    return value


def _options(method, pits, keep_edge_voids, output_format, output_type, creation_options, band, in_unit, out_unit,
             preview, overwrite, report):
    """karven-fill's options for the keywords of repair_mosaic."""
    args = ["--method", _text(method, "method")]
    if pits is not None:
        if isinstance(pits, str):
            args += ["--pits", pits]
        elif isinstance(pits, numbers.Real) and not isinstance(pits, bool):
            args += ["--pits", repr(float(pits))]
        else:
            raise TypeError(f"pits: {pits!r} is not a rule or a number")
    if keep_edge_voids:
        args.append("--keep-edge-voids")
    if output_format is not None:
        args += ["-f", _text(output_format, "output_format")]
    if output_type is not None:
        args += ["--ot", _text(output_type, "output_type")]
    if creation_options:
        if isinstance(creation_options, str):
            creation_options = [creation_options]  # one option, never its letters
        pairs = creation_options.items() if hasattr(creation_options, "items") else None
        for option in ([f"{k}={v}" for k, v in pairs] if pairs is not None else creation_options):
            args += ["--co", _text(option, "creation_options")]
    if band is not None:
        if isinstance(band, bool) or not isinstance(band, numbers.Integral):
            raise TypeError(f"band: {band!r} is not a band's number")
        args += ["-b", str(int(band))]
    if in_unit is not None:
        args += ["--in-unit", _text(in_unit, "in_unit")]
    if out_unit is not None:
        args += ["--out-unit", _text(out_unit, "out_unit")]
    if preview:
        args.append("--preview")
    if overwrite:
        args.append("--overwrite")
    args += ["--report", "-" if report is None else _path(report, "report")]
    return args


def _lines_of(work):
    text = _karven._mosaic_report(work)
    if text is None:
        raise MosaicError(work + ": the mosaic has not ended: a stage is left to run")
    return [json.loads(line) for line in text.splitlines() if line]


def _lack_of_data(message, lines):
    error = _karven.LackOfData(message)
    mosaic = lines[-1] if lines else {}
    for name in _REPORT_FIELDS:
        setattr(error, name, mosaic.get(name))
    error.report = mosaic
    error.lines = lines
    return error


def _ended(status, lines):
    """The report's lines of a mosaic that ended with karven-fill's exit status `status`."""
    if status == _STATUS_LACK_OF_DATA:
        raise _lack_of_data("mosaic: the lowest values are a lack of data, not pits: nothing written", lines)
    return lines


def _on_client(client, work, count):
    """Every later stage as a task of `client`: the tiles at once, the join once they are done,
    then the finishes at once (the last one ends the mosaic). A task whose worker is lost is run
    again elsewhere: each stage gives the same bytes run again."""
    run = uuid.uuid4().hex
    tiles = [client.submit(_stage, work, "tile", k, key=f"karven-tile-{k}-{run}", pure=False) for k in range(count)]
    join = client.submit(_stage, work, "join", None, tiles, key=f"karven-join-{run}", pure=False)
    finishes = []
    try:
        if join.result() == _STATUS_LACK_OF_DATA:
            return _STATUS_LACK_OF_DATA
        finishes = [client.submit(_stage, work, "finish", k, key=f"karven-finish-{k}-{run}", pure=False)
                    for k in range(count)]
        return max(client.gather(finishes))
    except BaseException:
        # A stage failed, or the wait was interrupted: the stages not begun yet are not begun.
        client.cancel(tiles + [join] + finishes)
        raise


def repair_mosaic(tiles, output_dir, *, method="mean", pits=None, keep_edge_voids=False, output_format=None,
                  output_type=None, creation_options=None, band=None, in_unit=None, out_unit=None, preview=False,
                  overwrite=False, report=None, work=None, client=None):
    """repair_mosaic(tiles, output_dir, *, method="mean", pits=None, keep_edge_voids=False, output_format=None, output_type=None, creation_options=None, band=None, in_unit=None, out_unit=None, preview=False, overwrite=False, report=None, work=None, client=None) -> list[dict]

    Repairs a survey's tiles as one mosaic, as ``karven-fill --mosaic`` does: the same files, byte
    for byte, for the same options.

    The tiles are placed by their georeferencing into one grid, repaired as a run over the uncut
    survey would be, and each is written into output_dir under its generic name, with
    ``mosaic.vrt`` over them. The repair goes by karven-fill's stages (the plan, each tile's
    summary, the join, each tile's finish, and the end that the last finish makes), which hand on
    their results through the files of a work folder.

    Parameters
    ----------
    tiles : iterable of paths
        The tiles, rasters that GDAL reads (names are kept as given: relative ones are meant from
        the current folder, on every worker).
    output_dir : path
        The folder, which exists, that receives the repaired tiles and mosaic.vrt.
    method : str, default "mean"
        The filling, as karven-fill's --method; the stages run every method.
    pits : "voids", "le0", "min", a number or None, default None
        The pit rule, as karven-fill's --pits (None: karven-fill's default).
    keep_edge_voids : bool, default False
        Keep the voids joined to the mosaic's border, as --keep-edge-voids.
    output_format, output_type : str, optional
        The GDAL driver (-f) and cell type (--ot) of the outputs (default: each tile's own).
    creation_options : dict, iterable of "KEY=VALUE" or one "KEY=VALUE", optional
        The GDAL creation options (--co).
    band : int, optional
        The band of each tile (-b; default 1).
    in_unit, out_unit : "m", "dm", "cm" or "mm", optional
        As --in-unit and --out-unit.
    preview : bool, default False
        Draw output_dir/mosaic.png, as --preview.
    overwrite : bool, default False
        Replace outputs that exist (without it, one that exists is refused before any work).
    report : path, optional
        Also write the report there, as --report (one JSON object a line).
    work : path, optional
        The work folder of the stages, kept at the end, as karven-fill's --work (its stages may
        be run again by karven-fill --work W --stage ...); default: a temporary folder, taken
        away at the end. With a client, it must be on a file system that every worker sees at
        the same path, as the tiles and output_dir (the default one is made beside output_dir).
    client : distributed.Client, optional
        Run each stage as a task of this Dask client: the tiles at once, then the join, then the
        finishes at once. A task whose worker is lost is run again by Dask, with the same bytes.
        Default: every stage in this process (on every core).

    Returns
    -------
    list of dict
        The report's lines: one for each tile, then the mosaic's (``input`` "mosaic"), with the
        fields of karven-fill's report.

    Raises
    ------
    ValueError
        A usage error, in karven-fill's words: a tile without georeferencing or off the mosaic's
        lattice, an output that exists without overwrite, an option's bad value.
    TypeError
        A keyword of the wrong type.
    karven.LackOfData
        The mosaic's lowest values are a lack of data: nothing is written into output_dir. Its
        attributes are the mosaic's report fields, ``report`` its line and ``lines`` every line.
    karven.MosaicError
        A tile or an output that cannot be read or written, or a stage's file missing or damaged
        (the message names it).
    """
    tile_paths = [_path(t, "tiles") for t in ([tiles] if isinstance(tiles, (str, bytes, os.PathLike)) else tiles)]
    if not tile_paths:
        raise ValueError("tiles: no tile to repair")
    directory = _path(output_dir, "output_dir")
    args = ["--mosaic", "--output-dir", directory,
            *_options(method, pits, keep_edge_voids, output_format, output_type, creation_options, band, in_unit,
                      out_unit, preview, overwrite, report), "-q"]
    if client is None and work is None:
        # karven-fill's own run, its work folder its own; the report comes out on standard output,
        # or in the file asked for.
        status, out, _ = _run(args + ["--", *tile_paths])
        if report is not None:
            with open(_path(report, "report")) as f:
                out = f.read()
        return _ended(status, [json.loads(line) for line in out.splitlines() if line])
    made = None
    if work is None:
        beside = os.path.dirname(os.path.abspath(directory).rstrip(os.sep)) or os.sep
        try:
            made = tempfile.mkdtemp(prefix=".karven-work-", dir=beside)
        except OSError as e:
            raise MosaicError(f"cannot make a work folder in {beside}: {e.strerror}") from None
        work = made
    work = os.path.abspath(_path(work, "work"))
    try:
        if client is None:
            status = _run(args + ["--work", work, "--", *tile_paths])[0]
        else:
            _, out, _ = _run(args + ["--work", work, "--stage", "plan", "--", *tile_paths])
            status = _on_client(client, work, int(out))
        return _ended(status, _lines_of(work))
    finally:
        if made is not None:
            shutil.rmtree(made, ignore_errors=True)
