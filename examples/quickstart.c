/* Quickstart: a Vuqra database from C, through the generated header alone.

   Opens a database in memory, begins a transaction, commits it and frees both handles. Every
   method call consumes one reference to the handle it is given, so the program clones a handle
   before each call that should leave it usable, and frees its own reference at the end.
   Exit status 0 when every call succeeded. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "vuqra_ffi.h"

static CallStatus fresh_status(void) {
  CallStatus status;
  memset(&status, 0, sizeof status);
  return status;
}

/* Reports a failed call and frees its error buffer; returns 1 when the call succeeded. */
static int succeeded(const char* what, CallStatus* status) {
  if (status->code == VUQRA_CALL_SUCCESS) return 1;
  ByteBuffer error = status->error_buf;
  if (status->code == VUQRA_CALL_ERROR && error.len >= 4) {
    /* A declared error: the FfiVuqError variant tag (i32, big-endian) comes first. */
    int32_t tag = (int32_t)((uint32_t)error.data[0] << 24 | (uint32_t)error.data[1] << 16 |
                            (uint32_t)error.data[2] << 8 | (uint32_t)error.data[3]);
    fprintf(stderr, "%s failed with error variant %d\n", what, (int)tag);
  } else {
    /* An unexpected failure: the buffer holds UTF-8 text. */
    fprintf(stderr, "%s failed: %.*s\n", what, (int)error.len, (const char*)error.data);
  }
  CallStatus ignored = fresh_status();
  ffi_vuqra_ffi_buffer_free(error, &ignored);
  return 0;
}

int main(void) {
  if (ffi_vuqra_ffi_contract_version() != VUQRA_FFI_CONTRACT_VERSION) {
    fprintf(stderr, "the library implements another contract version\n");
    return 1;
  }

  CallStatus status = fresh_status();
  uint64_t db = vuqra_ffi_fn_constructor_vuqraengine_in_memory(&status);
  if (!succeeded("in_memory", &status)) return 1;

  /* begin_transaction consumes the reference it is given: pass a clone to keep `db`. */
  uint64_t db_ref = vuqra_ffi_fn_clone_vuqraengine(db, &status);
  if (!succeeded("clone", &status)) return 1;
  uint64_t tx = vuqra_ffi_fn_method_vuqraengine_begin_transaction(db_ref, &status);
  if (!succeeded("begin_transaction", &status)) return 1;

  /* commit consumes `tx`'s only reference: the transaction is released when the call ends, so
     there is nothing left to free for it. */
  vuqra_ffi_fn_method_vuqratransaction_commit(tx, &status);
  if (!succeeded("commit", &status)) return 1;

  uint64_t check_ref = vuqra_ffi_fn_clone_vuqraengine(db, &status);
  if (!succeeded("clone", &status)) return 1;
  int8_t closed = vuqra_ffi_fn_method_vuqraengine_is_closed(check_ref, &status);
  if (!succeeded("is_closed", &status)) return 1;
  printf("committed a transaction; database closed: %s\n", closed ? "yes" : "no");

  /* The program's own reference goes last. */
  vuqra_ffi_fn_free_vuqraengine(db, &status);
  if (!succeeded("free", &status)) return 1;
  return 0;
}
