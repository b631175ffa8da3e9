/* The keys a bulk insert returns, taken from its own rows where they are the same: the library
   answers with each row's primary key in row order, and a row that gave its key mostly gave it
   as an int. Noting each row's first plain int while the row is encoded (it is in the cache then)
   lets the answer hand that very object back instead of building an equal one: a result of many
   rows then allocates nothing per key. The notes are kept in the slots of the list the answer is
   returned in, so they take no memory of their own (memory a large batch would touch afresh).
   Any key that differs is decoded as usual, so the result is the same list of equal values
   either way.

   Thread-safety: called with the GIL held; the notes hold their own references, so rows changed
   by another thread during the call leave them valid. */
#ifndef VUQRA_CODEC_KEYS_H_
#define VUQRA_CODEC_KEYS_H_

#include "wire.h"

typedef struct VqKeyNotes {
  /* NULL, or a new list with a slot per row noted: a new reference to the row's first plain int,
     or NULL. Not a valid list until every slot is filled; only vq_r_keys hands it out. */
  PyObject* keys;
  size_t n; /* rows noted; 0 when none were */
} VqKeyNotes;

void vq_key_notes_init(VqKeyNotes* notes);
void vq_key_notes_release(VqKeyNotes* notes);

/* A sequence of rows as vq_w_sequence(w, v, write_row) writes it, noting each row of a list or
   tuple; write_value is the values' writer, which write_row uses for a dict row. */
int vq_w_rows(VqWriter* w, PyObject* v, VqWrite write_row, VqWrite write_value,
              VqKeyNotes* notes);
/* A sequence of values as vq_r_sequence(r, vq_r_value) reads it, each Int that equals its row's
   note given as the noted object (whose reference moves into the list). */
PyObject* vq_r_keys(VqReader* r, VqKeyNotes* notes);

#endif /* VUQRA_CODEC_KEYS_H_ */
