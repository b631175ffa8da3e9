/* The keys of a bulk insert taken from its rows: see keys.h. */
#include "keys.h"

#include "value.h"

void vq_key_notes_init(VqKeyNotes* notes) {
  notes->keys = NULL;
  notes->n = 0;
}

void vq_key_notes_release(VqKeyNotes* notes) {
  /* A list frees the slots still empty as well as the noted ones. */
  Py_CLEAR(notes->keys);
  notes->n = 0;
}

/* Room for n notes, all empty; without room nothing is noted (the notes only save work). */
static void make_room(VqKeyNotes* notes, size_t n) {
  if (n == 0) return;
  notes->keys = PyList_New((Py_ssize_t)n);
  if (notes->keys == NULL) {
    PyErr_Clear();
    return;
  }
  /* Hidden from the collector until every slot is filled: gc.get_objects() in another thread
     (the lock is let go during the call) must never hand out a list with empty slots. */
  PyObject_GC_UnTrack(notes->keys);
  notes->n = n;
}

int vq_w_rows(VqWriter* w, PyObject* v, VqWrite write_row, VqWrite write_value,
              VqKeyNotes* notes) {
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
    int rc;
    if (PyDict_CheckExact(row)) {
      PyObject* first_int = NULL;
      rc = vq_w_dict(w, row, write_value, &first_int);
      if (rc == 0 && first_int != NULL && (size_t)i < notes->n) {
        PyList_SET_ITEM(notes->keys, i, first_int);
      } else {
        Py_XDECREF(first_int);
      }
    } else {
      rc = write_row(w, row);
    }
    Py_DECREF(row);
    if (rc < 0) return -1;
  }
  return 0;
}

/* The int the note holds, when it is the i64 `key`. */
static int is_noted(PyObject* noted, long long key) {
  int overflow;
  const long long v = PyLong_AsLongLongAndOverflow(noted, &overflow);
  return overflow == 0 && v == key;
}

PyObject* vq_r_keys(VqReader* r, VqKeyNotes* notes) {
  const size_t start = r->pos;
  size_t n;
  if (notes->n == 0 || vq_get_length(r, &n) < 0 || n != notes->n) {
    /* Nothing noted, or a count the generic reader answers (or refuses) as it always does. */
    PyErr_Clear();
    r->pos = start;
    return vq_r_sequence(r, vq_r_value);
  }
  PyObject* out = notes->keys;
  for (size_t i = 0; i < n; ++i) {
    PyObject* noted = PyList_GET_ITEM(out, (Py_ssize_t)i);
    if (noted != NULL && r->len - r->pos >= 12) {
      const uint8_t* at = r->data + r->pos;
      if (vq_load_u32(at) == VQ_TAG_INT && is_noted(noted, (long long)vq_load_u64(at + 4))) {
        r->pos += 12;
        continue;
      }
    }
    PyObject* item = vq_r_value(r);
    /* On failure the list goes with the notes, its slots as they are. */
    if (item == NULL) return NULL;
    PyList_SET_ITEM(out, (Py_ssize_t)i, item);
    Py_XDECREF(noted);
  }
  notes->keys = NULL;
  notes->n = 0;
  PyObject_GC_Track(out);
  return out;
}
