// Worker: the thread of an explicit transaction. It begins the store's single write transaction,
// runs the operations sent to it one at a time against that transaction's DbWriteBatch, and ends
// by committing or discarding it. The write transaction never leaves that thread. Discarding
// allocates nothing: closing the command channel tells the thread to drop the batch, so a release
// cannot fail for want of memory.
// Thread-safety: a Worker is driven by one host thread at a time (the transaction's worker mutex);
// the worker thread touches only its own state and the channels.
#pragma once

#include <fmt/format.h>
#include <pthread.h>

#include <exception>
#include <memory>
#include <optional>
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

  // An operation sent to the thread: called at most once there with the batch. It owns the
  // operation's inputs and the sending end of its reply; released unrun, it closes the reply.
  class RunOp {
   public:
    virtual ~RunOp() = default;
    virtual void operator()(Batch& batch) = 0;
  };
  struct Run {
    std::unique_ptr<RunOp> op;
  };
  struct Commit {
    Sender<Status> reply;
  };
  // A discard is no command: the thread drops the batch once the command channel closes.
  using Cmd = std::variant<Run, Commit>;

  // Starts the thread over a share of the store and returns once it has begun its write
  // transaction (waiting while another write transaction lives), or gives the error of the begin,
  // Backend "cannot start transaction thread: {}", or Backend "transaction worker thread exited
  // unexpectedly" when the thread ended without reporting.
  static Result<Worker> start(Db<Storage> db) {
    Channel<Cmd> commands = make_channel<Cmd>(kUnbounded);
    Channel<Status> ready = make_channel<Status>(kOneSlot);
    std::thread thread;
    try {
      thread = std::thread(worker_loop, std::move(db), std::move(ready.tx), std::move(commands.rx));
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
    return Worker(std::move(commands.tx), std::move(thread));
  }

  Worker(Worker&&) noexcept = default;
  Worker& operator=(Worker&&) = delete;
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Discards the transaction if the thread still runs, and waits for the thread.
  ~Worker() { rollback(); }

  // Runs `op(Batch&) -> Result<T>` on the thread and waits for its result. A thread that has gone,
  // before or while running it, gives Backend "transaction worker thread exited unexpectedly".
  template <typename Op>
  std::invoke_result_t<Op&, Batch&> run(Op op) {
    using R = std::invoke_result_t<Op&, Batch&>;
    static_assert(kIsResult<R>, "an operation gives a Result");
    Channel<R> reply = make_channel<R>(kOneSlot);
    auto run_op = std::make_unique<RunOpOf<Op, R>>(std::move(op), std::move(reply.tx));
    if (!cmd_tx_.send(Cmd(Run{std::move(run_op)}))) return worker_gone();
    std::optional<R> outcome = reply.rx.recv();
    if (!outcome) return worker_gone();
    return std::move(*outcome);
  }

  // Commits the transaction on the thread and waits for the thread to finish: the commit's
  // result, or Backend "transaction worker thread exited unexpectedly".
  Status commit() {
    Channel<Status> reply = make_channel<Status>(kOneSlot);
    Status result = worker_gone();
    if (cmd_tx_.send(Cmd(Commit{std::move(reply.tx)}))) {
      if (std::optional<Status> committed = reply.rx.recv()) result = std::move(*committed);
    }
    join();
    return result;
  }

  // Discards the transaction (a thread already gone is no error) and waits for the thread.
  // Allocates nothing, so that every release path (a destructor among them) is safe when memory
  // has run out. Later commands fail at once with the thread gone.
  void rollback() noexcept {
    { Sender<Cmd> closing = std::move(cmd_tx_); }  // the thread sees the channel closed
    join();
  }

 private:
  template <typename Op, typename R>
  class RunOpOf final : public RunOp {
   public:
    RunOpOf(Op op, Sender<R> reply) : reply_(std::move(reply)), op_(std::move(op)) {}
    void operator()(Batch& batch) override {
      // Nobody waits any more when the send fails; the outcome is dropped with it.
      static_cast<void>(reply_.send(op_(batch)));
    }

   private:
    // Declared first so that it goes last: the operation (with whatever it borrowed from the
    // waiting caller) is gone before the caller learns that no reply will come.
    Sender<R> reply_;
    Op op_;
  };

  Worker(Sender<Cmd> cmd_tx, std::thread thread)
      : cmd_tx_(std::move(cmd_tx)), join_handle_(std::move(thread)) {}

  void join() {
    if (join_handle_.joinable()) join_handle_.join();
  }

  // The thread's body. Every failure stops here: unwinding has then released the batch (a
  // rollback), and with the command or readiness in hand its reply end, so the waiting side
  // learns that the thread is gone.
  static void worker_loop(Db<Storage> db, Sender<Status> ready, Receiver<Cmd> commands) noexcept {
    name_this_thread();
    try {
      serve(db, ready, commands);
    } catch (...) {
      // Deliberately dropped: the failure ends this transaction only; its callers see the
      // closed channels.
    }
  }

  static void serve(const Db<Storage>& db, Sender<Status>& ready, Receiver<Cmd>& commands) {
    Result<typename Storage::WriteTx> tx = db.storage()->begin_write();
    if (!tx.ok()) {
      static_cast<void>(ready.send(std::move(tx).error()));  // nobody waits: nothing to do
      return;
    }
    std::optional<Batch> batch(std::in_place, std::move(*tx));
    static_cast<void>(ready.send(ok_status()));  // nobody waits: commands still decide
    while (std::optional<Cmd> cmd = commands.recv()) {
      if (auto* run = std::get_if<Run>(&*cmd)) {
        (*run->op)(*batch);
        run->op.reset();
        continue;
      }
      // A Commit, the last command.
      Commit& commit = std::get<Commit>(*cmd);
      Status committed = std::move(*batch).take().commit();
      batch.reset();
      static_cast<void>(commit.reply.send(std::move(committed)));  // nobody waits
      return;
    }
    // The channel is closed, by a rollback or by the release of the Worker: the batch goes with
    // this frame, discarding its writes.
  }

  static void name_this_thread() {
    static constexpr std::string_view kName = kWorkerThreadName.substr(0, kThreadNameMax);
    char name[kThreadNameMax + 1] = {};
    kName.copy(name, kName.size());
    // The name only helps whoever inspects the process; a refusal changes nothing else.
    static_cast<void>(pthread_setname_np(pthread_self(), name));
  }

  Sender<Cmd> cmd_tx_;
  std::thread join_handle_;  // not joinable once waited for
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
