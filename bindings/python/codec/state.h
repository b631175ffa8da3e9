/* What the compiled codec takes from the Python side when the wrapper binds it: the runtime's
   exception classes, value classes and the few helpers whose behaviour stays in Python.

   Thread-safety: written by bind (with the GIL held), read under the GIL afterwards. */
#ifndef VUQRA_CODEC_STATE_H_
#define VUQRA_CODEC_STATE_H_

#define PY_SSIZE_T_CLEAN
#include <Python.h>

typedef struct VqState {
  PyObject* decode_error;    /* _runtime.DecodeError */
  PyObject* internal_error;  /* _runtime.InternalError */
  PyObject* released_error;  /* _runtime.ReleasedError */
  PyObject* timestamp_cls;   /* _runtime.Timestamp */
  PyObject* datetime_cls;    /* datetime.datetime */
  PyObject* uuid_cls;        /* uuid.UUID */
  PyObject* datetime_micros; /* _runtime.datetime_micros */
  PyObject* timestamp_value; /* _runtime._timestamp_value */
  PyObject* argument_error;  /* _runtime._argument_error */
  PyObject* encode_path;     /* _runtime.encode_path */
  PyObject* s_micros;
  PyObject* s_bytes;
  PyObject* s_items;
  PyObject* s_handle;
  PyObject* s_from_handle;
} VqState;

extern VqState vq_state;

/* Takes the references above from the runtime module; -1 with an exception when one is missing. */
int vq_state_bind(PyObject* runtime);

#endif /* VUQRA_CODEC_STATE_H_ */
