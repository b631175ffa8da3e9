/*
 * Gathers small writes and sends them to the file at a running offset.
 */
#include "storage-lsm/env/buffered_writer.h"

namespace vuqra {

Status BufferedWriter::write(std::string_view data) {
  // Buffered bytes go out first, so that offset_ is right for a direct write below.
  if (buf_.size() + data.size() > kWriteBufferBytes) VUQ_TRY(flush());
  if (data.size() >= kWriteBufferBytes) {
    VUQ_TRY(file_.write_at(offset_, data));
    offset_ += data.size();
    return ok_status();
  }
  buf_ += data;
  return ok_status();
}

Status BufferedWriter::flush() {
  if (buf_.empty()) return ok_status();
  VUQ_TRY(file_.write_at(offset_, buf_));
  offset_ += buf_.size();
  buf_.clear();
  return ok_status();
}

}  // namespace vuqra
