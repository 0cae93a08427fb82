# The types of the module karven's public names.
import os
from typing import Any, Iterable, Literal, Mapping, Optional, Union

import numpy
import numpy.typing

__version__: str

Method = Literal["mean", "harmonic", "biharmonic"]
PitRule = Union[Literal["voids", "le0", "min"], float]
# A numpy array (or masked array, or what numpy.asarray takes) of numbers, or an xarray DataArray.
DEM = Union[numpy.typing.ArrayLike, Any]

class FillResult:
    """The repaired DEM and the report of its repair, returned by karven.fill."""
    @property
    def dem(self) -> Any: ...  # numpy.ndarray (float32 or float64), or an xarray.DataArray for one
    @property
    def method(self) -> str: ...
    @property
    def passes(self) -> Optional[int]: ...
    @property
    def cells_filled(self) -> int: ...
    @property
    def edge_voids_filled(self) -> int: ...
    @property
    def cells_left(self) -> int: ...
    @property
    def min(self) -> Optional[float]: ...
    @property
    def max(self) -> Optional[float]: ...
    @property
    def count_at_min(self) -> Optional[int]: ...
    @property
    def voids(self) -> int: ...
    @property
    def kept_voids(self) -> int: ...
    @property
    def pit_level(self) -> float: ...
    @property
    def report(self) -> dict[str, Any]: ...

class LackOfData(ValueError):
    """The lowest values of a DEM are a lack of data, not pits: a pass of the filling filled none of them."""
    report: dict[str, Any]
    lines: list[dict[str, Any]]  # the whole report, of karven.repair_mosaic's lack of data alone
    method: str
    passes: Optional[int]
    cells_filled: int
    edge_voids_filled: int
    cells_left: int
    min: Optional[float]
    max: Optional[float]
    count_at_min: Optional[int]
    voids: int
    kept_voids: int
    pit_level: float

def fill(
    dem: DEM,
    *,
    nodata: Optional[float] = None,
    pits: PitRule = "voids",
    keep_edge_voids: bool = False,
    threads: Optional[int] = None,
    inplace: bool = False,
    method: Method = "mean",
    max_distance: Optional[int] = None,
    max_void: Optional[int] = None,
    guide: Optional[DEM] = None,
) -> FillResult:
    """Repairs the pits and voids of a DEM (see help(karven.fill))."""

class MosaicError(RuntimeError):
    """A mosaic that could not be repaired: a tile or an output that cannot be read or written, a stage's file missing or damaged."""
    status: int
    def __init__(self, message: str, status: int = ...) -> None: ...

Path = Union[str, os.PathLike[str]]

def repair_mosaic(
    tiles: Union[Path, Iterable[Path]],
    output_dir: Path,
    *,
    method: str = "mean",
    pits: Optional[PitRule] = None,
    keep_edge_voids: bool = False,
    output_format: Optional[str] = None,
    output_type: Optional[str] = None,
    creation_options: Optional[Union[Mapping[str, str], Iterable[str]]] = None,
    band: Optional[int] = None,
    in_unit: Optional[Literal["m", "dm", "cm", "mm"]] = None,
    out_unit: Optional[Literal["m", "dm", "cm", "mm"]] = None,
    preview: bool = False,
    overwrite: bool = False,
    report: Optional[Path] = None,
    work: Optional[Path] = None,
    client: Any = None,
) -> list[dict[str, Any]]:
    """Repairs a survey's tiles as one mosaic, as karven-fill --mosaic does (see help(karven.repair_mosaic))."""
