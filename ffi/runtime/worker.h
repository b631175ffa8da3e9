// Worker: the thread of an explicit transaction. It begins the store's single write transaction,
// runs the operations sent to it one at a time against that transaction's DbWriteBatch, and ends
// by committing or discarding it. The write transaction never leaves that thread. Commands cross
// through a Handoff (handoff.h): an operation and its outcome are built in its rooms (one too large
// for them on the sending host thread's stack), and both sides poll briefly before they sleep, so
// an operation costs little more than on the host thread.
// Discarding allocates nothing: closing the handoff tells the thread to drop the batch, so a
// release cannot fail for want of memory.
// Thread-safety: a Worker is driven by one host thread at a time (the transaction's worker mutex);
// the worker thread touches only its own state, the handoff and the command it was handed.
#pragma once

#include <fmt/format.h>
#include <pthread.h>

#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/db.h"
#include "core/result.h"
#include "core/storage.h"
#include "ffi/runtime/channel.h"
#include "ffi/runtime/handoff.h"
#include "ffi/runtime/outcome_room.h"

namespace vuqra::ffi {

inline constexpr std::string_view kWorkerThreadName = "vuqra-transaction";
// Linux keeps 15 bytes of a thread's name (16 with the terminating NUL).
inline constexpr size_t kThreadNameMax = 15;
inline constexpr std::string_view kWorkerGone = "transaction worker thread exited unexpectedly";
inline constexpr std::string_view kWorkerStartFailed = "cannot start transaction thread: {}";

inline VuqError worker_gone() { return VuqError::backend(std::string(kWorkerGone)); }

template <StorageBackend Storage>
class Worker {
 public:
  using Batch = DbWriteBatch<typename Storage::WriteTx>;

  // A command handed to the thread: called there at most once with the slot of the batch (empty
  // once committed); true when it was the last. It holds its inputs and takes its outcome; the
  // sending host thread owns it and keeps it until the thread is done with it or gone.
  class Command {
   public:
    virtual bool operator()(std::optional<Batch>& batch) = 0;

   protected:
    ~Command() = default;
  };

  // Starts the thread over a share of the store and returns once it has begun its write
  // transaction (waiting while another write transaction lives), or gives the error of the begin,
  // Backend "cannot start transaction thread: {}", or Backend "transaction worker thread exited
  // unexpectedly" when the thread ended without reporting.
  static Result<Worker> start(Db<Storage> db) {
    auto link = std::make_shared<Link>();
    Channel<Status> ready = make_channel<Status>(kOneSlot);
    std::thread thread;
    try {
      thread = std::thread(worker_loop, db, std::move(ready.tx), link);
    } catch (const std::system_error& e) {
      return VuqError::backend(fmt::format(kWorkerStartFailed, e.what()));
    }
    std::optional<Status> begun = ready.rx.recv();
    if (!begun || !begun->ok()) {
      // The thread has reported and is finishing, or has finished: wait for it, so that its
      // share of the store is gone before the caller reports the failure.
      thread.join();
      if (!begun) return worker_gone();
      return std::move(*begun).error();
    }
    return Worker(std::move(db), std::move(link), std::move(thread));
  }

  Worker(Worker&&) noexcept = default;
  Worker& operator=(Worker&&) = delete;
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Discards the transaction if the thread still runs, and waits for the thread.
  ~Worker() { rollback(); }

  // The database whose write transaction the thread holds.
  const Db<Storage>& db() const { return db_; }

  // Runs `op(Batch&) -> Result<T>` on the thread and waits for its result. A thread that has gone,
  // before or while running it, gives Backend "transaction worker thread exited unexpectedly".
  template <typename Op>
  std::invoke_result_t<Op&, Batch&> run(Op op) {
    using R = std::invoke_result_t<Op&, Batch&>;
    static_assert(kIsResult<R>, "an operation gives a Result");
    if (!link_) return worker_gone();
    using InRoom = OutcomeRoom<R, Link::kReplyRoom>;
    if constexpr (fits_room<RunOp<Op, InRoom>, Link::kRequestRoom>() && InRoom::fits()) {
      // The common case: the command and its outcome cross on the hand-off's own cache lines.
      return run_in<RunOp<Op, InRoom>>(std::move(op), link_->request_room(),
                                       InRoom(link_->reply_room()));
    } else {
      using OnStack = OutcomeRoom<R, least_outcome_room<R>()>;
      alignas(RunOp<Op, OnStack>) std::byte command_space[sizeof(RunOp<Op, OnStack>)];
      alignas(kOutcomeRoomAlign) std::byte outcome_space[least_outcome_room<R>()];
      return run_in<RunOp<Op, OnStack>>(std::move(op), std::span(command_space),
                                        OnStack(std::span(outcome_space)));
    }
  }

  // Commits the transaction on the thread and waits for the thread to finish: the commit's
  // result, or Backend "transaction worker thread exited unexpectedly".
  Status commit() {
    CommitOp command;
    Status result = exchange(command) ? std::move(*command.outcome) : worker_gone();
    join();
    return result;
  }

  // Discards the transaction (a thread already gone is no error) and waits for the thread.
  // Allocates nothing, so that every release path (a destructor among them) is safe when memory
  // has run out. Later commands fail at once with the thread gone.
  void rollback() noexcept {
    if (link_) link_->close();  // the thread drops the batch and ends
    join();
  }

 private:
  using Link = Handoff<Command>;
  static_assert(Link::kRoomAlign % kOutcomeRoomAlign == 0, "an outcome room needs its alignment");

  template <typename T, size_t Room>
  static constexpr bool fits_room() {
    return sizeof(T) <= Room && alignof(T) <= Link::kRoomAlign;
  }

  // Runs `op` as a command built in `command_space`, the thread putting its outcome in `outcome`.
  template <typename Run, typename Op, size_t C, typename Outcome>
  auto run_in(Op op, std::span<std::byte, C> command_space, Outcome outcome) {
    using R = std::invoke_result_t<Op&, Batch&>;
    BuiltIn<Run> command(command_space, std::move(op), outcome);
    if (!exchange(*command)) return R(worker_gone());  // the thread put nothing
    return outcome.take();  // finished, so the thread put it and touches the room no more
  }

  // Calls its operation and puts the outcome where the host waits for it.
  template <typename Op, typename Outcome>
  class RunOp final : public Command {
   public:
    RunOp(Op op, Outcome outcome) : op_(std::move(op)), outcome_(outcome) {}
    bool operator()(std::optional<Batch>& batch) override {
      // Put only once the operation has returned: a thread that fails inside it puts nothing
      // and never finishes the command.
      outcome_.put(op_(*batch));
      return false;
    }

   private:
    Op op_;
    Outcome outcome_;
  };

  class CommitOp final : public Command {
   public:
    bool operator()(std::optional<Batch>& batch) override {
      Status committed = std::move(*batch).take().commit();
      batch.reset();
      outcome.emplace(std::move(committed));
      return true;
    }

    std::optional<Status> outcome;
  };

  Worker(Db<Storage> db, std::shared_ptr<Link> link, std::thread thread)
      : db_(std::move(db)), link_(std::move(link)), join_handle_(std::move(thread)) {}

  // Hands `command` to the thread and waits: true once it has run, false when the thread was
  // gone or went away first (a moved-from Worker has no thread).
  bool exchange(Command& command) { return link_ && link_->post(&command) && link_->await_done(); }

  void join() {
    if (join_handle_.joinable()) join_handle_.join();
  }

  // Tells the host side that the thread takes no more commands, once everything the thread
  // holds (the batch above all, so the write slot is free) has gone.
  class LeaveOnExit {
   public:
    explicit LeaveOnExit(Link& link) : link_(link) {}
    LeaveOnExit(const LeaveOnExit&) = delete;
    LeaveOnExit& operator=(const LeaveOnExit&) = delete;
    ~LeaveOnExit() { link_.leave(); }

   private:
    Link& link_;
  };

  // The thread's body. Every failure stops here: unwinding has then released the batch (a
  // rollback), and the host side learns that the thread is gone.
  static void worker_loop(Db<Storage> db, Sender<Status> ready,
                          std::shared_ptr<Link> link) noexcept {
    name_this_thread();
    LeaveOnExit leaving(*link);
    try {
      serve(db, ready, *link);
    } catch (...) {
      // Deliberately dropped: the failure ends this transaction only; its callers see the
      // thread gone.
    }
  }

  static void serve(const Db<Storage>& db, Sender<Status>& ready, Link& link) {
    Result<typename Storage::WriteTx> tx = db.storage()->begin_write();
    if (!tx.ok()) {
      static_cast<void>(ready.send(std::move(tx).error()));  // nobody waits: nothing to do
      return;
    }
    std::optional<Batch> batch(std::in_place, std::move(*tx));
    static_cast<void>(ready.send(ok_status()));  // nobody waits: commands still decide
    while (Command* command = link.take()) {
      const bool last = (*command)(batch);  // a commit is the last command
      link.finish();
      if (last) return;
    }
    // The host closed the handoff, by a rollback or by the release of the Worker: the batch goes
    // with this frame, discarding its writes.
  }

  static void name_this_thread() {
    static constexpr std::string_view kName = kWorkerThreadName.substr(0, kThreadNameMax);
    char name[kThreadNameMax + 1] = {};
    kName.copy(name, kName.size());
    // The name only helps whoever inspects the process; a refusal changes nothing else.
    static_cast<void>(pthread_setname_np(pthread_self(), name));
  }

  Db<Storage> db_;              // the database the thread writes
  std::shared_ptr<Link> link_;  // empty in a moved-from Worker
  std::thread join_handle_;     // not joinable once waited for
};

// The worker of each storage engine of a database variant std::variant<Db<B>...>: the same
// storages in the same order, so a database in one alternative gets a worker in the matching one.
template <typename DbVariant>
struct WorkerVariant;
template <typename... Storages>
struct WorkerVariant<std::variant<Db<Storages>...>> {
  using type = std::variant<Worker<Storages>...>;
};

}  // namespace vuqra::ffi
