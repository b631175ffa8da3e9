/*
 * Encodes write-ahead log records into checksummed frames, appends them durably and reads them
 * back. A frame is a header with the payload's length and CRC, both big-endian, followed by a
 * payload whose integers are little-endian. Appending encodes the whole record first, then writes
 * and syncs it. Replay walks the frames from a given offset, returns the records it could verify
 * and reports where the last good frame ends.
 */
#include "storage-lsm/wal.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "core/record.h"
#include "storage-lsm/crc32.h"

namespace vuqra::wal {
namespace {

constexpr size_t kReadBufferBytes = 8 * 1024;
constexpr size_t kCountBytes = 8;
constexpr size_t kLengthBytes = 8;
constexpr size_t kTagBytes = 1;
// These tags are stored in the log, so changing their values would make existing logs decode
// differently.
constexpr uint8_t kTagDelete = 0;
constexpr uint8_t kTagPut = 1;
// A delete of an empty key is the smallest operation.
constexpr size_t kMinOpBytes = kLengthBytes + kTagBytes;

void put_u32_be(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void put_u64_le(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint32_t get_u32_be(const char* p) {
  uint32_t v = 0;
  // The cast to uint8_t matters where char is signed: a byte such as 0x80 would otherwise
  // sign-extend and overwrite the higher bits.
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(p[i]);
  return v;
}

// Sequential reads through a small buffer, from a start offset.
class BufferedReader {
 public:
  BufferedReader(File& file, uint64_t pos) : file_(file), pos_(pos), buf_(kReadBufferBytes, '\0') {}

  // Fills `out` as far as the file allows; fewer bytes only at the end of the file.
  Result<size_t> read(std::span<char> out) {
    size_t done = 0;
    while (done < out.size()) {
      if (head_ == len_) {
        // A large read bypasses the buffer.
        if (out.size() - done >= buf_.size()) {
          VUQ_ASSIGN_OR_RETURN(const size_t n, file_.read_at(pos_, out.subspan(done)));
          pos_ += n;
          return done + n;
        }
        VUQ_ASSIGN_OR_RETURN(len_, file_.read_at(pos_, buf_));
        pos_ += len_;
        head_ = 0;
        if (len_ == 0) break;
      }
      const size_t n = std::min(out.size() - done, len_ - head_);
      std::memcpy(out.data() + done, buf_.data() + head_, n);
      head_ += n;
      done += n;
    }
    return done;
  }

 private:
  File& file_;
  uint64_t pos_;  // file offset of the byte behind the buffered ones
  std::string buf_;
  size_t head_ = 0;
  size_t len_ = 0;
};

}  // namespace

Result<std::string> encode_frame(const WalRecord& record) {
  // Must add up exactly what the loop below writes, because this sum becomes the stored length.
  // Putting "k" = "v" gives 8 + (8 + 1 + 1) + (8 + 1) = 27 bytes.
  uint64_t payload_len = kCountBytes;
  for (const WalOp& op : record.ops) {
    payload_len += kLengthBytes + op.key.size() + kTagBytes;
    if (op.value) payload_len += kLengthBytes + op.value->size();
  }
  // Checked before the frame is built, so an oversized transaction allocates nothing.
  if (payload_len >= kMaxWalPayloadBytes) {
    return VuqError::backend(
        fmt::format("transaction too large for one WAL frame ({} bytes, max 4 GiB)", payload_len));
  }
  std::string frame;
  frame.reserve(kWalFrameHeaderBytes + payload_len);
  // Holds the header's place until the payload is complete, since the CRC can't be computed
  // earlier.
  frame.resize(kWalFrameHeaderBytes);
  put_u64_le(frame, record.ops.size());
  for (const WalOp& op : record.ops) {
    put_u64_le(frame, op.key.size());
    frame += op.key;
    frame.push_back(static_cast<char>(op.value ? kTagPut : kTagDelete));
    if (op.value) {
      put_u64_le(frame, op.value->size());
      frame += *op.value;
    }
  }
  const std::string_view payload = std::string_view(frame).substr(kWalFrameHeaderBytes);
  std::string head;
  put_u32_be(head, static_cast<uint32_t>(payload_len));
  put_u32_be(head, crc32_ieee(payload));
  // The two four-byte fields replace the placeholder in place; the payload must not shift.
  frame.replace(0, kWalFrameHeaderBytes, head);
  return frame;
}

Result<WalRecord> decode_payload(std::string_view payload) {
  RecordReader r(payload);
  WalRecord record;
  VUQ_ASSIGN_OR_RETURN(record.ops, r.read_sequence<WalOp>(
                                       [](RecordReader& in) -> Result<WalOp> {
                                         WalOp op;
                                         VUQ_ASSIGN_OR_RETURN(op.key, in.read_bytes());
                                         VUQ_ASSIGN_OR_RETURN(const bool put, in.read_option_tag());
                                         if (put) {
                                           VUQ_ASSIGN_OR_RETURN(op.value, in.read_bytes());
                                         }
                                         return op;
                                       },
                                       kMinOpBytes));
  return record;
}

Status append(File& file, const WalRecord& record) {
  // An encoding error returns here, before the file is touched.
  VUQ_ASSIGN_OR_RETURN(const std::string frame, encode_frame(record));
  VUQ_TRY(file.append(frame));
  // Success is reported only after the sync, so a caller that gets ok has a durable record.
  return file.sync();
}

Result<Replay> replay_from(File& file, uint64_t start) {
  VUQ_ASSIGN_OR_RETURN(const uint64_t size, file.size());
  BufferedReader in(file, start);
  Replay out;
  out.end = start;
  while (true) {
    char head[kWalFrameHeaderBytes];
    VUQ_ASSIGN_OR_RETURN(const size_t got, in.read(head));
    // Covers both a log that ends exactly on a frame boundary and one cut off inside a header. A
    // failed read is different: it returns an error.
    if (got < kWalFrameHeaderBytes) break;
    const uint32_t n = get_u32_be(head);
    // The length comes from disk: a frame that would run past the end of the file is a torn
    // tail, decided before anything is allocated for it.
    const uint64_t payload_at = out.end + kWalFrameHeaderBytes;
    // The first test keeps the subtraction from wrapping below zero. With size 100 and payload_at
    // 88, a length of 12 is accepted and 13 ends the replay.
    if (payload_at > size || n > size - payload_at) break;
    std::string payload(n, '\0');
    VUQ_ASSIGN_OR_RETURN(const size_t got_payload, in.read(payload));
    if (got_payload < n) break;
    if (crc32_ieee(payload) != get_u32_be(head + 4)) break;
    Result<WalRecord> record = decode_payload(payload);
    // A payload that passes its CRC but doesn't decode also ends the replay, keeping the records
    // found so far.
    if (!record.ok()) break;
    out.records.push_back(std::move(*record));
    // Moves only after a frame is accepted, so it stays at start when none is, and it matches the
    // reader's position for the next header.
    out.end = payload_at + n;
  }
  return out;
}

}  // namespace vuqra::wal
