"""C-library number semantics used by the model: strtod/strtof/strtol/atoi prefix
parsing, float32 rounding, IEEE division and printf-style formatting.

Everything here works on bytes (the files and arguments are byte strings) and
returns Python floats that hold IEEE doubles; single-precision values are kept
as doubles that are exactly representable in float32.
"""

import math
import re
import struct
from fractions import Fraction

C_SPACE = b" \t\n\v\f\r"

_DEC = re.compile(rb"[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?")
_HEX = re.compile(rb"[+-]?0[xX](?:[0-9a-fA-F]+\.?[0-9a-fA-F]*|\.[0-9a-fA-F]+)(?:[pP][+-]?[0-9]+)?")
_INF = re.compile(rb"[+-]?(?:infinity|inf)", re.IGNORECASE)
_NAN = re.compile(rb"[+-]?nan(?:\([0-9A-Za-z_]*\))?", re.IGNORECASE)
_INT = re.compile(rb"[+-]?[0-9]+")


def f32(x):
    """(float)x: round a double to single precision, overflow to infinity."""
    try:
        return struct.unpack("<f", struct.pack("<f", x))[0]
    except OverflowError:
        return math.copysign(math.inf, x)


def _f32_bits(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def _f32_from_bits(b):
    return struct.unpack("<f", struct.pack("<I", b & 0xFFFFFFFF))[0]


def _f32_neighbours(f):
    """The float32 values just below and just above the finite float32 f."""
    b = _f32_bits(f)
    if f == 0.0:
        return -_f32_from_bits(1), _f32_from_bits(1)
    if f > 0:
        lo, hi = _f32_from_bits(b - 1), _f32_from_bits(b + 1)
    else:
        lo, hi = _f32_from_bits(b + 1), _f32_from_bits(b - 1)
    return lo, hi


def _exact_decimal(text):
    """Exact rational value of a decimal literal (bytes), or None if the exponent is wild."""
    m = re.fullmatch(rb"([+-]?)([0-9]*)(?:\.([0-9]*))?(?:[eE]([+-]?[0-9]+))?", text)
    if not m:
        return None
    sign, ip, fp, ex = m.group(1), m.group(2) or b"", m.group(3) or b"", m.group(4)
    e = int(ex) if ex else 0
    if abs(e) > 400:
        return None
    digits = (ip + fp) or b"0"
    v = Fraction(int(digits)) * (Fraction(10) ** (e - len(fp)))
    return -v if sign == b"-" else v


def _match_number(s, i):
    """Longest strtod prefix of s starting at i (white space already skipped): (kind, end)."""
    for kind, rx in (("hex", _HEX), ("dec", _DEC), ("inf", _INF), ("nan", _NAN)):
        m = rx.match(s, i)
        if m:
            if kind == "hex":
                # "0x" followed by nothing hexadecimal is the number 0 followed by "x"
                return kind, m.end()
            return kind, m.end()
    # "0x" without hex digits: strtod reads the 0
    m = re.compile(rb"[+-]?0[xX]").match(s, i)
    if m:
        return "dec", m.end() - 1
    return None, i


def _value(kind, text, single):
    if kind == "dec":
        d = float(text)
        if not single:
            return d
        f = f32(d)
        if math.isinf(f) or d == 0.0:
            return f
        v = _exact_decimal(text)
        if v is None:
            return f
        lo, hi = _f32_neighbours(f)
        best = f
        for c in (lo, hi):
            if math.isinf(c):
                continue
            dc, db = abs(Fraction(c) - v), abs(Fraction(best) - v)
            if dc < db or (dc == db and (_f32_bits(c) & 1) == 0 and (_f32_bits(best) & 1) == 1):
                best = c
        return best
    if kind == "hex":
        t = text
        neg = t[:1] == b"-"
        if t[:1] in (b"+", b"-"):
            t = t[1:]
        try:
            d = float.fromhex(t.decode())
        except OverflowError:
            d = math.inf
        d = -d if neg else d
        return f32(d) if single else d
    if kind == "inf":
        return -math.inf if text[:1] == b"-" else math.inf
    if kind == "nan":
        return -math.nan if text[:1] == b"-" else math.nan
    raise ValueError(kind)


def strtod(s, i=0, single=False):
    """strtod (or strtof with single=True) of bytes s at index i: (value, end, ok).
    Leading C white space is skipped; with no number, (0.0, i, False)."""
    j = i
    while j < len(s) and s[j] in C_SPACE:
        j += 1
    kind, end = _match_number(s, j)
    if kind is None:
        return 0.0, i, False
    return _value(kind, s[j:end], single), end, True


def strtol(s, i=0):
    """strtol base 10 of bytes s at index i: (value, end, ok). Value clamped to the 64-bit range."""
    j = i
    while j < len(s) and s[j] in C_SPACE:
        j += 1
    m = _INT.match(s, j)
    if not m:
        return 0, i, False
    v = int(m.group(0))
    v = max(-(2**63), min(2**63 - 1, v))
    return v, m.end(), True


def to_int32(v):
    v &= 0xFFFFFFFF
    return v - 2**32 if v >= 2**31 else v


def clamp_int32(v):
    return max(-2**31, min(2**31 - 1, v))


def atoi(s):
    """atoi with strtol's rules; a value beyond the 32-bit range (undefined for atoi itself)
    saturates at the nearer end of the range."""
    return clamp_int32(strtol(s)[0])


def atof(s):
    return strtod(s)[0]


def div(a, b):
    """IEEE double division a / b (no exception on zero)."""
    if b == 0.0:
        if a == 0.0 or math.isnan(a):
            return math.nan
        neg = (math.copysign(1.0, a) < 0) != (math.copysign(1.0, b) < 0)
        return -math.inf if neg else math.inf
    return a / b


def c_trunc_int(x):
    """(int)x for a double in range; NaN and infinities give None."""
    if math.isnan(x) or math.isinf(x):
        return None
    return math.trunc(x)


def fixed(x, prec):
    """printf "%.*f"."""
    if math.isnan(x):
        return ("-nan" if math.copysign(1.0, x) < 0 else "nan").encode()
    if math.isinf(x):
        return b"-inf" if x < 0 else b"inf"
    return ("%.*f" % (prec, x)).encode()


def general(x):
    """What an output stream writes for a double by default (printf "%g")."""
    if math.isnan(x):
        return b"-nan" if math.copysign(1.0, x) < 0 else b"nan"
    if math.isinf(x):
        return b"-inf" if x < 0 else b"inf"
    return ("%g" % x).encode()
