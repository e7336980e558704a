/* The CPython extension module vantelric._vantelric: the package's calls of
 * the C interface, libvantelric_c, bundled beside it.
 *
 * It keeps one Location per answer id (the C interface numbers its answers
 * below 65,536, equal ids for equal answers), made the first time the id is
 * met, so that a lookup costs one call of the C interface and a reference to
 * an object that is already there. Every call holds the interpreter lock, so
 * the table needs no lock of its own.
 *
 * A text is a str or a bytes object, nothing else. A text longer than
 * VANTELRIC_LONGEST_ADDRESS_TEXT bytes is never an address: its length is
 * checked before anything is converted, so no call takes memory in
 * proportion to the length of a text.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <arpa/inet.h>
#include <string.h>
#include <vantelric_c.h>

/* The ids the C interface gives: below this. */
#define ID_LIMIT 65536
/* The texts of a batch go to the C interface this many at a time: few
   enough that their answers stay in the processor's cache until they are
   read. */
#define CHUNK 256

typedef struct {
  /* The Location class, the exception for a text that is not an address, the
     base class of ipaddress's addresses and the package's Error, given by the
     package (set_types). */
  PyObject* location_type;
  PyObject* not_an_address_error;
  PyObject* address_type;
  PyObject* error;
  /* By id: the Location of the answer (None for a text that is not an
     address), or NULL while the id has not been met. */
  PyObject* locations[ID_LIMIT];
} State;

static State* StateOf(PyObject* module) { return (State*)PyModule_GetState(module); }

/* A text's bytes: `*data` and `*size`, valid while `text` and `*owned`
   live. A str longer than the longest address text is given as that many
   zero bytes, no address either, so that it is never converted; so is a str
   that UTF-8 cannot hold (lone surrogates). An ipaddress address is its text,
   a new object in `*owned` for the caller to release. Returns 0 with
   TypeError set for anything else. */
static const char kLong[VANTELRIC_LONGEST_ADDRESS_TEXT + 1] = {0};

static int TextBytes(State* state, PyObject* text, const char** data, Py_ssize_t* size,
                     PyObject** owned) {
  *owned = NULL;
  if (!PyUnicode_Check(text) && !PyBytes_Check(text) && state->address_type != NULL) {
    const int is_address = PyObject_IsInstance(text, state->address_type);
    if (is_address < 0) return 0;
    if (is_address) {
      *owned = PyObject_Str(text);
      if (*owned == NULL) return 0;
      text = *owned;
    }
  }
  if (PyUnicode_Check(text)) {
    if (PyUnicode_GET_LENGTH(text) > VANTELRIC_LONGEST_ADDRESS_TEXT) {
      *data = kLong;
      *size = sizeof kLong;
      return 1;
    }
    *data = PyUnicode_AsUTF8AndSize(text, size);
    if (*data == NULL) {
      PyErr_Clear();
      *data = kLong;
      *size = sizeof kLong;
    }
    return 1;
  }
  if (PyBytes_Check(text)) {
    *data = PyBytes_AS_STRING(text);
    *size = PyBytes_GET_SIZE(text);
    return 1;
  }
  PyErr_Format(PyExc_TypeError, "expected str, bytes or an ipaddress address, not %.200s",
               Py_TYPE(text)->tp_name);
  return 0;
}

/* The Location of an answer, from the table, made when its id is first met;
   a borrowed reference, or NULL with an exception set. */
static PyObject* LocationOf(State* state, const vantelric_answer* answer) {
  PyObject* location = state->locations[answer->id];
  if (location != NULL) return location;
  if (answer->region_result == VANTELRIC_NOT_AN_ADDRESS) {
    location = Py_None;
    Py_INCREF(location);
  } else {
    location = PyObject_CallFunction(state->location_type, "sss", answer->region, answer->city,
                                     answer->carrier);
    if (location == NULL) return NULL;
  }
  state->locations[answer->id] = location;
  return location;
}

/* Raises the error for a text that is not an address, naming the text (the
   first 100 characters of its repr). */
static PyObject* NotAnAddress(State* state, PyObject* text) {
  PyObject* shown = PyObject_Repr(text);
  if (shown == NULL) return NULL;
  if (PyUnicode_GET_LENGTH(shown) > 100) {
    PyObject* cut = PyUnicode_Substring(shown, 0, 99);
    Py_DECREF(shown);
    if (cut == NULL) return NULL;
    PyObject* ellipsis = PyUnicode_FromString("\xE2\x80\xA6");
    shown = ellipsis != NULL ? PyUnicode_Concat(cut, ellipsis) : NULL;
    Py_XDECREF(ellipsis);
    Py_DECREF(cut);
    if (shown == NULL) return NULL;
  }
  PyErr_Format(state->not_an_address_error, "not an address: %U", shown);
  Py_DECREF(shown);
  return NULL;
}

/* Whether a call of the C interface failed as a whole, which is a fault of
   this binding; if so, raises the package's Error. */
static int Failed(State* state, int result, const char* call) {
  if (result == VANTELRIC_FOUND || result == VANTELRIC_NOT_FOUND ||
      result == VANTELRIC_NOT_AN_ADDRESS || result == VANTELRIC_NO_DATA) {
    return 0;
  }
  PyErr_Format(state->error != NULL ? state->error : PyExc_RuntimeError,
               "%s failed with result %d", call, result);
  return 1;
}

static PyObject* SetTypes(PyObject* module, PyObject* args) {
  PyObject* location_type;
  PyObject* not_an_address;
  PyObject* address_type;
  PyObject* error;
  if (!PyArg_ParseTuple(args, "OOOO", &location_type, &not_an_address, &address_type, &error)) {
    return NULL;
  }
  State* state = StateOf(module);
  Py_XSETREF(state->location_type, Py_NewRef(location_type));
  Py_XSETREF(state->not_an_address_error, Py_NewRef(not_an_address));
  Py_XSETREF(state->address_type, Py_NewRef(address_type));
  Py_XSETREF(state->error, Py_NewRef(error));
  return Py_NewRef(Py_None);
}

static PyObject* Lookup(PyObject* module, PyObject* text) {
  State* state = StateOf(module);
  const char* data;
  Py_ssize_t size;
  PyObject* owned;
  if (!TextBytes(state, text, &data, &size, &owned)) return NULL;
  vantelric_answer answer;
  const int result = vantelric_lookup(data, (size_t)size, VANTELRIC_UTF8, &answer);
  Py_XDECREF(owned);
  if (Failed(state, result, "vantelric_lookup")) return NULL;
  PyObject* location = LocationOf(state, &answer);
  if (location == NULL) return NULL;
  if (location == Py_None) return NotAnAddress(state, text);
  return Py_NewRef(location);
}

/* Answers the texts of a sequence (list or tuple), CHUNK at a time, giving
   each answer to `take` with its index; returns 0 with an exception set. */
typedef int (*TakeAnswer)(State* state, Py_ssize_t index, const vantelric_answer* answer,
                          void* into);

static int AnswerAll(State* state, PyObject* sequence, TakeAnswer take, void* into) {
  const Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence);
  PyObject** items = PySequence_Fast_ITEMS(sequence);
  const char** texts = PyMem_Malloc(sizeof(const char*) * CHUNK);
  size_t* lengths = PyMem_Malloc(sizeof(size_t) * CHUNK);
  PyObject** owned = PyMem_Calloc(CHUNK, sizeof(PyObject*));
  vantelric_answer* answers = PyMem_Malloc(sizeof(vantelric_answer) * CHUNK);
  int ok = texts != NULL && lengths != NULL && owned != NULL && answers != NULL;
  if (!ok) PyErr_NoMemory();
  for (Py_ssize_t start = 0; ok && start < count; start += CHUNK) {
    const Py_ssize_t chunk = count - start < CHUNK ? count - start : CHUNK;
    Py_ssize_t read = 0;
    for (; ok && read < chunk; ++read) {
      Py_ssize_t size;
      ok = TextBytes(state, items[start + read], &texts[read], &size, &owned[read]);
      lengths[read] = (size_t)size;
    }
    if (ok) {
      const int result =
          vantelric_lookup_many(texts, lengths, (size_t)chunk, VANTELRIC_UTF8, answers);
      ok = !Failed(state, result, "vantelric_lookup_many");
    }
    for (Py_ssize_t i = 0; i < read; ++i) Py_CLEAR(owned[i]);
    for (Py_ssize_t i = 0; ok && i < chunk; ++i) ok = take(state, start + i, &answers[i], into);
  }
  PyMem_Free(texts);
  PyMem_Free(lengths);
  PyMem_Free(owned);
  PyMem_Free(answers);
  return ok;
}

static int TakeLocation(State* state, Py_ssize_t index, const vantelric_answer* answer,
                        void* into) {
  PyObject* location = LocationOf(state, answer);
  if (location == NULL) return 0;
  PyList_SET_ITEM((PyObject*)into, index, Py_NewRef(location));
  return 1;
}

static int TakeId(State* state, Py_ssize_t index, const vantelric_answer* answer, void* into) {
  if (LocationOf(state, answer) == NULL) return 0;
  ((unsigned int*)into)[index] = answer->id;
  return 1;
}

/* The texts of an iterable as a list or tuple, with a TypeError for a single
   text, which would otherwise be taken for a sequence of characters. */
static PyObject* Sequence(PyObject* texts, const char* caller) {
  if (PyUnicode_Check(texts) || PyBytes_Check(texts)) {
    PyErr_Format(PyExc_TypeError, "%s: expected an iterable of texts, not one text", caller);
    return NULL;
  }
  return PySequence_Fast(texts, "expected an iterable of texts");
}

static PyObject* LookupMany(PyObject* module, PyObject* texts) {
  PyObject* sequence = Sequence(texts, "lookup_many");
  if (sequence == NULL) return NULL;
  /* A new list's slots are empty, and may stay so when it is dropped. */
  PyObject* result = PyList_New(PySequence_Fast_GET_SIZE(sequence));
  if (result != NULL && !AnswerAll(StateOf(module), sequence, TakeLocation, result)) {
    Py_CLEAR(result);
  }
  Py_DECREF(sequence);
  return result;
}

static PyObject* LookupIds(PyObject* module, PyObject* texts) {
  PyObject* sequence = Sequence(texts, "lookup_column");
  if (sequence == NULL) return NULL;
  const Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence);
  PyObject* ids = PyBytes_FromStringAndSize(NULL, count * (Py_ssize_t)sizeof(unsigned int));
  if (ids != NULL && !AnswerAll(StateOf(module), sequence, TakeId, PyBytes_AS_STRING(ids))) {
    Py_CLEAR(ids);
  }
  Py_DECREF(sequence);
  return ids;
}

static PyObject* LocationOfId(PyObject* module, PyObject* id_object) {
  const long id = PyLong_AsLong(id_object);
  if (id == -1 && PyErr_Occurred()) return NULL;
  State* state = StateOf(module);
  if (id < 0 || id >= ID_LIMIT || state->locations[id] == NULL) {
    PyErr_Format(PyExc_KeyError, "no answer of id %ld has been met", id);
    return NULL;
  }
  return Py_NewRef(state->locations[id]);
}

/* The answer of the lines of `data` (at most `count`), as LookupIds gives
   ids; None when `data` holds another number of lines than `count`. */
static PyObject* LookupLines(PyObject* module, PyObject* args) {
  Py_buffer data;
  Py_ssize_t count;
  if (!PyArg_ParseTuple(args, "y*n", &data, &count)) return NULL;
  State* state = StateOf(module);
  PyObject* ids = NULL;
  vantelric_answer* answers = PyMem_Malloc(sizeof(vantelric_answer) * CHUNK);
  if (answers == NULL) {
    PyErr_NoMemory();
    goto done;
  }
  ids = PyBytes_FromStringAndSize(NULL, count * (Py_ssize_t)sizeof(unsigned int));
  if (ids == NULL) goto done;
  unsigned int* out = (unsigned int*)PyBytes_AS_STRING(ids);
  const char* at = data.buf;
  size_t left = (size_t)data.len;
  Py_ssize_t done_lines = 0;
  while (done_lines < count && left > 0) {
    const size_t capacity = (size_t)(count - done_lines < CHUNK ? count - done_lines : CHUNK);
    size_t lines = 0;
    size_t consumed = 0;
    int result;
    Py_BEGIN_ALLOW_THREADS;
    result = vantelric_lookup_lines(at, left, VANTELRIC_UTF8, answers, capacity, &lines, &consumed);
    Py_END_ALLOW_THREADS;
    if (Failed(state, result, "vantelric_lookup_lines")) goto failed;
    for (size_t i = 0; i < lines; ++i) {
      if (LocationOf(state, &answers[i]) == NULL) goto failed;
      out[done_lines + (Py_ssize_t)i] = answers[i].id;
    }
    done_lines += (Py_ssize_t)lines;
    at += consumed;
    left -= consumed;
  }
  if (done_lines != count || left != 0) Py_SETREF(ids, Py_NewRef(Py_None));
  goto done;
failed:
  Py_CLEAR(ids);
done:
  PyMem_Free(answers);
  PyBuffer_Release(&data);
  return ids;
}

static PyObject* AddressBytes(const vantelric_answer* answer, const unsigned char* bytes) {
  return PyBytes_FromStringAndSize((const char*)bytes, answer->range_version == 4 ? 4 : 16);
}

/* The whole answer of one text, as the C interface gives it:
   (id, region, city, carrier, region_result, city_result, carrier_result,
   range_version, first, last), the names as bytes in the encoding asked for,
   first and last as bytes in network order (b"" without a range). */
static PyObject* Answer(PyObject* module, PyObject* args) {
  PyObject* text;
  int encoding;
  if (!PyArg_ParseTuple(args, "Oi", &text, &encoding)) return NULL;
  State* state = StateOf(module);
  const char* data;
  Py_ssize_t size;
  PyObject* owned;
  if (!TextBytes(state, text, &data, &size, &owned)) return NULL;
  vantelric_answer answer;
  const int result = vantelric_lookup(data, (size_t)size, encoding, &answer);
  Py_XDECREF(owned);
  if (Failed(state, result, "vantelric_lookup")) return NULL;
  PyObject* first = answer.range_version != 0 ? AddressBytes(&answer, answer.first)
                                              : PyBytes_FromStringAndSize(NULL, 0);
  PyObject* last = answer.range_version != 0 ? AddressBytes(&answer, answer.last)
                                             : PyBytes_FromStringAndSize(NULL, 0);
  PyObject* whole = NULL;
  if (first != NULL && last != NULL) {
    whole = Py_BuildValue("(IyyyiiiiOO)", answer.id, answer.region, answer.city, answer.carrier,
                          answer.region_result, answer.city_result, answer.carrier_result,
                          answer.range_version, first, last);
  }
  Py_XDECREF(first);
  Py_XDECREF(last);
  return whole;
}

static PyMethodDef kMethods[] = {
    {"set_types", SetTypes, METH_VARARGS,
     "set_types(location_type, not_an_address_error, address_type, error): what the calls "
     "make, raise and take."},
    {"lookup", Lookup, METH_O,
     "lookup(text) -> Location\n\n"
     "The location of the address `text`: a str, ASCII bytes, or an ipaddress address.\n"
     "Raises ValueError, naming the text, when it is not an address; TypeError for\n"
     "any other type."},
    {"lookup_many", LookupMany, METH_O,
     "lookup_many(texts) -> [Location or None], one C batch call per chunk."},
    {"lookup_ids", LookupIds, METH_O,
     "lookup_ids(texts) -> bytes: the answer id of each text, as unsigned ints."},
    {"lookup_lines", LookupLines, METH_VARARGS,
     "lookup_lines(data, count) -> bytes of ids, or None if data is not count lines."},
    {"location", LocationOfId, METH_O, "location(id) -> the Location of an id met before."},
    {"answer", Answer, METH_VARARGS, "answer(text, encoding) -> the C interface's whole answer."},
    {NULL, NULL, 0, NULL},
};

static int Traverse(PyObject* module, visitproc visit, void* arg) {
  State* state = StateOf(module);
  Py_VISIT(state->location_type);
  Py_VISIT(state->not_an_address_error);
  Py_VISIT(state->address_type);
  Py_VISIT(state->error);
  for (int id = 0; id < ID_LIMIT; ++id) Py_VISIT(state->locations[id]);
  return 0;
}

static int Clear(PyObject* module) {
  State* state = StateOf(module);
  Py_CLEAR(state->location_type);
  Py_CLEAR(state->not_an_address_error);
  Py_CLEAR(state->address_type);
  Py_CLEAR(state->error);
  for (int id = 0; id < ID_LIMIT; ++id) Py_CLEAR(state->locations[id]);
  return 0;
}

static void Free(void* module) { Clear((PyObject*)module); }

static int Execute(PyObject* module) {
  State* state = StateOf(module);
  memset(state, 0, sizeof *state);
  const struct {
    const char* name;
    long value;
  } constants[] = {
      {"UTF8", VANTELRIC_UTF8},
      {"GBK", VANTELRIC_GBK},
      {"LENIENT", VANTELRIC_LENIENT},
      {"RANGE", VANTELRIC_RANGE},
      {"FOUND", VANTELRIC_FOUND},
      {"NOT_FOUND", VANTELRIC_NOT_FOUND},
      {"NOT_AN_ADDRESS", VANTELRIC_NOT_AN_ADDRESS},
      {"NO_DATA", VANTELRIC_NO_DATA},
      {"LONGEST_ADDRESS_TEXT", VANTELRIC_LONGEST_ADDRESS_TEXT},
      {"C_VERSION", VANTELRIC_C_VERSION},
  };
  for (size_t i = 0; i < sizeof constants / sizeof constants[0]; ++i) {
    if (PyModule_AddIntConstant(module, constants[i].name, constants[i].value) < 0) return -1;
  }
  return 0;
}

static PyModuleDef_Slot kSlots[] = {{Py_mod_exec, Execute}, {0, NULL}};

static struct PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    .m_name = "vantelric._vantelric",
    .m_doc = "The calls of libvantelric_c, the C interface bundled with the package.",
    .m_size = sizeof(State),
    .m_methods = kMethods,
    .m_slots = kSlots,
    .m_traverse = Traverse,
    .m_clear = Clear,
    .m_free = Free,
};

PyMODINIT_FUNC PyInit__vantelric(void) { return PyModuleDef_Init(&kModule); }
