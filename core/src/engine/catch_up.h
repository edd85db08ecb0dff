// The chunk phase and the page phase of a ledger synchronisation, run as one pipeline: one read
// at a time, in the order of the heights, running ahead of the batches before it; every fetched
// batch verified on the shared verification threads as soon as it is in; batches judged and
// stored strictly in order.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/batch_read.h"
#include "engine/batch_verification.h"
#include "engine/batch_writer.h"
#include "engine/pipeline_signal.h"
#include "orvanta/node_state.h"

namespace orvanta::detail {

// One use, on the engine thread. What is stored and raised, and in which order, is what a pass
// that read, verified and stored one batch after the other would store and raise: batches are
// stored strictly in order, a refused batch raises its alarm only once every batch before it is
// stored, the first refused batch (an alarm) or failed store ends the call before anything after
// it takes effect, and a phase ends at the first read that fails (or, for chunks, holds other
// than 1000 rows; for pages, none) exactly where that pass would end it. Only the reads differ:
// the next one is made while the batches before it are verified and stored and, when a batch or a
// read ends the call or a phase, or a page is shorter than a full one, the read after it is
// abandoned unused: stopped, and waited for until its thread has ended (`BatchRead`). No two reads
// are under way at once, also not across the end of the call: nothing of it still reads once it
// has returned or the object is gone.
class CatchUp {
 public:
  // The copy of `ledger` continues at height `next`, linked to `prev` (the stored tip's hash, none
  // for an empty copy); the register stands at `register_height`.
  CatchUp(NodeShared& node, std::string_view ledger, std::uint64_t register_height,
          const OperatorKey& key, std::uint64_t next, std::optional<std::string> prev);
  CatchUp(const CatchUp&) = delete;
  CatchUp& operator=(const CatchUp&) = delete;
  ~CatchUp();

  // Runs both phases; false when the call must end: a batch was refused by an alarm, or a batch
  // failed to store.
  bool run();

 private:
  enum class Phase { kChunks, kPages, kDone };
  struct PlannedRead {
    Phase phase;
    std::uint64_t from;
    std::unique_ptr<BatchRead> read;
  };
  struct TakenBatch {
    std::uint64_t start;
    std::shared_ptr<const std::vector<Block>> blocks;
    std::unique_ptr<BatchVerification> verification;
  };

  // Chunk phase: a whole chunk of 1000 from `from` is read while fewer than `max_chunks_per_sync`
  // were read, the copy stands at a chunk border and the register holds the whole chunk.
  bool chunk_phase_goes_on(std::uint64_t from, std::uint64_t chunks) const;
  // Page phase: a page of up to 100 from `from` is read while fewer than `max_pages_per_sync`
  // were read and the register reaches `from`.
  bool page_phase_goes_on(std::uint64_t from, std::uint64_t pages) const;

  // Starts the next read when none is under way, as far as the phases go and the limits allow,
  // assuming every read before it brought a whole chunk or a full page.
  void read_ahead();
  // Takes the read, which is in: starts verifying its batch, or ends its phase.
  void take_read();
  // The chunk phase ends with the chunk from `at` unread; pages go on from there.
  void end_chunk_phase(std::uint64_t at);
  // A read planned from a height that the batches taken so far did not reach is of no use.
  void abandon_reads();
  // Judges the oldest batch, which is verified: queues it for storing, or ends the call with its
  // alarm once the batches before it are stored (without it when one of them failed). False when
  // the call ends.
  bool judge_batch();

  NodeShared& node_;
  const std::string ledger_;
  const std::uint64_t register_height_;
  const OperatorKey key_;
  std::shared_ptr<PipelineSignal> signal_;
  BatchWriter writer_;

  // Planning: where the next read begins, in which phase, and how many of each are planned.
  Phase plan_phase_ = Phase::kChunks;
  std::uint64_t plan_from_;
  std::uint64_t planned_chunks_ = 0;
  std::uint64_t planned_pages_ = 0;
  // Taking: where the next fetched batch begins, the hash it links to, and the pages taken.
  std::uint64_t take_from_;
  std::optional<std::string> take_prev_;
  std::uint64_t taken_pages_ = 0;

  // One read at a time: the register sees a node as one client asking for its heights in order.
  // The read of the next batch still runs while the batches before it are verified and stored.
  std::optional<PlannedRead> read_;
  std::deque<TakenBatch> batches_;  // fetched, not yet judged, in order
};

}  // namespace orvanta::detail
