/* The call frame of the compiled wrapper: see call.h. */
#include "call.h"

#include <dlfcn.h>

#include "state.h"

/* Carries one wrapped call across the library boundary: Python arguments are checked and encoded
   into writers, the writers become library buffers, and the answer is decoded and its buffer given
   back. vq_bind_library has to succeed first, because the buffer functions go through the pointers
   it stores in vq_library. Failures are reported as a pending Python exception plus -1 or NULL.
   Buffers have one owner at a time, so the functions that take a result or an error buffer free it
   whether or not decoding succeeds. */
VqLibrary vq_library;

void* vq_symbol(const char* name) {
  void* found = dlsym(vq_library.dl, name);
  if (found == NULL) PyErr_Format(PyExc_ImportError, "the library has no entry point %s", name);
  return found;
}

static void free_buffer(ByteBuffer buf);

/* A writer's room in a library buffer: reserve grows it (by realloc, geometrically) and takes it
   back on failure, as buffer_free does. */
static uint8_t* library_room(uint8_t* data, size_t len, size_t* cap, size_t need) {
  ByteBuffer buf = {*cap, len, data};
  if (need == 0) {
    free_buffer(buf);
    return NULL;
  }
  CallStatus status = {0};
  /* The library is asked for the bytes beyond len, not for the total: with len 100 and need 164 it
     gets 64. */
  buf = vq_library.buffer_reserve(buf, need - len, &status);
  if (status.code != VUQRA_CALL_SUCCESS) {
    /* It fails only for want of memory, as the heap's room does, and says so alike. */
    free_buffer(status.error_buf);
    PyErr_NoMemory();
    return NULL;
  }
  *cap = buf.capacity;
  return buf.data;
}

int vq_bind_library(void* dl, const char* from_bytes, const char* buffer_free,
                    const char* buffer_reserve) {
  /* Stored before the lookups because vq_symbol searches vq_library.dl. */
  vq_library.dl = dl;
  /* dlsym hands out object pointers; POSIX guarantees they convert to function pointers. */
  void* alloc = vq_symbol(from_bytes);
  /* Each lookup runs only if the one before it succeeded, so the ImportError names the first
     missing entry point and no later lookup replaces it. */
  void* release = alloc != NULL ? vq_symbol(buffer_free) : NULL;
  void* reserve = release != NULL ? vq_symbol(buffer_reserve) : NULL;
  if (reserve == NULL) return -1;
  *(void**)&vq_library.from_bytes = alloc;
  *(void**)&vq_library.buffer_free = release;
  *(void**)&vq_library.buffer_reserve = reserve;
  /* Switched last, when buffer_reserve and buffer_free, which library_room calls, are both bound. */
  vq_writer_room = library_room;
  return 0;
}

/* The error of an argument, prefixed with where it occurred, as the Python wrapper's
   _argument_error does (and raised from None, as there). */
static int prefix_error(const char* where) {
  /* Subclasses match too, so a UnicodeEncodeError gets the prefix as a ValueError; others, such as
     MemoryError, pass through unchanged. */
  if (!PyErr_ExceptionMatches(PyExc_TypeError) && !PyErr_ExceptionMatches(PyExc_ValueError) &&
      !PyErr_ExceptionMatches(PyExc_OverflowError)) {
    return -1;
  }
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  /* The fetched value may not yet be an exception instance, and the Python helper needs a real
     one. */
  PyErr_NormalizeException(&type, &value, &tb);
  Py_XDECREF(type);
  Py_XDECREF(tb);
  PyObject* replacement = PyObject_CallFunction(vq_state.argument_error, "sO", where, value);
  if (replacement == NULL) {
    Py_DECREF(value);
    return -1;
  }
  /* Setting the cause, even to NULL, also suppresses the context in tracebacks, which is what
     "from None" does. */
  PyException_SetCause(replacement, NULL);
  /* Takes over the reference to value, which is why only the failure branch above drops it. */
  PyException_SetContext(replacement, value);
  PyErr_SetObject((PyObject*)Py_TYPE(replacement), replacement);
  Py_DECREF(replacement);
  return -1;
}

int vq_arg_encode(VqWriter* w, VqWrite write, PyObject* v, const char* where) {
  return write(w, v) < 0 ? prefix_error(where) : 0;
}

int vq_arg_rows(VqWriter* w, VqWrite write_row, VqWrite write_value, VqKeyNotes* notes,
                PyObject* v, const char* where) {
  return vq_w_rows(w, v, write_row, write_value, notes) < 0 ? prefix_error(where) : 0;
}

int vq_arg_text(VqWriter* w, PyObject* v, const char* where) {
  if (!PyUnicode_Check(v)) {
    PyObject* name = vq_type_name(v);
    if (name != NULL) {
      PyErr_Format(PyExc_TypeError, "%s: expected a str, got %U", where, name);
      Py_DECREF(name);
    }
    return -1;
  }
  Py_ssize_t n;
  const char* utf8 = PyUnicode_AsUTF8AndSize(v, &n);
  /* The bare UTF-8 goes in without a length prefix. The bytes belong to the str object, so there
     is nothing to free. */
  return utf8 == NULL ? -1 : vq_put(w, utf8, (size_t)n);
}

int vq_arg_path(VqWriter* w, PyObject* v, const char* where) {
  /* The helper receives `where` itself, so its errors are not prefixed here. It has to return
     bytes, since the macros below do not check the type. */
  PyObject* data = PyObject_CallFunction(vq_state.encode_path, "Os", v, where);
  if (data == NULL) return -1;
  int rc = vq_put(w, PyBytes_AS_STRING(data), (size_t)PyBytes_GET_SIZE(data));
  Py_DECREF(data);
  return rc;
}

int vq_arg_int(PyObject* v, enum VqIntKind kind, const char* where, uint64_t* out) {
  return vq_check_int(v, kind, out) < 0 ? prefix_error(where) : 0;
}

int vq_arg_float(PyObject* v, const char* where, double* out) {
  if (PyFloat_CheckExact(v)) {
    *out = PyFloat_AS_DOUBLE(v);
    return 0;
  }
  /* Converts as float() does: an int 3 becomes 3.0, and an int too large for a double raises
     OverflowError, which prefix_error also covers. */
  PyObject* f = PyNumber_Float(v);
  if (f == NULL) return prefix_error(where);
  *out = PyFloat_AS_DOUBLE(f);
  Py_DECREF(f);
  return 0;
}

int vq_arg_bool(PyObject* v, const char* where, int8_t* out) {
  /* Only True and False pass; the ints 1 and 0 are refused. */
  if (!PyBool_Check(v)) {
    PyObject* name = vq_type_name(v);
    if (name != NULL) {
      PyErr_Format(PyExc_TypeError, "%s: expected a bool, got %U", where, name);
      Py_DECREF(name);
    }
    return -1;
  }
  *out = v == Py_True ? 1 : 0;
  return 0;
}

/* Sets no exception and reports no failure, so callers may use it while an exception is pending. */
static void free_buffer(ByteBuffer buf) {
  CallStatus status = {0};
  vq_library.buffer_free(buf, &status);
  if (status.code != VUQRA_CALL_SUCCESS) {
    /* Freeing a buffer the library handed out fails only when its fields were broken, which
       this file never does; the text of such a failure is itself a buffer to give back. */
    CallStatus ignored = {0};
    vq_library.buffer_free(status.error_buf, &ignored);
  }
}

void vq_free_buffers(ByteBuffer* bufs, size_t n) {
  for (size_t i = 0; i < n; ++i) free_buffer(bufs[i]);
}

int vq_to_buffers(VqWriter* ws, size_t n, ByteBuffer* out) {
  for (size_t i = 0; i < n; ++i) {
    /* Checked before the length is narrowed to the int32_t of a ByteView. */
    if (ws[i].len > VQ_I32_MAX) {
      /* Only the first i entries of out are filled: a failure at i = 2 frees out[0] and out[1]. */
      vq_free_buffers(out, i);
      PyErr_SetString(PyExc_ValueError, "an argument is larger than the boundary's 2 GiB limit");
      return -1;
    }
    if (ws[i].room == library_room) {
      out[i] = (ByteBuffer){ws[i].cap, ws[i].len, ws[i].data};
      /* The buffer now belongs to out; resetting the writer keeps vq_release_writers from freeing
         it a second time. */
      vq_writer_init(&ws[i]);
      continue;
    }
    CallStatus status = {0};
    ByteView view = {(int32_t)ws[i].len, ws[i].data};
    out[i] = vq_library.from_bytes(view, &status);
    if (status.code != VUQRA_CALL_SUCCESS) {
      vq_free_buffers(out, i);
      vq_raise_status(&status, NULL);
      return -1;
    }
  }
  return 0;
}

void vq_release_writers(VqWriter* ws, size_t n) {
  for (size_t i = 0; i < n; ++i) vq_writer_release(&ws[i]);
}

/* Reading the handle and cloning it happen under the GIL without a pause, so a release on
   another thread (which swaps the handle out under the GIL first) comes wholly before or after. */
int vq_clone(PyObject* target, VqClone clone, uint64_t* out) {
  PyObject* handle = PyObject_GetAttr(target, vq_state.s_handle);
  if (handle == NULL) return -1;
  /* None in the handle attribute marks a released object. */
  if (handle == Py_None) {
    Py_DECREF(handle);
    PyObject* name = vq_type_name(target);
    if (name != NULL) {
      PyErr_Format(vq_state.released_error, "this %U has been released", name);
      Py_DECREF(name);
    }
    return -1;
  }
  uint64_t raw = PyLong_AsUnsignedLongLong(handle);
  Py_DECREF(handle);
  /* The largest uint64_t is also the error return of the conversion, so only a pending exception
     tells the two apart. */
  if (raw == (uint64_t)-1 && PyErr_Occurred()) return -1;
  CallStatus status = {0};
  *out = clone(raw, &status);
  if (status.code != VUQRA_CALL_SUCCESS) {
    vq_raise_status(&status, NULL);
    return -1;
  }
  return 0;
}

PyObject* vq_raise_status(CallStatus* status, VqRead read_error) {
  ByteBuffer buf = status->error_buf;
  /* A declared error is decoded only when the caller supplied a reader; other failures are treated
     as text and raised as the internal error. */
  if (status->code == VUQRA_CALL_ERROR && read_error != NULL) {
    VqReader r = {buf.data, (size_t)buf.len, 0, NULL};
    PyObject* error = read_error(&r);
    if (error != NULL && vq_finish(&r) < 0) Py_CLEAR(error);
    /* Freed only after decoding, because the reader points straight into the buffer. If decoding
       failed, its own exception stays pending. */
    free_buffer(buf);
    if (error != NULL) {
      PyErr_SetObject((PyObject*)Py_TYPE(error), error);
      Py_DECREF(error);
    }
    return NULL;
  }
  /* Malformed bytes become replacement characters, so a damaged message still reaches the caller. */
  PyObject* text = PyUnicode_DecodeUTF8((const char*)buf.data, (Py_ssize_t)buf.len, "replace");
  free_buffer(buf);
  if (text != NULL) {
    PyErr_SetObject(vq_state.internal_error, text);
    Py_DECREF(text);
  }
  return NULL;
}

PyObject* vq_take_result(ByteBuffer buf, VqRead read) { return vq_take_rows(buf, read, NULL); }

PyObject* vq_take_rows(ByteBuffer buf, VqRead read, PyObject* row_key) {
  VqReader r = {buf.data, (size_t)buf.len, 0, row_key};
  PyObject* value = read(&r);
  if (value != NULL && vq_finish(&r) < 0) Py_CLEAR(value);
  free_buffer(buf);
  return value;
}

PyObject* vq_take_keys(ByteBuffer buf, VqKeyNotes* notes) {
  VqReader r = {buf.data, (size_t)buf.len, 0, NULL};
  PyObject* value = vq_r_keys(&r, notes);
  /* vq_r_keys may already have moved the list out of the notes, so a failure here has to drop it. */
  if (value != NULL && vq_finish(&r) < 0) Py_CLEAR(value);
  free_buffer(buf);
  return value;
}

PyObject* vq_take_text(ByteBuffer buf) {
  /* Unlike error text, a malformed result raises UnicodeDecodeError. */
  PyObject* text = PyUnicode_DecodeUTF8((const char*)buf.data, (Py_ssize_t)buf.len, "strict");
  free_buffer(buf);
  return text;
}

PyObject* vq_from_handle(PyObject* cls, uint64_t handle) {
  PyObject* raw = PyLong_FromUnsignedLongLong(handle);
  if (raw == NULL) return NULL;
  PyObject* out = PyObject_CallMethodOneArg(cls, vq_state.s_from_handle, raw);
  Py_DECREF(raw);
  return out;
}

int vq_check_nargs(const char* name, Py_ssize_t got, Py_ssize_t expected) {
  if (got == expected) return 0;
  PyErr_Format(PyExc_TypeError, "%s() takes %zd arguments (%zd given)", name, expected, got);
  return -1;
}

PyObject* vq_row_key(const char* name, PyObject* const* args, Py_ssize_t got,
                     Py_ssize_t expected, int* failed) {
  *failed = 0;
  /* With expected 2, three arguments give args[2] as the row key, two give none, and four raise
     TypeError. NULL is also a valid answer, so callers must test *failed. */
  if (got == expected + 1) return args[expected] == Py_None ? NULL : args[expected];
  if (got == expected) return NULL;
  PyErr_Format(PyExc_TypeError, "%s() takes %zd or %zd arguments (%zd given)", name, expected,
               expected + 1, got);
  *failed = 1;
  return NULL;
}
