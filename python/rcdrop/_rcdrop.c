/* rcdrop._rcdrop: the Python package's extension, on CPython's own C API
 * over the rcdrop library (rcdrop.h). It takes any bytes-like object
 * without copying it, releases the GIL while a workbook is cleaned, and
 * returns plain values; rcdrop/__init__.py checks the arguments and makes
 * them a Result. Files it cannot read raise OSError with the errno that
 * says why. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <errno.h>
#include <stdint.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "rcdrop.h"

/* What to delete, as __init__.py hands it over. */
typedef struct {
  Py_buffer list_text; /* .obj NULL when none */
  Py_buffer types;     /* one byte per type number; .obj NULL when none */
  PyObject* list_file; /* bytes (os.fsencode'd), or NULL */
  int delete_all;
  int keep_partial;
  PyObject* leave_out; /* a tuple of names, each UTF-8 bytes; borrowed */
  int drop_properties;
} what_to_delete;

static void release_what(what_to_delete* w) {
  if (w->list_text.obj != NULL) PyBuffer_Release(&w->list_text);
  if (w->types.obj != NULL) PyBuffer_Release(&w->types);
  Py_CLEAR(w->list_file);
}

/* OSError for a file the library could not read, its errno from the file
 * system: missing (ENOENT), a folder (EISDIR), or anything else that is not
 * a readable regular file (EACCES). */
static PyObject* raise_unreadable(PyObject* path) {
  struct stat facts;
  if (stat(PyBytes_AS_STRING(path), &facts) == 0) {
    errno = S_ISDIR(facts.st_mode) ? EISDIR : EACCES;
  }
  PyObject* name = PyUnicode_DecodeFSDefault(PyBytes_AS_STRING(path));
  if (name == NULL) return NULL;
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name);
  Py_DECREF(name);
  return NULL;
}

static PyObject* raise_error(rcdrop_error error) {
  if (error == RCDROP_E_NO_MEMORY) return PyErr_NoMemory();
  PyErr_SetString(PyExc_ValueError, rcdrop_error_text(error));
  return NULL;
}

/* A large output's room in huge pages where the system gives them on
 * request: a few faults instead of one for every 4 KiB written, which
 * otherwise cost as much as the cleaning. Only advice: nothing fails. */
static void advise_large(char* room, Py_ssize_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const uintptr_t huge = (uintptr_t)2 << 20;
  if (size < 4 * (Py_ssize_t)huge) return;
  const uintptr_t start = ((uintptr_t)room + huge - 1) & ~(huge - 1);
  const uintptr_t end = ((uintptr_t)room + (uintptr_t)size) & ~(huge - 1);
  if (end > start) (void)madvise((void*)start, end - start, MADV_HUGEPAGE);
#else
  (void)room;
  (void)size;
#endif
}

/* The options the library takes; NULL with an exception set on failure. */
static rcdrop_options* make_options(const what_to_delete* w) {
  rcdrop_options* options = NULL;
  rcdrop_error error = rcdrop_options_new(&options);
  if (error == RCDROP_OK && w->list_text.obj != NULL) {
    error = rcdrop_options_set_list_text(options, (const char*)w->list_text.buf,
                                         (size_t)w->list_text.len);
  }
  if (error == RCDROP_OK && w->types.obj != NULL) {
    const unsigned char* types = (const unsigned char*)w->types.buf;
    for (Py_ssize_t i = 0; i < w->types.len && error == RCDROP_OK; ++i) {
      error = rcdrop_options_add_type(options, types[i]);
    }
  }
  if (error == RCDROP_OK && w->list_file != NULL) {
    Py_BEGIN_ALLOW_THREADS;
    error = rcdrop_options_set_list_file(options, PyBytes_AS_STRING(w->list_file));
    Py_END_ALLOW_THREADS;
  }
  for (Py_ssize_t i = 0; error == RCDROP_OK && i < PyTuple_GET_SIZE(w->leave_out); ++i) {
    error =
        rcdrop_options_add_leave_out(options, PyBytes_AS_STRING(PyTuple_GET_ITEM(w->leave_out, i)));
  }
  if (error == RCDROP_OK) error = rcdrop_options_set_delete_all(options, w->delete_all);
  if (error == RCDROP_OK) error = rcdrop_options_set_keep_partial(options, w->keep_partial);
  if (error == RCDROP_OK) error = rcdrop_options_set_drop_properties(options, w->drop_properties);
  if (error == RCDROP_OK) return options;
  rcdrop_options_free(options);
  if (error == RCDROP_E_LIST_FILE) {
    raise_unreadable(w->list_file);
  } else {
    raise_error(error);
  }
  return NULL;
}

/* A table of the result as a tuple of the type numbers, ascending. */
static PyObject* types_tuple(const rcdrop_result* result, rcdrop_table table) {
  unsigned char flags[256];
  if (rcdrop_result_types(result, table, flags) != RCDROP_OK) return raise_error(RCDROP_E_ARGUMENT);
  Py_ssize_t count = 0;
  for (int t = 0; t < 256; ++t) count += flags[t] != 0;
  PyObject* tuple = PyTuple_New(count);
  if (tuple == NULL) return NULL;
  Py_ssize_t at = 0;
  for (int t = 0; t < 256; ++t) {
    if (flags[t] == 0) continue;
    PyObject* number = PyLong_FromLong(t);
    if (number == NULL) {
      Py_DECREF(tuple);
      return NULL;
    }
    PyTuple_SET_ITEM(tuple, at++, number);
  }
  return tuple;
}

typedef size_t (*count_of)(const rcdrop_result*);
typedef const char* (*line_of)(const rcdrop_result*, size_t);

/* Texts of the result as a tuple of str, undecodable bytes escaped as
 * surrogates (a POSIX name need not be UTF-8). */
static PyObject* texts_tuple(const rcdrop_result* result, count_of count, line_of line) {
  const size_t n = count(result);
  PyObject* tuple = PyTuple_New((Py_ssize_t)n);
  if (tuple == NULL) return NULL;
  for (size_t i = 0; i < n; ++i) {
    const char* text = line(result, i);
    PyObject* item = PyUnicode_DecodeUTF8(text, (Py_ssize_t)strlen(text), "surrogateescape");
    if (item == NULL) {
      Py_DECREF(tuple);
      return NULL;
    }
    PyTuple_SET_ITEM(tuple, (Py_ssize_t)i, item);
  }
  return tuple;
}

static PyObject* text_of(const char* text) {
  return PyUnicode_DecodeUTF8(text, (Py_ssize_t)strlen(text), "surrogateescape");
}

/* The output as bytes: the lent bytes object itself, cut to the document's
 * size, where the library wrote it there (no copy), else a copy. *lent is
 * taken either way. */
static PyObject* output_of(const rcdrop_result* result, PyObject** lent) {
  size_t size = 0;
  const unsigned char* output = rcdrop_result_output(result, &size);
  PyObject* out = NULL;
  if (output == NULL) {
    out = Py_NewRef(Py_None);
  } else if (*lent != NULL && output == (const unsigned char*)PyBytes_AS_STRING(*lent)) {
    /* Shrinking a large block gives its tail back in place. */
    if (_PyBytes_Resize(lent, (Py_ssize_t)size) == 0) out = Py_NewRef(*lent);
  } else {
    out = PyBytes_FromStringAndSize((const char*)output, (Py_ssize_t)size);
  }
  Py_CLEAR(*lent);
  return out;
}

/* (output, status, messages, seen, target, deleted, not_transferred,
 * left_out, bytes_in, bytes_out, report, json); target None with delete_all. */
static PyObject* values_of(const rcdrop_result* result, int delete_all, PyObject** lent) {
  PyObject* out = output_of(result, lent);
  PyObject* target = delete_all ? Py_NewRef(Py_None) : types_tuple(result, RCDROP_TARGET);
  return Py_BuildValue(
      "(NsNNNNNNKKNN)", out, rcdrop_status_name(rcdrop_result_status(result)),
      texts_tuple(result, rcdrop_result_message_count, rcdrop_result_message),
      types_tuple(result, RCDROP_SEEN), target, types_tuple(result, RCDROP_DELETED),
      texts_tuple(result, rcdrop_result_not_transferred_count, rcdrop_result_not_transferred),
      texts_tuple(result, rcdrop_result_left_out_count, rcdrop_result_left_out),
      (unsigned long long)rcdrop_result_bytes_in(result),
      (unsigned long long)rcdrop_result_bytes_out(result), text_of(rcdrop_result_report(result)),
      text_of(rcdrop_result_json(result)));
}

/* The parts of what_to_delete that every call takes, as keywords. */
static int parse_what(PyObject* list_text, PyObject* types, PyObject* list_file,
                      what_to_delete* w) {
  if (!PyTuple_Check(w->leave_out)) {
    PyErr_SetString(PyExc_TypeError, "leave_out must be a tuple of bytes");
    return 0;
  }
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(w->leave_out); ++i) {
    PyObject* name = PyTuple_GET_ITEM(w->leave_out, i);
    if (!PyBytes_Check(name)) {
      PyErr_SetString(PyExc_TypeError, "leave_out must be a tuple of bytes");
      return 0;
    }
    /* The library takes a name up to its first NUL. */
    if (strlen(PyBytes_AS_STRING(name)) != (size_t)PyBytes_GET_SIZE(name)) {
      PyErr_SetString(PyExc_ValueError, "a name to leave out must hold no NUL");
      return 0;
    }
  }
  if (list_text != Py_None && PyObject_GetBuffer(list_text, &w->list_text, PyBUF_SIMPLE) < 0) {
    return 0;
  }
  if (types != Py_None && PyObject_GetBuffer(types, &w->types, PyBUF_SIMPLE) < 0) return 0;
  if (list_file != Py_None && !PyUnicode_FSConverter(list_file, &w->list_file)) return 0;
  return 1;
}

PyDoc_STRVAR(clean_doc,
             "_clean(data, name, list_text, types, list_file, delete_all, keep_partial,\n"
             "       leave_out, drop_properties)\n"
             "--\n\n"
             "Cleans the workbook in data (any contiguous bytes-like object, read in\n"
             "place); see rcdrop.clean.");

static PyObject* py_clean(PyObject* module, PyObject* args) {
  (void)module;
  Py_buffer data;
  const char* name = NULL;
  PyObject *list_text, *types, *list_file;
  what_to_delete w;
  memset(&w, 0, sizeof w);
  if (!PyArg_ParseTuple(args, "y*zOOOppOp", &data, &name, &list_text, &types, &list_file,
                        &w.delete_all, &w.keep_partial, &w.leave_out, &w.drop_properties)) {
    /* A buffer that is there but not one run of bytes is a wrong value. */
    if (PyErr_ExceptionMatches(PyExc_BufferError)) {
      PyErr_Clear();
      PyErr_SetString(PyExc_ValueError, "data must be one contiguous run of bytes");
    }
    return NULL;
  }
  PyObject* values = NULL;
  if (parse_what(list_text, types, list_file, &w)) {
    rcdrop_options* options = make_options(&w);
    if (options != NULL) {
      rcdrop_result* result = NULL;
      rcdrop_error error = RCDROP_E_NO_MEMORY;
      /* The document is written straight into a bytes object of the input's
       * size and a margin: pages never written are never taken. Nothing else
       * sees it until it is handed out. */
      const Py_ssize_t margin = 65536;
      const Py_ssize_t capacity =
          data.len <= PY_SSIZE_T_MAX - margin ? data.len + margin : data.len;
      PyObject* lent = PyBytes_FromStringAndSize(NULL, capacity);
      if (lent != NULL) {
        char* room = PyBytes_AS_STRING(lent);
        advise_large(room, capacity);
        /* data stays exported (a bytearray cannot be resized) while the GIL is released. */
        Py_BEGIN_ALLOW_THREADS;
        error = rcdrop_clean_buffer_into(options, data.buf, (size_t)data.len, name, room,
                                         (size_t)capacity, &result);
        Py_END_ALLOW_THREADS;
        values = error == RCDROP_OK ? values_of(result, w.delete_all, &lent) : raise_error(error);
        Py_XDECREF(lent);
      }
      rcdrop_result_free(result);
      rcdrop_options_free(options);
    }
  }
  release_what(&w);
  PyBuffer_Release(&data);
  return values;
}

PyDoc_STRVAR(clean_file_doc,
             "_clean_file(src, dst, list_text, types, list_file, delete_all, keep_partial,\n"
             "            leave_out, drop_properties)\n"
             "--\n\n"
             "Cleans the workbook at src into dst; see rcdrop.clean_file.");

static PyObject* py_clean_file(PyObject* module, PyObject* args) {
  (void)module;
  PyObject *src = NULL, *dst = NULL;
  PyObject *list_text, *types, *list_file;
  what_to_delete w;
  memset(&w, 0, sizeof w);
  if (!PyArg_ParseTuple(args, "O&O&OOOppOp", PyUnicode_FSConverter, &src, PyUnicode_FSConverter,
                        &dst, &list_text, &types, &list_file, &w.delete_all, &w.keep_partial,
                        &w.leave_out, &w.drop_properties)) {
    return NULL; /* the converters release what they made */
  }
  PyObject* values = NULL;
  if (parse_what(list_text, types, list_file, &w)) {
    rcdrop_options* options = make_options(&w);
    if (options != NULL) {
      rcdrop_result* result = NULL;
      rcdrop_error error;
      Py_BEGIN_ALLOW_THREADS;
      error = rcdrop_clean_file(options, PyBytes_AS_STRING(src), PyBytes_AS_STRING(dst), &result);
      Py_END_ALLOW_THREADS;
      if (error != RCDROP_OK) {
        raise_error(error);
      } else if (rcdrop_result_status(result) == RCDROP_NOT_FOUND) {
        raise_unreadable(src);
      } else {
        PyObject* none = NULL;
        values = values_of(result, w.delete_all, &none);
      }
      rcdrop_result_free(result);
      rcdrop_options_free(options);
    }
  }
  release_what(&w);
  Py_DECREF(src);
  Py_DECREF(dst);
  return values;
}

static PyMethodDef methods[] = {{"_clean", py_clean, METH_VARARGS, clean_doc},
                                {"_clean_file", py_clean_file, METH_VARARGS, clean_file_doc},
                                {NULL, NULL, 0, NULL}};

static int exec_module(PyObject* module) {
  return PyModule_AddStringConstant(module, "version", rcdrop_version());
}

static PyModuleDef_Slot slots[] = {{Py_mod_exec, exec_module}, {0, NULL}};

static struct PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    "rcdrop._rcdrop",
    "The rcdrop library's calls, for the rcdrop package (use rcdrop, not this).",
    0,
    methods,
    slots,
    NULL,
    NULL,
    NULL};

PyMODINIT_FUNC PyInit__rcdrop(void) { return PyModuleDef_Init(&definition); }
