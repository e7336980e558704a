"""The ctypes binding of libvantelric_c, the C interface bundled beside this
module, and the few calls the rest of the package makes through it.

Every call hands the C interface the text's bytes as they are: the C
interface alone decides what is an address.
"""
from __future__ import annotations

import ctypes
import operator
import os
import threading
from typing import Callable, Dict, List, Optional, Sequence, Tuple, TypeVar

# Values from vantelric_c.h.
UTF8 = 0
GBK = 1
FOUND = 0
NOT_FOUND = 1
BUFFER_TOO_SMALL = 2
INVALID_ARGUMENT = 3
NO_CONVERSION = 4
NOT_AN_ADDRESS = 5
NO_DATA = 6
# The id of the answer to a text that is not an address.
NOT_AN_ADDRESS_ID = 0

# VANTELRIC_LONGEST_ADDRESS_TEXT: a longer text is never an address.
LONGEST_ADDRESS_TEXT = 256

LIBRARY_PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "libvantelric_c.so.1")


class Answer(ctypes.Structure):
    """vantelric_answer: the names are owned by the library and stay valid
    while it is loaded, which is as long as this process runs."""

    _fields_ = [
        ("region", ctypes.c_char_p),
        ("city", ctypes.c_char_p),
        ("carrier", ctypes.c_char_p),
        ("region_result", ctypes.c_int),
        ("city_result", ctypes.c_int),
        ("carrier_result", ctypes.c_int),
        ("id", ctypes.c_uint),
        ("range_version", ctypes.c_int),
        ("first", ctypes.c_ubyte * 16),
        ("last", ctypes.c_ubyte * 16),
    ]


ANSWER_SIZE = ctypes.sizeof(Answer)
# The answers' ids are read as every n-th unsigned int of an answers buffer.
_ID_INDEX, _ID_STEP = Answer.id.offset // 4, ANSWER_SIZE // 4
assert ctypes.sizeof(ctypes.c_uint) == 4 and Answer.id.offset % 4 == 0 and ANSWER_SIZE % 4 == 0


def _load() -> ctypes.CDLL:
    try:
        library = ctypes.CDLL(LIBRARY_PATH)
    except OSError as error:
        raise ImportError(f"vantelric: cannot load its C library {LIBRARY_PATH}: {error}; "
                          "install the package (pip install ./python) rather than importing "
                          "it from the source folder") from error
    size_p = ctypes.POINTER(ctypes.c_size_t)
    answer_p = ctypes.POINTER(Answer)
    library.vantelric_lookup.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_int,
                                         answer_p]
    library.vantelric_lookup_many.argtypes = [ctypes.POINTER(ctypes.c_char_p), size_p,
                                              ctypes.c_size_t, ctypes.c_int, ctypes.c_void_p]
    library.vantelric_lookup_lines.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_int,
                                               ctypes.c_void_p, ctypes.c_size_t, size_p, size_p]
    for function in (library.vantelric_lookup, library.vantelric_lookup_many,
                     library.vantelric_lookup_lines):
        function.restype = ctypes.c_int
    return library


_library = _load()


class Error(RuntimeError):
    """A call of the C library failed as a whole: no GBK converter on this
    system, or a fault of this binding. Public as vantelric.Error."""

    __module__ = "vantelric"


def _check(result: int, call: str) -> None:
    if result == NO_CONVERSION:
        raise Error(f"{call}: this system's iconv cannot convert GBK to UTF-8")
    if result not in (FOUND, NOT_FOUND, NOT_AN_ADDRESS, NO_DATA):
        raise Error(f"{call} failed with result {result}")


def lookup_one(data: bytes, encoding: int = UTF8) -> Answer:
    """The answer to one text."""
    answer = Answer()
    _check(_library.vantelric_lookup(data, len(data), encoding, ctypes.byref(answer)),
           "vantelric_lookup")
    return answer


class _Scratch(threading.local):
    """Each thread's buffer of answers, reused from call to call: a fresh
    buffer per call would cost more in page faults than the lookups."""

    buffer = bytearray()
    pointer = None


_scratch = _Scratch()


def _answers_buffer(count: int) -> Tuple[memoryview, object]:
    """Room for `count` answers in this thread's buffer, and its address.
    Valid until the thread's next call."""
    size = count * ANSWER_SIZE
    if len(_scratch.buffer) < size:
        _scratch.buffer = bytearray(max(size, 1 << 16))
        _scratch.pointer = (ctypes.c_char * len(_scratch.buffer)).from_buffer(_scratch.buffer)
    return memoryview(_scratch.buffer)[:size], _scratch.pointer


def lookup_lines(text: bytes, count: int, encoding: int = UTF8) -> Optional[memoryview]:
    """The answers to the `count` lines of `text` (a line ends at LF, CR LF
    or a lone CR; the last line may lack its end), valid until this thread's
    next call; or None when `text` holds more lines than `count`, or fewer."""
    answers, pointer = _answers_buffer(count)
    lines = ctypes.c_size_t(0)
    consumed = ctypes.c_size_t(0)
    _check(_library.vantelric_lookup_lines(text, len(text), encoding, pointer, count,
                                           ctypes.byref(lines), ctypes.byref(consumed)),
           "vantelric_lookup_lines")
    if lines.value != count or consumed.value != len(text):
        return None
    return answers


def lookup_array(texts: Sequence[bytes], encoding: int = UTF8) -> memoryview:
    """The answers to each of `texts`, valid until this thread's next call."""
    count = len(texts)
    answers, pointer = _answers_buffer(count)
    addresses = (ctypes.c_char_p * count)(*texts)
    lengths = (ctypes.c_size_t * count)(*map(len, texts))
    _check(_library.vantelric_lookup_many(addresses, lengths, count, encoding, pointer),
           "vantelric_lookup_many")
    return answers


def answer_ids(answers: memoryview) -> List[int]:
    """The ids of a buffer of answers, in order."""
    return answers.cast("I")[_ID_INDEX::_ID_STEP].tolist()


def answer_at(answers: memoryview, index: int) -> Answer:
    """A copy of one answer of a buffer of answers."""
    return Answer.from_buffer_copy(answers, index * ANSWER_SIZE)


T = TypeVar("T")


def remember(ids: List[int], answers: memoryview, cache: Dict[int, T],
             make: Callable[[Answer], T]) -> None:
    """Puts what `make` gives for each answer whose id `cache` lacks into
    `cache`, made once per distinct answer."""
    for new_id in set(ids).difference(cache):
        cache.setdefault(new_id, make(answer_at(answers, ids.index(new_id))))


def _all_of(cache: Dict[int, T], ids: List[int]) -> Sequence[T]:
    if len(ids) > 1:
        return operator.itemgetter(*ids)(cache)
    return [cache[ids[0]]] if ids else []


def answers_by_id(ids: List[int], answers: memoryview, cache: Dict[int, T],
                  make: Callable[[Answer], T]) -> Sequence[T]:
    """What `make` gives for each answer, in order, kept in `cache` by the
    answer's id, so that equal answers get one and the same object, in this
    call and in later ones."""
    try:
        return _all_of(cache, ids)
    except KeyError:
        remember(ids, answers, cache, make)
    return _all_of(cache, ids)


def name_pair(answer: Answer) -> Tuple[bytes, bytes]:
    return answer.region or b"", answer.city or b""

