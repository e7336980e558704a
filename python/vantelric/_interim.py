"""Stand-ins for vantelric_lookup, vantelric_lookup_lines and
vantelric_lookup_many, made of vantelric_region and vantelric_city, for a
libvantelric_c that has only those two. To be removed."""
import ctypes

from . import _capi

_kept = {}  # names, kept alive while answers point at them
_ids = {}  # (names, results) -> id


def emulate(library, check):
    for function in (library.vantelric_region, library.vantelric_city):
        function.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_size_t,
                             ctypes.POINTER(ctypes.c_size_t)]
        function.restype = ctypes.c_int
    buffer = ctypes.create_string_buffer(64)

    def ask(function, data, encoding):
        result = function(data, encoding, buffer, len(buffer), None)
        check(result, function.__name__)
        return _kept.setdefault(buffer.value, buffer.value), result

    def lookup_one(data, encoding=_capi.UTF8):
        region, region_result = ask(library.vantelric_region, data, encoding)
        city, city_result = ask(library.vantelric_city, data, encoding)
        key = (region, city, region_result, city_result)
        return _capi.Answer(region, city, region_result, city_result, _ids.setdefault(key, len(_ids)))

    def fill(texts, encoding):
        answers = bytearray(len(texts) * _capi.ANSWER_SIZE)
        for index, text in enumerate(texts):
            answer = lookup_one(text, encoding)
            ctypes.memmove((ctypes.c_char * _capi.ANSWER_SIZE).from_buffer(answers, index * _capi.ANSWER_SIZE),
                           ctypes.addressof(answer), _capi.ANSWER_SIZE)
        return memoryview(answers)

    def lookup_lines(text, count, encoding=_capi.UTF8):
        lines = text.splitlines()
        return fill(lines, encoding) if len(lines) == count else None

    def lookup_array(texts, encoding=_capi.UTF8):
        return fill(texts, encoding)

    return lookup_one, lookup_lines, lookup_array
