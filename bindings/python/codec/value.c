/* The dynamic value: see value.h. The tags are the interface's FfiPropValue variants; the
   generated wrapper checks at import that they have not moved. */
#include "value.h"

#include "state.h"

/* Converts between Python objects and a tagged binary form: a 4-byte tag, then the payload that
   tag calls for. Writing picks the tag from the object's type and reading picks the Python type
   from the tag; both recurse through lists and maps, carrying a depth that starts at 1 and is
   capped by VQ_MAX_VALUE_DEPTH. Internal writers signal failure by any nonzero result, which
   vq_w_value turns into -1 for outside callers. Readers return a new reference, or NULL with an
   exception set. */
enum {
  kTagNull = 1,
  kTagStr = 2,
  kTagInt = VQ_TAG_INT,
  kTagFloat = 4,
  kTagBool = 5,
  kTagBytes = 6,
  kTagTimestamp = 7,
  kTagUuid = 8,
  kTagList = 9,
  kTagMap = 10,
};
#define VQ_UUID_BYTES 16

static int write_value(VqWriter* w, PyObject* v, int depth);

static int put_i64(VqWriter* w, PyObject* v) {
  uint64_t bits;
  if (vq_check_int(v, VQ_I64, &bits) < 0) return -1;
  return vq_put_u64(w, bits);
}

/* An int subclass, such as an IntEnum member, is first reduced to a plain int through its own
   conversion. */
static int write_int(VqWriter* w, PyObject* v) {
  if (PyLong_CheckExact(v)) return put_i64(w, v);
  PyObject* plain = PyNumber_Long(v);
  if (plain == NULL) return -1;
  int rc = put_i64(w, plain);
  Py_DECREF(plain);
  return rc;
}

static int write_list(VqWriter* w, PyObject* v, int depth) {
  Py_ssize_t n = PyObject_Size(v);
  if (n < 0 || vq_put_length(w, (size_t)n) < 0) return -1;
  if (PyList_CheckExact(v) || PyTuple_CheckExact(v)) {
    /* The size is read again on each pass because writing an element can run Python code that
       shrinks the list; a size kept from the start could index past its end. */
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(v); ++i) {
      /* Compared with 0 rather than tested for a negative, because write_value can report failure
         as 1. */
      if (write_value(w, PySequence_Fast_GET_ITEM(v, i), depth + 1) != 0) return -1;
    }
    return 0;
  }
  PyObject* it = PyObject_GetIter(v);
  if (it == NULL) return -1;
  PyObject* item;
  int rc = 0;
  while (rc == 0 && (item = PyIter_Next(it)) != NULL) {
    rc = write_value(w, item, depth + 1);
    Py_DECREF(item);
  }
  Py_DECREF(it);
  /* PyIter_Next returns NULL both at the end and on an error, so a pending exception decides which
     it was. */
  return rc == 0 && PyErr_Occurred() ? -1 : rc;
}

static int write_entry(VqWriter* w, PyObject* key, PyObject* value, int depth) {
  if (!PyUnicode_Check(key)) {
    vq_type_error("map keys must be str, got ", key);
    return -1;
  }
  /* Keys carry no tag, only the string itself, since no other type is allowed. */
  if (vq_w_string(w, key) < 0) return -1;
  return write_value(w, value, depth + 1);
}

static int write_map(VqWriter* w, PyObject* v, int depth) {
  Py_ssize_t n = PyObject_Size(v);
  if (n < 0 || vq_put_length(w, (size_t)n) < 0) return -1;
  /* An exact dict is walked directly with borrowed references. A subclass goes through items(), so
     its overrides are respected. */
  if (PyDict_CheckExact(v)) {
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(v, &pos, &key, &value)) {
      if (write_entry(w, key, value, depth) != 0) return -1;
    }
    return 0;
  }
  PyObject* view = PyObject_CallMethodNoArgs(v, vq_state.s_items);
  if (view == NULL) return -1;
  PyObject* it = PyObject_GetIter(view);
  Py_DECREF(view);
  if (it == NULL) return -1;
  PyObject* pair;
  int rc = 0;
  while (rc == 0 && (pair = PyIter_Next(it)) != NULL) {
    PyObject *key, *value;
    rc = vq_unpack_pair(pair, &key, &value);
    Py_DECREF(pair);
    if (rc == 0) {
      rc = write_entry(w, key, value, depth);
      /* vq_unpack_pair hands out references of its own, so key and value outlive the pair and are
         dropped here. */
      Py_DECREF(key);
      Py_DECREF(value);
    }
  }
  Py_DECREF(it);
  return rc == 0 && PyErr_Occurred() ? -1 : rc;
}

static int write_attr_i64(VqWriter* w, PyObject* v, PyObject* name) {
  PyObject* micros = PyObject_GetAttr(v, name);
  if (micros == NULL) return -1;
  long long m = PyLong_AsLongLong(micros);
  Py_DECREF(micros);
  /* -1 is a valid value, one microsecond before zero, so only a pending exception makes it a
     failure. */
  if (m == -1 && PyErr_Occurred()) return -1;
  return vq_put_u64(w, (uint64_t)m);
}

static int write_datetime(VqWriter* w, PyObject* v) {
  PyObject* micros = PyObject_CallOneArg(vq_state.datetime_micros, v);
  if (micros == NULL) return -1;
  int rc = put_i64(w, micros);
  Py_DECREF(micros);
  return rc;
}

static int write_uuid(VqWriter* w, PyObject* v) {
  PyObject* raw = PyObject_GetAttr(v, vq_state.s_bytes);
  if (raw == NULL) return -1;
  /* Written without a length, because read_uuid takes exactly VQ_UUID_BYTES. */
  int rc = PyBytes_Check(raw) ? vq_put(w, PyBytes_AS_STRING(raw), (size_t)PyBytes_GET_SIZE(raw))
                              : (vq_type_error("expected bytes, got ", raw), -1);
  Py_DECREF(raw);
  return rc;
}

/* Tries the kinds in the Python codec's order (bool before int: a bool is an int). */
static int write_value(VqWriter* w, PyObject* v, int depth) {
  /* In [[5]] the outer list is at depth 1, the inner at 2 and the 5 at 3. A value exactly at the
     limit is still accepted. The check also stops a list that contains itself. */
  if (depth > VQ_MAX_VALUE_DEPTH) {
    PyErr_Format(PyExc_ValueError, "a value nests deeper than %d levels", VQ_MAX_VALUE_DEPTH);
    return -1;
  }
  /* The exact types rows are made of, each written with one room check; anything else, and an
     int beyond i64 (for its error), takes the general order below. */
  if (PyLong_CheckExact(v)) {
    int overflow;
    const long long s = PyLong_AsLongLongAndOverflow(v, &overflow);
    /* On overflow the call returns -1 with no exception set, so such an int passes this test and
       leaves the fast path with nothing written. */
    if (s == -1 && PyErr_Occurred()) return -1;
    if (overflow == 0) {
      /* 4 bytes of tag and 8 of payload. */
      uint8_t* at = vq_claim(w, 12);
      if (at == NULL) return -1;
      vq_store_u32(at, kTagInt);
      vq_store_u64(at + 4, (uint64_t)s);
      return 0;
    }
  } else if (PyUnicode_CheckExact(v)) {
    /* The || stops at the first failure and yields 1, not -1, for it. */
    return vq_put_u32(w, kTagStr) || vq_w_string(w, v);
  } else if (PyFloat_CheckExact(v)) {
    uint8_t* at = vq_claim(w, 12);
    if (at == NULL) return -1;
    vq_store_u32(at, kTagFloat);
    /* The final 0 asks for big-endian order: 1.0 is stored as 3F F0 followed by six zero bytes. */
    return PyFloat_Pack8(PyFloat_AS_DOUBLE(v), (char*)at + 4, 0);
  }
  if (v == Py_None) return vq_put_u32(w, kTagNull);
  if (PyBool_Check(v)) return vq_put_u32(w, kTagBool) || vq_put_u8(w, v == Py_True);
  /* Reached by int subclasses and by plain ints beyond i64, which put_i64 then refuses with the
     range error. */
  if (PyLong_Check(v)) return vq_put_u32(w, kTagInt) || write_int(w, v);
  if (PyFloat_Check(v)) {
    uint8_t b[8];
    if (vq_put_u32(w, kTagFloat) < 0 || PyFloat_Pack8(PyFloat_AsDouble(v), (char*)b, 0) < 0) {
      return -1;
    }
    return vq_put(w, b, sizeof b);
  }
  if (PyUnicode_Check(v)) return vq_put_u32(w, kTagStr) || vq_w_string(w, v);
  if (PyBytes_Check(v) || PyByteArray_Check(v) || PyMemoryView_Check(v)) {
    return vq_put_u32(w, kTagBytes) || vq_w_bytes(w, v);
  }
  int is;
  /* PyObject_IsInstance gives 1, 0 or -1, so a nonzero answer enters the branch and the sign
     separates a match from an error. */
  if ((is = PyObject_IsInstance(v, vq_state.timestamp_cls)) != 0) {
    return is < 0 ? -1 : vq_put_u32(w, kTagTimestamp) || write_attr_i64(w, v, vq_state.s_micros);
  }
  if ((is = PyObject_IsInstance(v, vq_state.datetime_cls)) != 0) {
    return is < 0 ? -1 : vq_put_u32(w, kTagTimestamp) || write_datetime(w, v);
  }
  if ((is = PyObject_IsInstance(v, vq_state.uuid_cls)) != 0) {
    return is < 0 ? -1 : vq_put_u32(w, kTagUuid) || write_uuid(w, v);
  }
  /* Lists and tuples share one tag, so a tuple comes back as a list. */
  if (PyList_Check(v) || PyTuple_Check(v)) {
    return vq_put_u32(w, kTagList) || write_list(w, v, depth);
  }
  if (PyDict_Check(v)) return vq_put_u32(w, kTagMap) || write_map(w, v, depth);
  PyObject* name = vq_type_name(v);
  if (name != NULL) {
    PyErr_Format(PyExc_TypeError, "cannot convert %U to a database value", name);
    Py_DECREF(name);
  }
  return -1;
}

/* Callers such as vq_arg_encode test for a negative result, so a 1 passed on from || would look
   like success. */
int vq_w_value(VqWriter* w, PyObject* v) { return write_value(w, v, 1) != 0 ? -1 : 0; }

static PyObject* read_value(VqReader* r, int depth);

static PyObject* read_list(VqReader* r, int depth) {
  size_t n;
  if (vq_get_length(r, &n) < 0) return NULL;
  /* With 40 bytes left, at most 10 values can follow, so a claimed length of 11 or more takes the
     growing path below. A corrupt length therefore cannot force a huge allocation. */
  if (n <= (r->len - r->pos) / 4) {
    /* Sized up front when the bytes left could hold n values (each has a 4-byte tag): a
       returned vector is a list of many numbers. */
    PyObject* out = PyList_New((Py_ssize_t)n);
    for (size_t i = 0; out != NULL && i < n; ++i) {
      PyObject* item = read_value(r, depth + 1);
      if (item == NULL) {
        /* A partly filled list can be dropped as it is, since deallocation skips empty slots. */
        Py_CLEAR(out);
      } else {
        PyList_SET_ITEM(out, (Py_ssize_t)i, item);
      }
    }
    return out;
  }
  PyObject* out = PyList_New(0);
  for (size_t i = 0; out != NULL && i < n; ++i) {
    PyObject* item = read_value(r, depth + 1);
    if (item == NULL || PyList_Append(out, item) < 0) Py_CLEAR(out);
    /* PyList_Append takes its own reference, unlike PyList_SET_ITEM above, so this one is dropped
       on success as well. */
    Py_XDECREF(item);
  }
  return out;
}

static PyObject* read_map(VqReader* r, int depth) {
  size_t n;
  if (vq_get_length(r, &n) < 0) return NULL;
  PyObject* out = PyDict_New();
  for (size_t i = 0; out != NULL && i < n; ++i) {
    PyObject* key = vq_r_key(r);
    PyObject* value = key != NULL ? read_value(r, depth + 1) : NULL;
    /* If a key occurs twice, the later value replaces the earlier one. */
    if (value == NULL || PyDict_SetItem(out, key, value) < 0) Py_CLEAR(out);
    Py_XDECREF(key);
    Py_XDECREF(value);
  }
  return out;
}

static PyObject* read_uuid(VqReader* r) {
  if (vq_need(r, VQ_UUID_BYTES) < 0) return NULL;
  PyObject* raw = PyBytes_FromStringAndSize((const char*)r->data + r->pos, VQ_UUID_BYTES);
  if (raw == NULL) return NULL;
  r->pos += VQ_UUID_BYTES;
  PyObject* args[] = {raw};
  /* The call passes no positional arguments; this one-name tuple makes raw the keyword argument,
     as in UUID(bytes=raw). */
  PyObject* names = Py_BuildValue("(O)", vq_state.s_bytes);
  PyObject* out = names != NULL ? PyObject_Vectorcall(vq_state.uuid_cls, args, 0, names) : NULL;
  Py_XDECREF(names);
  Py_DECREF(raw);
  return out;
}

static PyObject* read_value(VqReader* r, int depth) {
  if (depth > VQ_MAX_VALUE_DEPTH) {
    return vq_decode_error("FfiPropValue nests deeper than %d levels", VQ_MAX_VALUE_DEPTH);
  }
  /* Numbers, what lists and keys are mostly made of, read with one bounds check. */
  if (r->len - r->pos >= 12) {
    const uint8_t* at = r->data + r->pos;
    const uint32_t tag = vq_load_u32(at);
    if (tag == kTagInt) {
      r->pos += 12;
      return PyLong_FromLongLong((long long)vq_load_u64(at + 4));
    }
    if (tag == kTagFloat) {
      r->pos += 12;
      return vq_f64_at(at + 4);
    }
  }
  uint32_t raw_tag;
  if (vq_get_u32(r, &raw_tag) < 0) return NULL;
  uint64_t bits;
  switch ((int32_t)raw_tag) {
    case kTagNull:
      return Py_NewRef(Py_None);
    case kTagStr:
      return vq_r_string(r);
    /* Int and Float get this far only when fewer than 12 bytes are left, too few for tag and
       payload. */
    case kTagInt:
      return vq_r_i64(r);
    case kTagFloat:
      return vq_r_f64(r);
    case kTagBool:
      return vq_r_bool(r);
    case kTagBytes:
      return vq_r_bytes(r);
    case kTagTimestamp: {
      if (vq_get_u64(r, &bits) < 0) return NULL;
      PyObject* micros = PyLong_FromLongLong((long long)bits);
      if (micros == NULL) return NULL;
      PyObject* out = PyObject_CallOneArg(vq_state.timestamp_value, micros);
      Py_DECREF(micros);
      return out;
    }
    case kTagUuid:
      return read_uuid(r);
    case kTagList:
      return read_list(r, depth);
    case kTagMap:
      return read_map(r, depth);
    default:
      return vq_decode_error("Invalid FfiPropValue enum value: %d", (int)(int32_t)raw_tag);
  }
}

PyObject* vq_r_value(VqReader* r) { return read_value(r, 1); }

/* Reads a row as its key value followed by a counted run of name and value pairs, all put into one
   dict. The reader's row_key must be set, as it names the entry for the key. A property with that
   same name would replace it, being stored later. */
PyObject* vq_r_row(VqReader* r) {
  PyObject* key = read_value(r, 1);
  if (key == NULL) return NULL;
  PyObject* out = PyDict_New();
  if (out == NULL || PyDict_SetItem(out, r->row_key, key) < 0) Py_CLEAR(out);
  Py_DECREF(key);
  size_t n;
  if (out == NULL || vq_get_length(r, &n) < 0) {
    Py_XDECREF(out);
    return NULL;
  }
  for (size_t i = 0; out != NULL && i < n; ++i) {
    PyObject* name = vq_r_key(r);
    /* Each property starts again at depth 1, since the row itself does not count as a level. */
    PyObject* value = name != NULL ? read_value(r, 1) : NULL;
    if (value == NULL || PyDict_SetItem(out, name, value) < 0) Py_CLEAR(out);
    Py_XDECREF(name);
    Py_XDECREF(value);
  }
  return out;
}
