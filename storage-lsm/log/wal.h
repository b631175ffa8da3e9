// The write-ahead log: one frame per committed write transaction, appended at the end of the
// container file and replayed from the manifest's wal_region_start at open.
//
//   Frame                              Payload (record encoding, little-endian)
//   OFFSET  SIZE  FIELD                FIELD
//   0       4     payload length n,    operation count u64
//                 u32 big-endian       per operation: key (u64 length, bytes),
//   4       4     CRC-32 of the          tag u8 (0 delete, 1 put),
//                 payload, big-endian    put only: value (u64 length, bytes)
//   8       n     payload
//
// Thread-safety: the functions keep no state; callers serialise appends to one file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "storage-lsm/env/file.h"

namespace vuqra {

// One write of a transaction: a put (value present) or a delete (no value) of a store key.
struct WalOp {
  std::string key;
  std::optional<std::string> value;

  friend bool operator==(const WalOp&, const WalOp&) = default;
};

// A WalOp lent from elsewhere: a commit frames its pending writes without copying them.
struct WalOpView {
  std::string_view key;
  std::optional<std::string_view> value;
};

// The writes of one transaction lent in order, as often as a frame's writer walks them: a commit
// lends its pending writes where they lie rather than gathering a list of views of them all.
class WalOpSource {
 public:
  virtual ~WalOpSource() = default;
  virtual size_t size() const = 0;
  // Calls `visit` on each write in order; gives the first failure, the source's or `visit`'s.
  virtual Status for_each(const std::function<Status(const WalOpView&)>& visit) const = 0;
};

// The writes of one transaction, in order.
struct WalRecord {
  std::vector<WalOp> ops;

  friend bool operator==(const WalRecord&, const WalRecord&) = default;
};

inline constexpr size_t kWalFrameHeaderBytes = 8;
// A payload must be shorter than this, so that its length fits the u32 length field.
inline constexpr uint64_t kMaxWalPayloadBytes = uint64_t{1} << 32;

namespace wal {

// The operations of `record` lent in record order, as a commit lends its pending writes.
std::vector<WalOpView> op_views(const WalRecord& record);

// The whole frame of a record: length, CRC, payload.
Result<std::string> encode_frame(const WalRecord& record);
// The same frame for operations lent in record order.
Result<std::string> encode_frame(std::span<const WalOpView> ops);

// A frame whose payload is larger than this is written in pieces of about this size: small
// enough that the buffer of a piece is a small part of a large commit's memory, large enough
// that its writes stay few.
inline constexpr size_t kFramePieceBytes = size_t{1} << 20;
// Writes the frame of `ops` at `offset` of the file without holding all of it at once: one write
// when its payload is at most kFramePieceBytes, else the header, then the payload in pieces.
// Does not sync.
Status write_frame_at(File& file, uint64_t offset, std::span<const WalOpView> ops);
Status write_frame_at(File& file, uint64_t offset, const WalOpSource& ops);
// A payload as a record; bytes behind the last operation are ignored.
Result<WalRecord> decode_payload(std::string_view payload);

// What a failed append leaves for the caller to act on.
struct AppendFailure {
  VuqError error;  // the append's failure
  // The frame was written in part or whole and cut off again: mappings of the file taken before
  // may show bytes that are gone.
  bool cut = false;
  // Set when the file may take no further write: a sync failed (what is durable is unknown) or
  // the cut did (a later frame would land behind a torn one, where replay stops).
  std::optional<VuqError> stop;
};

// The one way a frame reaches the log: writes the frame of `ops` (lent in record order) at the end
// of the file by write_frame_at (a large frame is never held whole) and fully syncs it; nullopt
// once it is durable. A frame that fails to land (its writer running out of memory included) is
// cut off again.
[[nodiscard]] std::optional<AppendFailure> append_frame(File& file, std::span<const WalOpView> ops);
[[nodiscard]] std::optional<AppendFailure> append_frame(File& file, const WalOpSource& ops);

struct Replay {
  std::vector<WalRecord> records;  // in file order
  uint64_t end = 0;                // first byte not covered by an accepted frame
};

// Reads frames from `start` up to the first one that is cut short by the end of the file, fails
// its CRC or does not decode. A read error is reported as it is (nothing may be cut then).
Result<Replay> replay_from(File& file, uint64_t start);

// Where replay stopped (`bad`, before the end of the file), tells a torn tail from damage: the
// start of the longest run of valid frames behind `bad` that ends exactly at the end of the file,
// or nullopt when there is none. A crash tears only the last thing written, so such a run means
// the bytes at `bad` were damaged after later commits were acknowledged. Every offset behind
// `bad` is looked at, whatever the bytes there claim: a damaged length may point anywhere. A run
// that does not reach the end proves nothing here (frames carry no magic or sequence number), so
// a torn frame whose payload holds frame-like bytes is still a torn tail unless they end exactly
// where the tear does; run_to_torn_tail_after weighs such runs where the failed frame's own
// extent lies inside the file.
// Linear in the bytes behind `bad`, whatever they hold: they are read once, front to back, and
// the CRC of each frame that may decode comes from the CRCs of two prefixes instead of a read of
// its payload; only a frame whose CRC matches is read again and decoded, and only where it would
// end at the start of a run. Memory beyond a chunk of the file: a bit per byte behind `bad`, and
// 16 bytes for each frame that may decode while the pass has not reached its end.
Result<std::optional<uint64_t>> intact_run_after(File& file, uint64_t bad);

// Valid frames back to back over [start, end).
struct FrameRun {
  uint64_t start = 0;
  uint64_t end = 0;

  friend bool operator==(const FrameRun&, const FrameRun&) = default;
};

// Damage that a later crash hides, where replay stopped (`bad`): the frame there declares an
// extent that ends inside the file (its length is whole; its payload or CRC failed), and a run of
// valid frames starting at or behind that end reaches a tail in which no valid frame starts, as
// a crash after later commits leaves it. The earliest such run, or nullopt. A torn frame's extent
// runs past the end of the file, so a torn frame never matches; nor does a damaged length that
// swallows the later frames (position cannot tell it from a torn frame). The tail of a flush
// that was never published does match where its table holds frames byte for byte (values that
// copy a store), so the open refuses that crash too. Costs what intact_run_after does; from the
// end of the file back to the last valid frame, every frame whose CRC matches is read again and
// decoded, in front of it only those that would end where a run goes on or may end.
Result<std::optional<FrameRun>> run_to_torn_tail_after(File& file, uint64_t bad);

// The log's damage rule where replay stopped (`bad`, before the end of the file): the run that
// intact_run_after finds (up to the end of the file), else the one run_to_torn_tail_after finds;
// nullopt when neither does, for a torn tail that may be cut. The two share one read of the
// bytes behind `bad`.
Result<std::optional<FrameRun>> damage_after(File& file, uint64_t bad);

}  // namespace wal
}  // namespace vuqra
