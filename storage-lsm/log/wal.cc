#include "storage-lsm/log/wal.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "core/record.h"
#include "storage-lsm/env/crc32.h"

namespace vuqra::wal {
namespace {

constexpr size_t kReadBufferBytes = 8 * 1024;
constexpr size_t kCountBytes = 8;
constexpr size_t kLengthBytes = 8;
constexpr size_t kTagBytes = 1;
constexpr uint8_t kTagDelete = 0;
constexpr uint8_t kTagPut = 1;
// A delete of an empty key is the smallest operation.
constexpr size_t kMinOpBytes = kLengthBytes + kTagBytes;
// A frame with an empty record: the smallest that decodes.
constexpr uint64_t kMinFrameBytes = kWalFrameHeaderBytes + kCountBytes;
// How much of the log the search for frames behind damage reads at a time.
constexpr size_t kScanChunkBytes = 64 * 1024;

void put_u32_be(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void put_u64_le(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint32_t get_u32_be(const char* p) {
  uint32_t v = 0;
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

// A payload that passes its CRC and decodes.
bool payload_valid(std::string_view payload, uint32_t crc) {
  return crc32_ieee(payload) == crc && decode_payload(payload).ok();
}

}  // namespace

std::vector<WalOpView> op_views(const WalRecord& record) {
  std::vector<WalOpView> ops;
  ops.reserve(record.ops.size());
  for (const WalOp& op : record.ops) {
    ops.push_back(
        WalOpView{op.key, op.value ? std::optional<std::string_view>(*op.value) : std::nullopt});
  }
  return ops;
}

Result<std::string> encode_frame(const WalRecord& record) { return encode_frame(op_views(record)); }

namespace {

// Operations held in a list, walked like a source.
class OpSpan final : public WalOpSource {
 public:
  explicit OpSpan(std::span<const WalOpView> ops) : ops_(ops) {}
  size_t size() const override { return ops_.size(); }
  Status for_each(const std::function<Status(const WalOpView&)>& visit) const override {
    for (const WalOpView& op : ops_) VUQ_TRY(visit(op));
    return ok_status();
  }

 private:
  std::span<const WalOpView> ops_;
};

// The failure of a transaction whose payload does not fit a frame.
VuqError too_large(uint64_t payload_len) {
  return VuqError::backend(
      fmt::format("transaction too large for one WAL frame ({} bytes, max 4 GiB)", payload_len));
}

// The payload length of `ops`; Backend when it does not fit a frame.
Result<uint64_t> payload_length(const WalOpSource& ops) {
  uint64_t payload_len = kCountBytes;
  VUQ_TRY(ops.for_each([&](const WalOpView& op) {
    payload_len += kLengthBytes + op.key.size() + kTagBytes;
    if (op.value) payload_len += kLengthBytes + op.value->size();
    return ok_status();
  }));
  if (payload_len >= kMaxWalPayloadBytes) {
    return too_large(payload_len);
  }
  return payload_len;
}

// Writes v's little-endian bytes at `at`; gives the byte behind them.
char* store_u64_le(char* at, uint64_t v) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return at + 8;
}

// Encodes the payload of `ops` into `buf` (appending), handing `buf` to `flush` whenever it
// holds at least `piece_bytes`, and once more at the end; `flush` empties it.
template <typename Flush>
Status encode_payload(const WalOpSource& ops, std::string& buf, size_t piece_bytes, Flush&& flush) {
  put_u64_le(buf, ops.size());
  VUQ_TRY(ops.for_each([&](const WalOpView& op) -> Status {
    // Each operation is sized first and then stored through a pointer: no per-byte appends.
    const size_t op_bytes =
        kLengthBytes + op.key.size() + kTagBytes + (op.value ? kLengthBytes + op.value->size() : 0);
    const size_t before = buf.size();
    buf.resize(before + op_bytes);
    char* at = store_u64_le(buf.data() + before, op.key.size());
    if (!op.key.empty()) std::memcpy(at, op.key.data(), op.key.size());
    at += op.key.size();
    *at++ = static_cast<char>(op.value ? kTagPut : kTagDelete);
    if (op.value) {
      at = store_u64_le(at, op.value->size());
      if (!op.value->empty()) std::memcpy(at, op.value->data(), op.value->size());
    }
    if (buf.size() >= piece_bytes) return flush(buf);
    return ok_status();
  }));
  return flush(buf);
}

std::string frame_header(uint64_t payload_len, uint32_t crc) {
  std::string head;
  put_u32_be(head, static_cast<uint32_t>(payload_len));
  put_u32_be(head, crc);
  return head;
}

}  // namespace

namespace {

// The whole frame of `ops` (payload_len from payload_length) into `frame`, replacing its contents.
Status encode_frame_into(const WalOpSource& ops, uint64_t payload_len, std::string& frame) {
  frame.clear();
  frame.reserve(kWalFrameHeaderBytes + payload_len);
  frame.resize(kWalFrameHeaderBytes);
  VUQ_TRY(encode_payload(ops, frame, SIZE_MAX, [](std::string&) { return ok_status(); }));
  const std::string_view payload = std::string_view(frame).substr(kWalFrameHeaderBytes);
  frame.replace(0, kWalFrameHeaderBytes, frame_header(payload_len, crc32_ieee(payload)));
  return ok_status();
}

// Frames up to this size are built in a buffer the thread keeps between commits: a fresh one per
// commit page-faults in and zeroes every page of it again (a tenth of a bulk load's CPU).
constexpr size_t kKeptFrameBytes = size_t{256} << 10;

}  // namespace

Result<std::string> encode_frame(std::span<const WalOpView> ops) {
  const OpSpan source(ops);
  // Checked before the frame is built, so an oversized transaction allocates nothing.
  VUQ_ASSIGN_OR_RETURN(const uint64_t payload_len, payload_length(source));
  std::string frame;
  VUQ_TRY(encode_frame_into(source, payload_len, frame));
  return frame;
}

Status write_frame_at(File& file, uint64_t offset, std::span<const WalOpView> ops) {
  return write_frame_at(file, offset, OpSpan(ops));
}

Status write_frame_at(File& file, uint64_t offset, const WalOpSource& ops) {
  // One walk over the operations encodes the payload into the buffer the thread keeps: a frame
  // that fits is written from there at once. Past that size the walk goes on for the CRC and the
  // length only, reusing the buffer a piece at a time, and a second walk writes the payload in
  // pieces. A crash part-way leaves a frame shorter than its header says, which replay takes for
  // a torn tail, as it does a torn single write.
  thread_local std::string kept;
  kept.clear();
  kept.resize(kWalFrameHeaderBytes);
  uint64_t payload_len = 0;
  uint32_t crc = 0;
  bool spilled = false;
  const Status walked = encode_payload(ops, kept, kKeptFrameBytes, [&](std::string& buf) {
    // The last call, with the whole frame still in the buffer.
    if (!spilled && buf.size() < kKeptFrameBytes) return ok_status();
    const std::string_view piece = std::string_view(buf).substr(spilled ? 0 : kWalFrameHeaderBytes);
    crc = crc32_ieee(piece, crc);
    payload_len += piece.size();
    buf.clear();
    spilled = true;
    return ok_status();
  });
  // One operation larger than a piece grows the buffer: it is let go, not kept for the next
  // frame, once this frame's bytes in it are written. (Assigning an empty string would keep the
  // memory and drop the bytes.)
  auto let_go_if_grown = [&] {
    if (kept.capacity() > 2 * kKeptFrameBytes) std::string().swap(kept);
  };
  if (!walked.ok() || spilled) let_go_if_grown();
  VUQ_TRY(walked);
  if (!spilled) {
    const std::string_view payload = std::string_view(kept).substr(kWalFrameHeaderBytes);
    kept.replace(0, kWalFrameHeaderBytes, frame_header(payload.size(), crc32_ieee(payload)));
    Status wrote = file.write_at(offset, kept);
    let_go_if_grown();
    return wrote;
  }
  if (payload_len >= kMaxWalPayloadBytes) {
    return too_large(payload_len);
  }
  if (payload_len <= kFramePieceBytes) {
    std::string frame;
    VUQ_TRY(encode_frame_into(ops, payload_len, frame));
    return file.write_at(offset, frame);
  }
  VUQ_TRY(file.write_at(offset, frame_header(payload_len, crc)));
  std::string buf;
  buf.reserve(kFramePieceBytes + kFramePieceBytes / 4);
  uint64_t at = offset + kWalFrameHeaderBytes;
  return encode_payload(ops, buf, kFramePieceBytes, [&](std::string& piece) -> Status {
    if (piece.empty()) return ok_status();
    Status wrote = file.write_at(at, piece);
    at += piece.size();
    piece.clear();
    return wrote;
  });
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

std::optional<AppendFailure> append_frame(File& file, std::span<const WalOpView> ops) {
  return append_frame(file, OpSpan(ops));
}

std::optional<AppendFailure> append_frame(File& file, const WalOpSource& ops) {
  Result<uint64_t> size = file.size();
  if (!size.ok()) return AppendFailure{std::move(size).error(), false, std::nullopt};
  const uint64_t end = *size;
  auto cut_after = [&](VuqError error, std::optional<VuqError> stop) {
    Status cut = truncate_synced(file, end);
    // The cut's failure stops the file first: it is what leaves a torn frame behind.
    if (!cut.ok()) return AppendFailure{std::move(error), false, std::move(cut).error()};
    return AppendFailure{std::move(error), true, std::move(stop)};
  };
  // Later frames must never land behind a torn one: replay would stop there. Running out of
  // memory for a piece's buffer is such a failure too, with earlier pieces written.
  bool out_of_memory = false;
  Status wrote = ok_status();
  try {
    wrote = write_frame_at(file, end, ops);
  } catch (const std::bad_alloc&) {
    out_of_memory = true;
  }
  if (out_of_memory) {
    return cut_after(VuqError::backend("not enough memory to write the commit's log frame"),
                     std::nullopt);
  }
  if (!wrote.ok()) return cut_after(std::move(wrote).error(), std::nullopt);
  // After a failed sync the kernel may have dropped the dirty pages: what is durable is unknown.
  // The frame is cut off if possible (the append reports failure), and no further write is
  // trusted to the file.
  if (Status synced = file.sync(); !synced.ok()) {
    VuqError error = std::move(synced).error();
    VuqError stop = error;
    return cut_after(std::move(error), std::move(stop));
  }
  return std::nullopt;
}

Result<Replay> replay_from(File& file, uint64_t start) {
  VUQ_ASSIGN_OR_RETURN(const uint64_t size, file.size());
  BufferedReader in(file, start);
  Replay out;
  out.end = start;
  while (true) {
    char head[kWalFrameHeaderBytes];
    VUQ_ASSIGN_OR_RETURN(const size_t got, in.read(head));
    if (got < kWalFrameHeaderBytes) break;
    const uint32_t n = get_u32_be(head);
    // The length comes from disk: a frame that would run past the end of the file is a torn
    // tail, decided before anything is allocated for it.
    const uint64_t payload_at = out.end + kWalFrameHeaderBytes;
    if (payload_at > size || n > size - payload_at) break;
    std::string payload(n, '\0');
    VUQ_ASSIGN_OR_RETURN(const size_t got_payload, in.read(payload));
    if (got_payload < n) break;
    if (crc32_ieee(payload) != get_u32_be(head + 4)) break;
    Result<WalRecord> record = decode_payload(payload);
    if (!record.ok()) break;
    out.records.push_back(std::move(*record));
    out.end = payload_at + n;
  }
  return out;
}

namespace {

uint64_t get_u64_le(const char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(p[i]);
  return v;
}

// Whether the frame whose first kMinFrameBytes bytes are `head` may decode, by its length and
// operation count alone: the test that spares checking most offsets a scan meets.
bool may_decode(const char* head) {
  const uint64_t n = get_u32_be(head);
  return n >= kCountBytes &&
         get_u64_le(head + kWalFrameHeaderBytes) <= (n - kCountBytes) / kMinOpBytes;
}

// Arithmetic on CRC-32 values as polynomials modulo the CRC's, in their bit-reflected form (the
// top bit is x^0). CRC-32 is linear: crc(A || B) = crc(A)·x^(8·|B|) ^ crc(B), so the CRC of any
// range follows from the CRCs of two prefixes, whatever the range's length.
constexpr uint32_t kCrcPolynomial = 0xEDB88320;
constexpr uint32_t kCrcOne = uint32_t{1} << 31;

// a·b modulo the CRC polynomial.
constexpr uint32_t crc_mul(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (int bit = 31; bit >= 0; --bit) {
    product ^= b & (0u - ((a >> bit) & 1u));
    b = (b >> 1) ^ (kCrcPolynomial & (0u - (b & 1u)));
  }
  return product;
}

// kCrcShifts[i][v] = x^(8·v·256^i): a shift by any 32-bit byte count in at most four products.
constexpr std::array<std::array<uint32_t, 256>, 4> crc_shift_tables() {
  std::array<std::array<uint32_t, 256>, 4> tables{};
  uint32_t step = kCrcOne;  // x^8, then x^(8·256^i)
  for (int i = 0; i < 8; ++i) step = crc_mul(step, kCrcOne >> 1);
  for (auto& table : tables) {
    table[0] = kCrcOne;
    for (size_t v = 1; v < table.size(); ++v) table[v] = crc_mul(table[v - 1], step);
    step = crc_mul(table[255], step);
  }
  return tables;
}
constexpr std::array<std::array<uint32_t, 256>, 4> kCrcShifts = crc_shift_tables();

// crc·x^(8·len): what the CRC of some bytes contributes to the CRC of them followed by `len`
// more.
uint32_t crc_shift(uint32_t crc, uint32_t len) {
  for (const auto& table : kCrcShifts) {
    if ((len & 0xFF) != 0) crc = crc_mul(crc, table[len & 0xFF]);
    len >>= 8;
  }
  return crc;
}

// Prefix CRCs are kept at every kCrcStride-th byte of a chunk: the CRC up to any byte is then one
// of them continued over fewer than kCrcStride bytes.
constexpr size_t kCrcStride = 64;

// A frame behind damage whose length may decode, whose extent lies within the file and whose
// CRC matches its payload: whether it is valid rests on its payload decoding alone.
struct CrcMatch {
  uint64_t at = 0;
  uint32_t length = 0;
};

// Every frame start in [lo, size - kMinFrameBytes] that is a CrcMatch, highest first. One pass
// front to back, a chunk at a time: a frame's wanted CRC of the prefix up to its end is worked
// out from the prefix CRC at its payload and filed under the chunk its payload ends in, and
// compared once the pass has that prefix's CRC. So each offset costs a header look-up and, where
// the header may decode, two prefix CRCs and a shift, whatever its length claims: the pass reads
// the bytes once and keeps, beyond a chunk, the frames still waiting for their end.
Result<std::vector<CrcMatch>> crc_matches_from(File& file, uint64_t lo, uint64_t size) {
  std::vector<CrcMatch> matches;
  if (lo > size || size - lo < kMinFrameBytes) return matches;
  const uint64_t hi = size - kMinFrameBytes;  // the last offset a whole frame fits behind
  struct Waiting {
    uint64_t at;
    uint32_t length;
    uint32_t prefix_crc;  // what the CRC of [lo, its end) must be for its CRC to match
  };
  std::vector<std::vector<Waiting>> ending_in((size - lo) / kScanChunkBytes + 1);
  std::string bytes;                  // file bytes [s, s + bytes.size())
  std::vector<uint32_t> stride_crcs;  // stride_crcs[i]: the CRC of [lo, s + i·kCrcStride)
  uint32_t crc_at_s = 0;              // the CRC of [lo, s)
  for (size_t chunk = 0; chunk < ending_in.size(); ++chunk) {
    const uint64_t s = lo + chunk * kScanChunkBytes;
    const uint64_t chunk_end = std::min<uint64_t>(s + kScanChunkBytes, size);
    // With the header bytes of the frames starting in its last bytes.
    bytes.resize(static_cast<size_t>(std::min<uint64_t>(chunk_end + kMinFrameBytes, size) - s));
    VUQ_ASSIGN_OR_RETURN(const size_t got, file.read_at(s, bytes));
    if (got != bytes.size()) return unexpected_eof();
    stride_crcs.assign(1, crc_at_s);
    for (size_t i = kCrcStride; i <= bytes.size(); i += kCrcStride) {
      stride_crcs.push_back(crc32_ieee(std::string_view(bytes).substr(i - kCrcStride, kCrcStride),
                                       stride_crcs.back()));
    }
    // The CRC of [lo, x), for x in [s, s + bytes.size()].
    auto prefix_crc = [&](uint64_t x) {
      const size_t rel = static_cast<size_t>(x - s);
      const size_t stride = rel / kCrcStride;
      return crc32_ieee(std::string_view(bytes).substr(stride * kCrcStride, rel % kCrcStride),
                        stride_crcs[stride]);
    };
    for (uint64_t o = s; o < chunk_end && o <= hi; ++o) {
      const char* head = bytes.data() + (o - s);
      if (!may_decode(head)) continue;
      const uint64_t payload_at = o + kWalFrameHeaderBytes;
      const uint32_t n = get_u32_be(head);
      if (n > size - payload_at) continue;
      const uint32_t wanted = crc_shift(prefix_crc(payload_at), n) ^ get_u32_be(head + 4);
      ending_in[(payload_at + n - lo) / kScanChunkBytes].push_back({o, n, wanted});
    }
    for (const Waiting& w : ending_in[chunk]) {
      if (prefix_crc(w.at + kWalFrameHeaderBytes + w.length) != w.prefix_crc) continue;
      matches.push_back({w.at, w.length});
    }
    std::vector<Waiting>().swap(ending_in[chunk]);
    crc_at_s = prefix_crc(chunk_end);
  }
  std::sort(matches.begin(), matches.end(),
            [](const CrcMatch& a, const CrcMatch& b) { return a.at > b.at; });
  return matches;
}

// Whether the CrcMatch `m` is a valid frame: the frame read, its CRC checked, its payload decoded.
Result<bool> frame_valid(File& file, const CrcMatch& m) {
  VUQ_ASSIGN_OR_RETURN(const std::string frame,
                       read_exact_at(file, m.at, kWalFrameHeaderBytes + m.length));
  return payload_valid(std::string_view(frame).substr(kWalFrameHeaderBytes),
                       get_u32_be(frame.data() + 4));
}

// Where the frame at `o` ends, by its length field.
Result<uint64_t> frame_end_at(File& file, uint64_t o) {
  VUQ_ASSIGN_OR_RETURN(const std::string head, read_exact_at(file, o, kWalFrameHeaderBytes));
  return o + kWalFrameHeaderBytes + get_u32_be(head.data());
}

// intact_run_after over the CrcMatches behind `bad` (at least those from bad + 1).
Result<std::optional<uint64_t>> intact_run(File& file, uint64_t size, uint64_t bad,
                                           std::span<const CrcMatch> matches) {
  // Whatever the bytes at `bad` claim (a garbled length may reach past the end of the file or
  // into later frames), every later offset may start the run.
  const uint64_t lo = bad + 1;
  if (lo > size || size - lo < kMinFrameBytes) return std::optional<uint64_t>();
  const uint64_t hi = size - kMinFrameBytes;  // the last offset a whole frame fits behind

  // chains[o - lo]: a valid frame starts at o, and valid frames run from it to the end of the
  // file. Found backwards, so a frame's successor is settled before the frame is looked at; only
  // a frame whose CRC matches can be valid, and its payload is read only when it would end where
  // a run starts.
  std::vector<bool> chains(hi - lo + 1, false);
  auto chained = [&](uint64_t at) {
    return at == size || (at >= lo && at <= hi && chains[at - lo]);
  };
  std::optional<uint64_t> first;  // the lowest run start
  for (const CrcMatch& m : matches) {
    if (m.at < lo) break;
    if (!chained(m.at + kWalFrameHeaderBytes + m.length)) continue;
    VUQ_ASSIGN_OR_RETURN(const bool valid, frame_valid(file, m));
    if (!valid) continue;
    chains[m.at - lo] = true;
    first = m.at;
  }
  return first;
}

// run_to_torn_tail_after over the CrcMatches behind `bad` (at least those from the failed
// frame's end).
Result<std::optional<FrameRun>> torn_tail_run(File& file, uint64_t size, uint64_t bad,
                                              std::span<const CrcMatch> matches) {
  if (bad > size || size - bad < kWalFrameHeaderBytes) return std::optional<FrameRun>();
  // The run may start where the failed frame's own extent ends, or anywhere behind it.
  VUQ_ASSIGN_OR_RETURN(const uint64_t lo, frame_end_at(file, bad));
  if (lo > size || size - lo < kMinFrameBytes) return std::optional<FrameRun>();
  const uint64_t hi = size - kMinFrameBytes;

  // As in intact_run, backwards, but a run may end at any offset behind the last valid frame
  // start (`last`): the tail from there holds no valid frame, which is what a crash leaves.
  // Until `last` is found every frame whose CRC matches is read; from then on only those that
  // would end where a run goes on or may end.
  std::vector<bool> chains(hi - lo + 1, false);
  std::optional<uint64_t> last;
  std::optional<uint64_t> first;  // the lowest run start
  for (const CrcMatch& m : matches) {
    if (m.at < lo) break;
    const uint64_t end = m.at + kWalFrameHeaderBytes + m.length;
    if (last && end <= *last && !(end >= lo && end <= hi && chains[end - lo])) continue;
    VUQ_ASSIGN_OR_RETURN(const bool valid, frame_valid(file, m));
    if (!valid) continue;
    if (!last) last = m.at;
    chains[m.at - lo] = true;
    first = m.at;
  }
  if (!first) return std::optional<FrameRun>();
  // The run from `first` is the one path its frames' lengths lead along, up to the tail.
  uint64_t at = *first;
  while (true) {
    VUQ_ASSIGN_OR_RETURN(const uint64_t end, frame_end_at(file, at));
    if (end > *last) return std::optional<FrameRun>(FrameRun{*first, end});
    at = end;
  }
}

}  // namespace

Result<std::optional<uint64_t>> intact_run_after(File& file, uint64_t bad) {
  VUQ_ASSIGN_OR_RETURN(const uint64_t size, file.size());
  VUQ_ASSIGN_OR_RETURN(const std::vector<CrcMatch> matches, crc_matches_from(file, bad + 1, size));
  return intact_run(file, size, bad, matches);
}

Result<std::optional<FrameRun>> run_to_torn_tail_after(File& file, uint64_t bad) {
  VUQ_ASSIGN_OR_RETURN(const uint64_t size, file.size());
  if (bad > size || size - bad < kWalFrameHeaderBytes) return std::optional<FrameRun>();
  VUQ_ASSIGN_OR_RETURN(const uint64_t lo, frame_end_at(file, bad));
  VUQ_ASSIGN_OR_RETURN(const std::vector<CrcMatch> matches, crc_matches_from(file, lo, size));
  return torn_tail_run(file, size, bad, matches);
}

Result<std::optional<FrameRun>> damage_after(File& file, uint64_t bad) {
  VUQ_ASSIGN_OR_RETURN(const uint64_t size, file.size());
  // One pass finds the CRC matches both searches weigh.
  VUQ_ASSIGN_OR_RETURN(const std::vector<CrcMatch> matches, crc_matches_from(file, bad + 1, size));
  VUQ_ASSIGN_OR_RETURN(const std::optional<uint64_t> to_end, intact_run(file, size, bad, matches));
  if (to_end) return std::optional<FrameRun>(FrameRun{*to_end, size});
  return torn_tail_run(file, size, bad, matches);
}

}  // namespace vuqra::wal
