/* The call frame of the compiled wrapper: arguments checked and encoded as the pure-Python
   wrapper does (the same exceptions, prefixed with "method(arg): "), handed to the library in
   its own buffers, a clone of the object's handle, the status turned into the same exceptions,
   and the result decoded straight from the library's buffer.

   Thread-safety: called with the GIL held; the library call itself runs without it. */
#ifndef VUQRA_CODEC_CALL_H_
#define VUQRA_CODEC_CALL_H_

#include "keys.h"
#include "vuqra_ffi.h"
#include "wire.h"

typedef ByteBuffer (*VqFromBytes)(ByteView bytes, CallStatus* status);
typedef void (*VqBufferFree)(ByteBuffer buf, CallStatus* status);
typedef ByteBuffer (*VqBufferReserve)(ByteBuffer buf, uint64_t additional, CallStatus* status);
typedef uint64_t (*VqClone)(uint64_t handle, CallStatus* status);

typedef struct VqLibrary {
  void* dl; /* the handle the wrapper's loader opened the library with */
  VqFromBytes from_bytes;
  VqBufferFree buffer_free;
  VqBufferReserve buffer_reserve;
} VqLibrary;

extern VqLibrary vq_library;

/* dlsym of an entry point; ImportError naming it when the library lacks it. */
void* vq_symbol(const char* name);
/* Binds the buffer entry points; from then on writers grow in the library's own buffers, so that
   an argument larger than a writer's inline bytes is handed over as it was written. */
int vq_bind_library(void* dl, const char* from_bytes, const char* buffer_free,
                    const char* buffer_reserve);

/* Interface arguments, in the forms the pure-Python wrapper prepares them. */
int vq_arg_encode(VqWriter* w, VqWrite write, PyObject* v, const char* where);
/* The rows of a bulk insert, noted for its keys (see keys.h). */
int vq_arg_rows(VqWriter* w, VqWrite write_row, VqWrite write_value, VqKeyNotes* notes,
                PyObject* v, const char* where);
int vq_arg_text(VqWriter* w, PyObject* v, const char* where);
int vq_arg_path(VqWriter* w, PyObject* v, const char* where);
int vq_arg_int(PyObject* v, enum VqIntKind kind, const char* where, uint64_t* out);
int vq_arg_float(PyObject* v, const char* where, double* out);
int vq_arg_bool(PyObject* v, const char* where, int8_t* out);

/* Library buffers holding the encoded arguments (a writer's own library buffer is handed over,
   leaving the writer empty); on failure none is left behind. */
int vq_to_buffers(VqWriter* ws, size_t n, ByteBuffer* out);
void vq_release_writers(VqWriter* ws, size_t n);
void vq_free_buffers(ByteBuffer* bufs, size_t n);
/* One more reference of the object's handle, for the call to consume. */
int vq_clone(PyObject* target, VqClone clone, uint64_t* out);

/* The exception a failed status stands for (read_error decodes a declared error); NULL. */
PyObject* vq_raise_status(CallStatus* status, VqRead read_error);
/* A result buffer decoded as one value, then given back to the library. */
PyObject* vq_take_result(ByteBuffer buf, VqRead read);
/* The same, its host rows decoded as dicts under `row_key` (NULL: as records). */
PyObject* vq_take_rows(ByteBuffer buf, VqRead read, PyObject* row_key);
/* The keys a bulk insert returns, from the notes of its rows where they are the same. */
PyObject* vq_take_keys(ByteBuffer buf, VqKeyNotes* notes);
/* A top-level string result. */
PyObject* vq_take_text(ByteBuffer buf);
/* cls._from_handle(handle). */
PyObject* vq_from_handle(PyObject* cls, uint64_t handle);
/* Interface arguments are positional in the generated shims; a wrong count is a wrapper bug. */
int vq_check_nargs(const char* name, Py_ssize_t got, Py_ssize_t expected);
/* The optional row key after the `expected` arguments of a call whose result holds rows (borrowed;
   NULL when absent or None); *failed (with TypeError) on a wrong count. */
PyObject* vq_row_key(const char* name, PyObject* const* args, Py_ssize_t got,
                     Py_ssize_t expected, int* failed);

#endif /* VUQRA_CODEC_CALL_H_ */
