#include "engine/catch_up.h"

#include "orvanta/alarm.h"
#include "orvanta/register_client.h"

namespace orvanta::detail {
namespace {

constexpr std::uint64_t kPageSize = 100;
// Blocks being read or verified: enough that the verification threads never wait for the
// register, few enough to bound the work abandoned when a batch ends the call. Blocks verified
// and waiting for their store are bounded too, which bounds memory while a slow store holds them
// up.
constexpr std::uint64_t kMaxBlocksInWork = 3000;
constexpr std::uint64_t kMaxBlocksWaiting = 10'000;

}  // namespace

CatchUp::CatchUp(NodeShared& node, std::string_view ledger, std::uint64_t register_height,
                 const OperatorKey& key, std::uint64_t next, std::optional<std::string> prev)
    : node_(node),
      ledger_(ledger),
      register_height_(register_height),
      key_(key),
      signal_(std::make_shared<PipelineSignal>()),
      writer_(node, signal_),
      plan_from_(next),
      take_from_(next),
      take_prev_(std::move(prev)) {}

// Reads and verification still under way are abandoned first; the writer then settles.
CatchUp::~CatchUp() {
  read_.reset();
  batches_.clear();
}

bool CatchUp::chunk_phase_goes_on(std::uint64_t from, std::uint64_t chunks) const {
  return chunks < node_.config.max_chunks_per_sync && from % kChunkRows == 0 &&
         register_height_ >= from + (kChunkRows - 1);
}

bool CatchUp::page_phase_goes_on(std::uint64_t from, std::uint64_t pages) const {
  return pages < node_.config.max_pages_per_sync && from <= register_height_;
}

bool CatchUp::run() {
  read_ahead();
  if (read_) writer_.start();
  std::uint64_t seen = 0;
  while (read_ || !batches_.empty()) {
    // Every read, verification and store that ends is an event; each one may let a read be
    // taken, a batch be judged or a read ahead start.
    bool store_failed = false;
    bool read_in = false;
    bool judgeable = false;
    signal_->wait([&] { return signal_->events != seen; });
    {
      std::lock_guard lock(signal_->mutex);
      seen = signal_->events;
      store_failed = writer_.failed();
      read_in = read_ && read_->read->ready();
      judgeable = !batches_.empty() && batches_.front().verification->done();
    }
    if (store_failed) return false;
    while (read_in) {
      take_read();
      std::lock_guard lock(signal_->mutex);
      read_in = read_ && read_->read->ready();
    }
    while (judgeable) {
      if (!judge_batch()) return false;
      std::lock_guard lock(signal_->mutex);
      judgeable = !batches_.empty() && batches_.front().verification->done();
    }
    read_ahead();
  }
  return writer_.settle();
}

void CatchUp::read_ahead() {
  if (read_) return;
  {
    std::uint64_t in_work = 0;
    std::uint64_t waiting = 0;
    std::lock_guard lock(signal_->mutex);
    for (const auto& batch : batches_) {
      (batch.verification->done() ? waiting : in_work) += batch.blocks->size();
    }
    waiting += writer_.blocks_queued();
    if (in_work >= kMaxBlocksInWork || in_work + waiting >= kMaxBlocksWaiting) return;
  }
  // Pages are planned once every chunk is in, when it is known where they begin; the
  // verification of the last chunks covers their first reads.
  if (plan_phase_ == Phase::kChunks && !chunk_phase_goes_on(plan_from_, planned_chunks_)) {
    plan_phase_ = Phase::kPages;
  }
  if (plan_phase_ == Phase::kPages && !page_phase_goes_on(plan_from_, planned_pages_)) {
    plan_phase_ = Phase::kDone;
  }
  if (plan_phase_ == Phase::kDone) return;

  const std::uint64_t from = plan_from_;
  BatchFetch fetch;
  if (plan_phase_ == Phase::kChunks) {
    fetch = [client = node_.register_client, ledger = ledger_, from](std::stop_token stop) {
      return fetch_header_chunk(client, ledger, from / kChunkRows, std::move(stop));
    };
    plan_from_ += kChunkRows;
    ++planned_chunks_;
  } else {
    fetch = [client = node_.register_client, ledger = ledger_, from](std::stop_token stop) {
      return fetch_register_blocks(client, ledger, from, kPageSize, std::move(stop));
    };
    plan_from_ += kPageSize;
    ++planned_pages_;
  }
  read_ = PlannedRead{.phase = plan_phase_,
                      .from = from,
                      .read = std::make_unique<BatchRead>(signal_, std::move(fetch))};
}

void CatchUp::take_read() {
  PlannedRead planned = std::move(*read_);
  read_.reset();
  FetchedBatch fetched = planned.read->take();
  planned.read.reset();

  if (planned.phase == Phase::kChunks) {
    if (!fetched || fetched->size() != kChunkRows) {
      end_chunk_phase(planned.from);
      return;
    }
  } else if (!fetched || fetched->empty()) {
    abandon_reads();
    plan_phase_ = Phase::kDone;
    return;
  } else {
    ++taken_pages_;
  }

  auto blocks = std::make_shared<const std::vector<Block>>(std::move(*fetched));
  auto verification = std::make_unique<BatchVerification>(signal_, VerifyPool::shared(), *blocks,
                                                          blocks, take_prev_, key_);
  batches_.push_back(
      TakenBatch{.start = take_from_, .blocks = blocks, .verification = std::move(verification)});
  take_from_ += blocks->size();
  take_prev_ = blocks->back().hash;

  // A page that is not full moves every later page.
  if (planned.phase == Phase::kPages && blocks->size() != kPageSize) {
    abandon_reads();
    plan_phase_ = Phase::kPages;
    plan_from_ = take_from_;
    planned_pages_ = taken_pages_;
  }
  read_ahead();
}

void CatchUp::end_chunk_phase(std::uint64_t at) {
  abandon_reads();
  plan_phase_ = Phase::kPages;
  plan_from_ = at;
  planned_pages_ = 0;
  read_ahead();
}

void CatchUp::abandon_reads() { read_.reset(); }

bool CatchUp::judge_batch() {
  TakenBatch batch = std::move(batches_.front());
  batches_.pop_front();
  auto finding = batch.verification->finding(ledger_, batch.start);
  batch.verification.reset();
  if (!finding) {
    writer_.store(std::move(batch.blocks));
    return true;
  }
  // Nothing after the refused batch takes effect; its reads and checks end before the report,
  // which waits until every batch before it is known stored: a batch that failed to store ends
  // the call without the alarm.
  read_.reset();
  batches_.clear();
  if (writer_.settle()) report_alarm(node_, std::move(*finding));
  return false;
}

}  // namespace orvanta::detail
