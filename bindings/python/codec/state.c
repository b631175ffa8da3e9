/* The bound Python objects of the compiled codec. */
#include "state.h"

/* Holds the Python classes, helpers and attribute names that the codec uses, in one global filled
   by vq_state_bind. Binding has to succeed before values are encoded or decoded, since users read
   the slots without checking them for NULL. */
VqState vq_state;

/* Stores a new reference and drops the one held before, so binding again replaces the object
   without leaking it. */
static int take(PyObject* from, const char* name, PyObject** slot) {
  PyObject* found = PyObject_GetAttrString(from, name);
  if (found == NULL) return -1;
  Py_XSETREF(*slot, found);
  return 0;
}

/* A name already interned is kept, so binding again costs nothing here. */
static int intern(const char* text, PyObject** slot) {
  if (*slot != NULL) return 0;
  *slot = PyUnicode_InternFromString(text);
  return *slot == NULL ? -1 : 0;
}

int vq_state_bind(PyObject* runtime) {
  PyObject* datetime = PyImport_ImportModule("datetime");
  if (datetime == NULL) return -1;
  int failed = take(datetime, "datetime", &vq_state.datetime_cls);
  Py_DECREF(datetime);
  PyObject* uuid = PyImport_ImportModule("uuid");
  if (uuid == NULL) return -1;
  failed = failed || take(uuid, "UUID", &vq_state.uuid_cls);
  Py_DECREF(uuid);
  if (failed || take(runtime, "DecodeError", &vq_state.decode_error) ||
      take(runtime, "InternalError", &vq_state.internal_error) ||
      take(runtime, "ReleasedError", &vq_state.released_error) ||
      take(runtime, "Timestamp", &vq_state.timestamp_cls) ||
      take(runtime, "datetime_micros", &vq_state.datetime_micros) ||
      take(runtime, "_timestamp_value", &vq_state.timestamp_value) ||
      take(runtime, "_argument_error", &vq_state.argument_error) ||
      take(runtime, "encode_path", &vq_state.encode_path)) {
    return -1;
  }
  if (intern("micros", &vq_state.s_micros) || intern("bytes", &vq_state.s_bytes) ||
      intern("items", &vq_state.s_items) || intern("_handle", &vq_state.s_handle) ||
      intern("_from_handle", &vq_state.s_from_handle)) {
    return -1;
  }
  return 0;
}
