/* The boundary's dynamic value (FfiPropValue) to and from natural Python values, as
   write_value/read_value of vuqra/_runtime.py: None, bool, int, float, str, bytes, datetime or
   Timestamp, uuid.UUID, list and dict, nested at most 128 levels.

   Thread-safety: called with the GIL held. */
#ifndef VUQRA_CODEC_VALUE_H_
#define VUQRA_CODEC_VALUE_H_

#include "wire.h"

/* The Int variant's tag (see value.c for all of them). */
#define VQ_TAG_INT 3

/* As deep as the library accepts. */
#define VQ_MAX_VALUE_DEPTH 128

int vq_w_value(VqWriter* w, PyObject* v);
PyObject* vq_r_value(VqReader* r);
/* A host row (FfiRow) as one dict, as read_row of vuqra/_runtime.py: its key value under
   r->row_key, then its other columns in order. */
PyObject* vq_r_row(VqReader* r);

#endif /* VUQRA_CODEC_VALUE_H_ */
