"""plvraster: the card printer's image processing, cards as NumPy arrays."""

import os
from pathlib import Path
from typing import Any, Dict, List, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str
CHANNEL_NAMES: Tuple[str, ...]
PANEL_BYTES: int
DATA_DIR: Path

PathLike = Union[str, os.PathLike[str]]
ChannelRef = Union[int, str]
Panel = npt.NDArray[np.uint8]

class Error(RuntimeError):
    """A failure the library reported, with its own message (and, for a
    process parameter file, where reading stopped)."""

class PrintedCard:
    """The five panels of one card and what the engine decided for it."""
    yellow: Panel
    magenta: Panel
    cyan: Panel
    black: Panel
    overlay: Panel
    color_span: Tuple[int, int]
    wrinkle: bool
    final_offset: float
    no_separation: bool
    black_kind: str
    @property
    def panels(self) -> Dict[str, Panel]:
        """The panels by name, in printing order."""

class RasterizedPanel:
    """One panel from a single rasterizer."""
    panel: Panel
    final_offset: float
    no_separation: bool
    image: Optional[npt.NDArray[np.uint8]]

class DecodedPanel:
    """A panel read back."""
    level: npt.NDArray[np.uint8]
    picture: npt.NDArray[np.uint8]
    dot_counts: npt.NDArray[np.uint16]
    load_values: npt.NDArray[np.uint16]
    consistent: bool
    inked_pixels: int
    mean_level: float

def decode(panel: Any, shift: int = 0) -> DecodedPanel:
    """Reads a panel of 786432 bytes back into levels, dot counts and load
    values, as ``plvraster decode`` does. `shift` is the vertical offset it
    was packed with (0..32)."""

def preview(panel: Any, shift: int = 0) -> npt.NDArray[np.uint8]:
    """The panel as a 640 x 1024 grey picture, ink as darkness; the same
    picture as the tool's previews. ``PIL.Image.fromarray`` saves it."""

class Channel:
    """One channel's row of the process parameters."""
    name: str
    scale: float
    bias: float
    sharp: float
    noise: float
    erosion: float
    hgf: float
    hlf: float
    sgf: float
    slf: float
    spread: float
    kernel: List[float]

class ProcessParams:
    """The process parameters (the tuning) as an object."""
    parasitic_resistance: float
    wrinkle_dark_threshold: float
    wrinkle_size_threshold: float
    wrinkle_applied_scale: float
    wrinkle_xfactor: float
    pixel_blend_unsharp_radius: float
    pixel_blend_unsharp_amount: float
    def __init__(self, settings: Sequence[float], rows: Sequence[Sequence[float]]) -> None: ...
    @classmethod
    def read(cls, path: PathLike) -> ProcessParams:
        """Reads a process parameter file; plvraster.Error with the
        library's message and where reading stopped when it does not read."""
    def write(self, path: PathLike) -> None:
        """Writes the file the engine writes for this tuning."""
    def channel(self, channel: ChannelRef) -> Channel:
        """A channel's row by name ("Y", "Kd", "O2", ...) or number (0..16)."""
    @property
    def channels(self) -> Tuple[Channel, ...]: ...

class Engine:
    """An independent engine: its own tuning, lookup tables and user scales.
    Starts with the shipped default.params, color.lut and black.lut."""
    def __init__(self, params: Union[PathLike, ProcessParams, None] = None,
                 color_lut: Optional[PathLike] = None, black_lut: Optional[PathLike] = None) -> None: ...
    def print_card(self, card: Any, overlay: Any = None, black: str = "resin", whiten: bool = False,
                   offset: float = 0.0, span_limit: int = 1024) -> PrintedCard:
        """Prints a card (640 x 1024 x 3 uint8, or a Pillow RGB image): its
        five panels, as ``plvraster print`` makes them. overlay: 640 x 1024
        uint8, dark = overlay (None: the whole card); black: "resin" or
        "dye"; whiten: separated pixels leave the colour panels; offset:
        vertical offset in dot rows; span_limit: widest colour span to
        report, in columns."""
    def rasterize_kd(self, image: Any, offset: float = 0.0) -> RasterizedPanel:
        """The black dye panel alone (640 x 1024 x 3, or 640 x 1024 grey)."""
    def rasterize_kr(self, image: Any, mode: ChannelRef = 18, offset: float = 0.0, whiten: bool = False,
                     solid_black_only: bool = False, keep_rest: bool = False) -> RasterizedPanel:
        """The resin black panel alone; mode 17 or 18 separates codes and
        text, a channel (name or 0..16) renders the whole image's darkness."""
    def rasterize_o(self, image: Any, channel: ChannelRef = "O", offset: float = 0.0) -> RasterizedPanel:
        """One panel from a one-channel image (255 = no ink) through a
        channel row (default "O", the overlay)."""
    def load_luts(self, color: PathLike, black: PathLike) -> None:
        """Loads other lookup files."""
    def read_params(self, path: PathLike) -> None:
        """Reads a process parameter file (undoes the user scales and biases)."""
    def write_params(self, path: PathLike) -> None:
        """Writes the engine's process parameters to a file."""
    @property
    def params(self) -> ProcessParams:
        """A copy of the engine's process parameters; assigning sets them
        as reading their file would."""
    @params.setter
    def params(self, params: ProcessParams) -> None: ...
    @property
    def threads(self) -> int:
        """The threads the engine runs one card on (1, the default, starts
        no thread); assigning a whole number from 1 sets it. The panels are
        the same for every count."""
    @threads.setter
    def threads(self, count: int) -> None: ...
    def set_user_scale_bias(self, channel: ChannelRef, scale: float, bias: float) -> None:
        """Adjusts one channel on top of the process parameters."""
    def user_scale_bias(self, channel: ChannelRef) -> Tuple[float, float]:
        """A channel's user (scale, bias)."""
    def reset_user_scales_biases(self) -> None:
        """Undoes every user scale and bias."""
    def gray(self, image: Any, brightness: int = 0, contrast: int = 0) -> npt.NDArray[np.uint8]:
        """Black and white (0 or 255) with brightness and contrast (-100..100)."""
    def halftone(self, image: Any) -> npt.NDArray[np.uint8]:
        """Ordered-dither halftone: rows of packed bits, a set bit white."""
    def expand(self, bits: Any, invert: bool = False) -> npt.NDArray[np.uint8]:
        """Packed bits into bytes: a set bit 255 (0 with invert)."""
