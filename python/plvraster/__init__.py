"""plvraster: the card printer's image processing, cards as NumPy arrays.

A card is a 640 x 1024 x 3 uint8 array (rows, columns, R G B), or anything
``numpy.asarray`` turns into one, such as a Pillow image. Each
:class:`Engine` is an independent engine with its own tuning and lookup
tables; engines in different threads run side by side.

>>> import plvraster, numpy
>>> engine = plvraster.Engine()
>>> card = engine.print_card(numpy.full((640, 1024, 3), 255, numpy.uint8))
>>> card.yellow.nbytes
786432
"""

from __future__ import annotations

import dataclasses
import os
from pathlib import Path
from typing import Any, List, Optional, Sequence, Tuple, Union

import numpy as np

from . import _plvraster
from ._plvraster import Error

__version__: str = _plvraster.__version__
__all__ = [
    "CHANNEL_NAMES",
    "DATA_DIR",
    "Channel",
    "DecodedPanel",
    "Engine",
    "Error",
    "PANEL_BYTES",
    "PrintedCard",
    "ProcessParams",
    "RasterizedPanel",
    "decode",
    "preview",
]

#: The 17 channel names, in channel-number order (0 = "Y", 16 = "Ktm").
CHANNEL_NAMES: Tuple[str, ...] = tuple(_plvraster.CHANNEL_NAMES)
#: The size of every panel in bytes.
PANEL_BYTES: int = _plvraster.PANEL_BYTES
#: The shipped lookup files and process parameters.
DATA_DIR: Path = Path(__file__).resolve().parent / "data"

CARD_SHAPE = (640, 1024, 3)
PathLike = Union[str, "os.PathLike[str]"]
ChannelRef = Union[int, str]

# The resin modes of rasterize_kr: codes and text separated from the rest,
# tuned by the rows K Kt Kp (17) or Km Ktm Kpm (18, what print_card uses).
_RESIN_MODES = {17: 17, 18: 18}


def _channel(channel: ChannelRef, highest: int = 16) -> int:
    """A channel number from a name ("Y", "O2", ...) or a number."""
    if isinstance(channel, str):
        try:
            return CHANNEL_NAMES.index(channel)
        except ValueError:
            raise ValueError(f"unknown channel {channel!r}; channels are {', '.join(CHANNEL_NAMES)}") from None
    if isinstance(channel, bool) or not isinstance(channel, (int, np.integer)):
        raise TypeError(f"a channel is a name or a number, not {type(channel).__name__}")
    if not 0 <= int(channel) <= highest:
        raise ValueError(f"channel {int(channel)} is not 0..{highest}")
    return int(channel)


def _path(path: PathLike, what: str) -> str:
    if not isinstance(path, (str, os.PathLike)):
        raise TypeError(f"{what} must be a path, not {type(path).__name__}")
    text = os.fsdecode(path)
    if "\0" in text:
        raise ValueError(f"{what} holds a NUL character")
    return text


def _bytes_array(image: Any, what: str, shapes: Sequence[Tuple[int, ...]]) -> np.ndarray:
    """`image` as a C-contiguous uint8 array of one of `shapes` (0 = any
    extent), refused with TypeError or ValueError otherwise."""
    try:
        array = np.asarray(image)
    except Exception as exc:  # an object NumPy cannot read
        raise TypeError(f"{what} cannot be read as an array: {exc}") from None
    if array.dtype != np.uint8:
        raise TypeError(f"{what} must hold uint8 values, not {array.dtype}")
    for shape in shapes:
        if array.ndim == len(shape) and all(w == 0 and g > 0 or w == g for w, g in zip(shape, array.shape)):
            break
    else:
        wanted = " or ".join(" x ".join(str(w) if w else "N" for w in s) for s in shapes)
        raise ValueError(f"{what} must be {wanted}, not {' x '.join(map(str, array.shape)) or 'a scalar'}")
    if not array.flags.c_contiguous:
        raise ValueError(f"{what} must be C-contiguous (numpy.ascontiguousarray makes it so)")
    return array


def _number(value: Any, what: str, kind: type = float) -> Any:
    if isinstance(value, bool) or not isinstance(value, (int, float, np.integer, np.floating)):
        raise TypeError(f"{what} must be a number, not {type(value).__name__}")
    if kind is int and not float(value).is_integer():
        raise TypeError(f"{what} must be a whole number")
    return kind(value)


@dataclasses.dataclass(frozen=True)
class PrintedCard:
    """The five panels of one card and what the engine decided for it."""

    #: Panels of 786432 bytes each (uint8 arrays owned by Python).
    yellow: np.ndarray
    magenta: np.ndarray
    cyan: np.ndarray
    black: np.ndarray
    overlay: np.ndarray
    #: First and last image column that holds colour.
    color_span: Tuple[int, int]
    #: Whether the compensation for large dark areas is on for this card.
    wrinkle: bool
    #: The vertical offset after the packing held it to -32..32.
    final_offset: float
    #: Whether the resin separation found nothing to separate (resin black only).
    no_separation: bool
    #: "resin" or "dye": how the black panel was made.
    black_kind: str = "resin"

    @property
    def panels(self) -> dict:
        """The panels by name, in printing order."""
        return {"yellow": self.yellow, "magenta": self.magenta, "cyan": self.cyan,
                "black": self.black, "overlay": self.overlay}


@dataclasses.dataclass(frozen=True)
class RasterizedPanel:
    """One panel from a single rasterizer."""

    panel: np.ndarray
    final_offset: float
    #: rasterize_kr only: whether nothing was separated.
    no_separation: bool = False
    #: rasterize_kr only: the image with the separated pixels painted white
    #: (when asked for with whiten=True; the caller's array is not touched).
    image: Optional[np.ndarray] = None


@dataclasses.dataclass(frozen=True)
class DecodedPanel:
    """A panel read back."""

    #: 640 x 1024 uint8: the 0..127 ink level of every image pixel.
    level: np.ndarray
    #: 640 x 1024 uint8: the levels as a picture, ink as darkness (white = none).
    picture: np.ndarray
    #: 1024 x 8 uint16: per line record (image column 1023 - line) and sub-plane, the dots.
    dot_counts: np.ndarray
    #: 1024 x 8 uint16: the load value that leads each sub-plane record.
    load_values: np.ndarray
    #: False when a dot pattern cannot come from the packing.
    consistent: bool
    #: Pixels with a level above 0.
    inked_pixels: int
    #: Mean level, 0..127.
    mean_level: float


def decode(panel: Any, shift: int = 0) -> DecodedPanel:
    """Reads a panel of 786432 bytes back into levels, dot counts and load
    values, as ``plvraster decode`` does. `shift` is the vertical offset it
    was packed with (0..32)."""
    shift = _number(shift, "shift", int)
    if not 0 <= shift <= 32:
        raise ValueError("shift must be 0..32")
    array = _bytes_array(panel, "panel", [(PANEL_BYTES,)])
    return DecodedPanel(*_plvraster.decode(array, shift))


def preview(panel: Any, shift: int = 0) -> np.ndarray:
    """The panel as a 640 x 1024 grey picture, ink as darkness; the same
    picture as the tool's previews. ``PIL.Image.fromarray`` saves it."""
    return decode(panel, shift).picture


_ROW_KEYS = ("scale", "bias", "sharp", "noise", "erosion", "hgf", "hlf", "sgf", "slf", "spread")
_SETTING_KEYS = ("parasitic_resistance", "wrinkle_dark_threshold", "wrinkle_size_threshold",
                 "wrinkle_applied_scale", "wrinkle_xfactor", "pixel_blend_unsharp_radius",
                 "pixel_blend_unsharp_amount")


class Channel:
    """One channel's row of the process parameters: scale, bias, sharp,
    noise, erosion, hgf, hlf, sgf, slf, spread and the 13 kernel taps."""

    __slots__ = ("name",) + _ROW_KEYS + ("kernel",)

    def __init__(self, name: str, values: Sequence[float]):
        self.name = name
        for key, value in zip(_ROW_KEYS, values):
            object.__setattr__(self, key, float(value))
        self.kernel: List[float] = [float(v) for v in values[len(_ROW_KEYS):]]

    def __setattr__(self, key: str, value: Any) -> None:
        if key in _ROW_KEYS:
            value = _number(value, key)
        elif key == "kernel":
            value = [_number(v, "a kernel tap") for v in value]
            if len(value) != 13:
                raise ValueError("a kernel has 13 taps")
        object.__setattr__(self, key, value)

    def _row(self) -> List[float]:
        return [getattr(self, key) for key in _ROW_KEYS] + list(self.kernel)

    def __repr__(self) -> str:
        values = ", ".join(f"{key}={getattr(self, key):g}" for key in _ROW_KEYS)
        return f"Channel({self.name!r}, {values}, kernel={self.kernel})"


class ProcessParams:
    """The process parameters (the tuning) as an object: the seven settings
    as attributes (parasitic_resistance, wrinkle_dark_threshold,
    wrinkle_size_threshold, wrinkle_applied_scale, wrinkle_xfactor,
    pixel_blend_unsharp_radius, pixel_blend_unsharp_amount) and one
    :class:`Channel` per channel, ``params.channel("Y").scale``."""

    def __init__(self, settings: Sequence[float], rows: Sequence[Sequence[float]]):
        if len(settings) != len(_SETTING_KEYS) or len(rows) != len(CHANNEL_NAMES):
            raise ValueError("7 settings and 17 channel rows are needed")
        for key, value in zip(_SETTING_KEYS, settings):
            setattr(self, key, float(value))
        self._channels = [Channel(name, row) for name, row in zip(CHANNEL_NAMES, rows)]

    def __setattr__(self, key: str, value: Any) -> None:
        if key in _SETTING_KEYS:
            value = _number(value, key)
        elif not key.startswith("_"):
            raise AttributeError(f"ProcessParams has no setting {key!r}")
        object.__setattr__(self, key, value)

    @classmethod
    def read(cls, path: PathLike) -> "ProcessParams":
        """Reads a process parameter file; plvraster.Error with the
        library's message and where reading stopped when it does not read."""
        return cls(*_plvraster.read_params(_path(path, "path")))

    def write(self, path: PathLike) -> None:
        """Writes the file the engine writes for this tuning."""
        _plvraster.write_params(_path(path, "path"), *self._values())

    def channel(self, channel: ChannelRef) -> Channel:
        """A channel's row by name ("Y", "Kd", "O2", ...) or number (0..16)."""
        return self._channels[_channel(channel)]

    @property
    def channels(self) -> Tuple[Channel, ...]:
        return tuple(self._channels)

    def _values(self) -> Tuple[List[float], List[List[float]]]:
        return [getattr(self, key) for key in _SETTING_KEYS], [c._row() for c in self._channels]

    def __eq__(self, other: object) -> bool:
        return isinstance(other, ProcessParams) and self._values() == other._values()

    def __repr__(self) -> str:
        settings = ", ".join(f"{key}={getattr(self, key):g}" for key in _SETTING_KEYS)
        return f"ProcessParams({settings}, channels={', '.join(CHANNEL_NAMES)})"


class Engine:
    """An independent engine: its own tuning, lookup tables and user scales.

    Engine(params=None, color_lut=None, black_lut=None) starts with the
    shipped default.params, color.lut and black.lut, as the tool does; a
    path (or, for params, a ProcessParams) names others. Raises
    plvraster.Error when a file does not read.

    One engine runs one call at a time; use one engine per thread to run
    cards side by side (the work runs without the interpreter lock), or
    give one engine several threads for each card (``threads``).
    """

    def __init__(self, params: Union[PathLike, ProcessParams, None] = None,
                 color_lut: Optional[PathLike] = None, black_lut: Optional[PathLike] = None):
        given = params if isinstance(params, ProcessParams) else None
        path = DATA_DIR / "default.params" if params is None or given else params
        self._engine = _plvraster._Engine(
            _path(path, "params"),
            _path(DATA_DIR / "color.lut" if color_lut is None else color_lut, "color_lut"),
            _path(DATA_DIR / "black.lut" if black_lut is None else black_lut, "black_lut"))
        if given is not None:
            self.params = given

    def print_card(self, card: Any, overlay: Any = None, black: str = "resin", whiten: bool = False,
                   offset: float = 0.0, span_limit: int = 1024) -> PrintedCard:
        """Prints a card: its five panels, as ``plvraster print`` makes them.

        card: 640 x 1024 x 3 uint8 (R G B), or anything numpy.asarray turns
            into one (a Pillow RGB image).
        overlay: 640 x 1024 uint8, dark = overlay; None puts overlay on the
            whole card.
        black: "resin" (codes and text separated onto the resin panel) or
            "dye".
        whiten: paint the pixels given to the resin panel white before the
            colour panels are made.
        offset: vertical offset in dot rows (the engine holds it to -32..32).
        span_limit: widest colour span to report, in columns (>= 0).
        """
        if not isinstance(black, str) or black not in ("resin", "dye"):
            raise ValueError(f'black must be "resin" or "dye", not {black!r}')
        rgb = _bytes_array(card, "card", [CARD_SHAPE])
        grey = None if overlay is None else _bytes_array(overlay, "overlay", [CARD_SHAPE[:2]])
        offset = _number(offset, "offset")
        span_limit = _number(span_limit, "span_limit", int)
        if not 0 <= span_limit <= 2**31 - 1:
            raise ValueError("span_limit must be 0..2147483647")
        y, m, c, k, o, first, last, wrinkle, final, none = self._engine.print_card(
            rgb, grey, black == "dye", bool(whiten), offset, span_limit)
        return PrintedCard(y, m, c, k, o, (first, last), wrinkle, final, none, black)

    def rasterize_kd(self, image: Any, offset: float = 0.0) -> RasterizedPanel:
        """The black dye panel alone, from the first byte of each pixel
        (640 x 1024 x 3) or the grey byte (640 x 1024) through the black
        lookup table."""
        array = _bytes_array(image, "image", [CARD_SHAPE, CARD_SHAPE[:2]])
        panel, final = self._engine.rasterize_kd(array, _number(offset, "offset"))
        return RasterizedPanel(panel, final)

    def rasterize_kr(self, image: Any, mode: ChannelRef = 18, offset: float = 0.0, whiten: bool = False,
                     solid_black_only: bool = False, keep_rest: bool = False) -> RasterizedPanel:
        """The resin black panel alone.

        mode: 17 or 18 separate codes and text from the rest of the black
            (rows K Kt Kp, or Km Ktm Kpm as print_card does); a channel
            (name or 0..16) renders the darkness of the whole image through
            that row.
        whiten: return in .image the image with the separated pixels white.
        solid_black_only: (a channel) only full-black pixels.
        keep_rest: (17, 18) keep the black outside codes and text.
        """
        channel = _RESIN_MODES[mode] if not isinstance(mode, bool) and mode in _RESIN_MODES else _channel(mode)
        array = _bytes_array(image, "image", [CARD_SHAPE, CARD_SHAPE[:2]])
        panel, final, none, painted = self._engine.rasterize_kr(
            array, channel, _number(offset, "offset"), bool(whiten), bool(solid_black_only), bool(keep_rest))
        return RasterizedPanel(panel, final, none, painted)

    def rasterize_o(self, image: Any, channel: ChannelRef = "O", offset: float = 0.0) -> RasterizedPanel:
        """One panel from a one-channel image (the first byte of each pixel,
        or the grey byte; 255 = no ink) through channel row `channel`
        (default "O", the overlay)."""
        array = _bytes_array(image, "image", [CARD_SHAPE, CARD_SHAPE[:2]])
        panel, final = self._engine.rasterize_o(array, _channel(channel), _number(offset, "offset"))
        return RasterizedPanel(panel, final)

    def load_luts(self, color: PathLike, black: PathLike) -> None:
        """Loads other lookup files: the colour file (256 lines of Y M C
        levels) and the black file (256 lines of one level)."""
        self._engine.load_luts(_path(color, "color"), _path(black, "black"))

    def read_params(self, path: PathLike) -> None:
        """Reads a process parameter file into the engine (undoes the user
        scales and biases)."""
        self._engine.read_params(_path(path, "path"))

    def write_params(self, path: PathLike) -> None:
        """Writes the engine's process parameters to a file."""
        self._engine.write_params(_path(path, "path"))

    @property
    def params(self) -> ProcessParams:
        """A copy of the engine's process parameters. Assigning a
        ProcessParams sets them as reading its file would (the user scales
        and biases are undone)."""
        return ProcessParams(*self._engine.params())

    @params.setter
    def params(self, params: ProcessParams) -> None:
        if not isinstance(params, ProcessParams):
            raise TypeError(f"params must be a ProcessParams, not {type(params).__name__}")
        self._engine.set_params(*params._values())

    @property
    def threads(self) -> int:
        """The threads the engine runs one card on (1, the default, starts
        no thread). More suit a program that prints one card at a time on a
        machine with idle cores; a program that runs one engine per core
        keeps 1. The panels are the same for every count. Assigning a whole
        number from 1 sets it (held to the engine's most)."""
        return self._engine.threads()

    @threads.setter
    def threads(self, count: int) -> None:
        if isinstance(count, bool) or not isinstance(count, int):
            raise TypeError(f"threads must be an int, not {type(count).__name__}")
        if count < 1:
            raise ValueError(f"threads must be at least 1, not {count}")
        self._engine.set_threads(count)

    def set_user_scale_bias(self, channel: ChannelRef, scale: float, bias: float) -> None:
        """Adjusts one channel on top of the process parameters."""
        self._engine.set_user_scale_bias(_channel(channel), _number(scale, "scale"), _number(bias, "bias"))

    def user_scale_bias(self, channel: ChannelRef) -> Tuple[float, float]:
        """A channel's user (scale, bias)."""
        return self._engine.user_scale_bias(_channel(channel))

    def reset_user_scales_biases(self) -> None:
        """Undoes every user scale and bias."""
        self._engine.reset_user_scales_biases()

    def gray(self, image: Any, brightness: int = 0, contrast: int = 0) -> np.ndarray:
        """Black and white (0 or 255) with brightness and contrast
        (-100..100) and error diffusion: H x W x 3 in, H x W out."""
        brightness = _number(brightness, "brightness", int)
        contrast = _number(contrast, "contrast", int)
        if not (-100 <= brightness <= 100 and -100 <= contrast <= 100):
            raise ValueError("brightness and contrast must be -100..100")
        return self._engine.gray(_bytes_array(image, "image", [(0, 0, 3)]), brightness, contrast)

    def halftone(self, image: Any) -> np.ndarray:
        """Ordered-dither halftone: H x W x 3 in; H rows of packed bits out
        (((W + 31) // 8) & ~3 bytes a row, the first pixel in the high bit,
        a set bit white)."""
        return self._engine.halftone(_bytes_array(image, "image", [(0, 0, 3)]))

    def expand(self, bits: Any, invert: bool = False) -> np.ndarray:
        """Expands packed bits into bytes: a set bit becomes 255 (0 with
        invert), a clear one the other. N bytes give 8 N; rows of a 2-D
        array stay rows."""
        return self._engine.expand(_bytes_array(bits, "bits", [(0,), (0, 0)]), bool(invert))
