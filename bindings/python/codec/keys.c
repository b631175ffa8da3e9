/* The keys of a bulk insert taken from its rows: see keys.h. */
#include "keys.h"

#include "value.h"

void vq_key_notes_init(VqKeyNotes* notes) {
  notes->objects = NULL;
  notes->values = NULL;
  notes->n = 0;
}

void vq_key_notes_release(VqKeyNotes* notes) {
  for (size_t i = 0; i < notes->n; ++i) Py_XDECREF(notes->objects[i]);
  PyMem_Free(notes->objects);
  PyMem_Free(notes->values);
  vq_key_notes_init(notes);
}

/* Room for n notes, all empty; without room nothing is noted (the notes only save work). */
static void make_room(VqKeyNotes* notes, size_t n) {
  if (n == 0 || n > PY_SSIZE_T_MAX / sizeof(long long)) return;
  notes->objects = PyMem_Calloc(n, sizeof(PyObject*));
  notes->values = PyMem_Malloc(n * sizeof(long long));
  if (notes->objects == NULL || notes->values == NULL) {
    vq_key_notes_release(notes);
    return;
  }
  notes->n = n;
}

static void note(VqKeyNotes* notes, size_t i, PyObject* row) {
  if (!PyDict_CheckExact(row)) return;
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(row, &pos, &key, &value)) {
    if (!PyLong_CheckExact(value)) continue;
    int overflow;
    const long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (overflow == 0) {
      notes->objects[i] = Py_NewRef(value);
      notes->values[i] = v;
    }
    return;
  }
}

int vq_w_rows(VqWriter* w, PyObject* v, VqWrite write_row, VqKeyNotes* notes) {
  if (!PyList_CheckExact(v) && !PyTuple_CheckExact(v)) return vq_w_sequence(w, v, write_row);
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(v);
  if (vq_put_length(w, (size_t)n) < 0) return -1;
  make_room(notes, (size_t)n);
  for (Py_ssize_t i = 0; i < n; ++i) {
    /* Held while written: writing a row of other types may run code that changes the list. */
    if (i >= PySequence_Fast_GET_SIZE(v)) {
      PyErr_SetString(PyExc_RuntimeError, "list changed size during iteration");
      return -1;
    }
    PyObject* row = Py_NewRef(PySequence_Fast_GET_ITEM(v, i));
    int rc = write_row(w, row);
    if (rc == 0 && (size_t)i < notes->n) note(notes, (size_t)i, row);
    Py_DECREF(row);
    if (rc < 0) return -1;
  }
  return 0;
}

PyObject* vq_r_keys(VqReader* r, VqKeyNotes* notes) {
  const size_t start = r->pos;
  size_t n;
  if (notes->n == 0 || vq_get_length(r, &n) < 0 || n > r->len - r->pos) {
    /* Nothing noted, or a count the generic reader answers (or refuses) as it always does. */
    PyErr_Clear();
    r->pos = start;
    return vq_r_sequence(r, vq_r_value);
  }
  PyObject* out = PyList_New((Py_ssize_t)n);
  for (size_t i = 0; out != NULL && i < n; ++i) {
    PyObject* item = NULL;
    if (i < notes->n && notes->objects[i] != NULL && r->len - r->pos >= 12) {
      const uint8_t* at = r->data + r->pos;
      if (vq_load_u32(at) == VQ_TAG_INT && (long long)vq_load_u64(at + 4) == notes->values[i]) {
        item = notes->objects[i];
        notes->objects[i] = NULL;
        r->pos += 12;
      }
    }
    if (item == NULL) item = vq_r_value(r);
    if (item == NULL) {
      Py_CLEAR(out);
    } else {
      PyList_SET_ITEM(out, (Py_ssize_t)i, item);
    }
  }
  return out;
}
