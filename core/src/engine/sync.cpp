#include "orvanta/sync.h"

#include <algorithm>

#include <fmt/format.h>

#include "engine/batch_read.h"
#include "engine/batch_writer.h"
#include "orvanta/alarm.h"
#include "orvanta/batches.h"
#include "orvanta/engine_log.h"
#include "orvanta/operator_key_text.h"
#include "orvanta/white_space.h"

namespace orvanta {
namespace {

constexpr std::string_view kKeyChangedText = "Der Schlüssel des Betreibers hat sich geändert";

std::string to_lower_ascii(std::string s) {
  std::ranges::transform(s, s.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return s;
}

void raise(NodeShared& node, std::string_view ledger, std::uint64_t height, std::string_view kind,
           std::string_view text) {
  report_alarm(node, AlarmReport{.ledger = std::string(ledger),
                                 .height = height,
                                 .kind = std::string(kind),
                                 .text = std::string(text)});
}

struct Tip {
  std::uint64_t height;
  std::string hash;
};

std::optional<Tip> read_tip(NodeShared& node, std::string_view ledger) {
  auto tip = node.db.stored_tip(ledger);
  if (!tip || !tip->has_value()) return std::nullopt;  // a database error counts as no tip
  return Tip{(*tip)->height, (*tip)->hash};
}

}  // namespace

std::optional<OperatorKey> decode_operator_key(std::string_view text) {
  const auto bytes = decode_operator_key_text(text);
  if (!bytes) return std::nullopt;
  return OperatorKey::decode(*bytes);
}

bool sync_ledger(NodeShared& node, std::string_view ledger) {
  // Statistics.
  auto stats = register_read_stats(node.register_client, ledger);
  if (stats && !stats->hoehe) stats = std::unexpected(ApiError::unreadable("hoehe fehlt"));
  if (!stats) {
    std::unique_lock lock(node.status_mutex);
    node.status.last_error = fmt::format("Register nicht erreichbar: {}", stats.error().text());
    return true;
  }
  const std::uint64_t register_height = *stats->hoehe;
  const std::string head = to_lower_ascii(stats->kopf.value_or(""));
  const std::string key_text = stats->operator_public_key.value_or("");
  const std::string_view key_trimmed = trim_white_space(key_text);

  // Register tip, kept even when the call ends early below.
  {
    std::unique_lock lock(node.status_mutex);
    if (auto* row = node.status.ledger_row(ledger)) row->register_tip = register_height;
  }

  // Pin the key on first sight; a different key later is an alarm and the pin stays.
  const std::string pin_key = fmt::format("operator_pem:{}", ledger);
  {
    std::unique_lock lock(node.db_mutex);
    auto pinned = node.db.meta_get(pin_key);
    if (!pinned) {
      // A failing read must never lead to writing a pin: that would replace a pinned key after
      // a passing database fault and let a changed key through unnoticed. The ledger then stands
      // still for as long as the fault lasts, so the user and the log are told why.
      lock.unlock();
      const std::string cause = pinned.error().text();
      engine_logger()->warn("{}: Schlüssel des Betreibers nicht lesbar, Abgleich angehalten: {}",
                            ledger, cause);
      std::unique_lock status_lock(node.status_mutex);
      node.status.last_error = fmt::format("Datenbank nicht lesbar: {}", cause);
      return true;
    }
    if (pinned->has_value()) {
      if (trim_white_space(**pinned) != key_trimmed) {
        lock.unlock();
        raise(node, ledger, register_height, "operator_key_changed", kKeyChangedText);
        return true;
      }
    } else if (!key_text.empty()) {
      (void)node.db.meta_set(pin_key, key_trimmed);
    }
  }

  // Decode the key once per ledger and run.
  std::optional<OperatorKey> key;
  {
    std::unique_lock lock(node.operator_keys_mutex);
    if (auto it = node.operator_keys.find(ledger); it != node.operator_keys.end()) {
      key = it->second;
    } else if ((key = decode_operator_key(key_trimmed))) {
      node.operator_keys.emplace(std::string(ledger), *key);
    }
  }
  if (!key) {
    raise(node, ledger, register_height, "operator_key_unreadable", kKeyChangedText);
    return true;
  }

  // Where to start.
  std::optional<Tip> tip;
  {
    std::lock_guard lock(node.db_mutex);
    tip = read_tip(node, ledger);
  }
  std::uint64_t next = 0;
  std::optional<std::string> prev;
  if (tip) {
    if (register_height < tip->height) {
      raise(node, ledger, tip->height, "chain_shortened",
            "Das Register ist kürzer als die eigene Kopie");
      return true;
    }
    if (register_height == tip->height && !head.empty() && head != tip->hash) {
      check_history(node, ledger, tip->height, *key);
      return true;
    }
    next = tip->height + 1;
    prev = tip->hash;
  }

  // Takes one fetched batch continuing at `next`: its alarm, or hands it to the writer. False
  // when the call must end (an alarm was raised, or an earlier batch failed to store).
  auto signal = std::make_shared<detail::PipelineSignal>();
  detail::BatchWriter writer(node, signal);
  auto take = [&](std::vector<Block> blocks) {
    auto finding = check_batch(ledger, blocks, *key, next, prev);
    if (!writer.settle()) return false;
    if (finding) {
      report_alarm(node, std::move(*finding));
      return false;
    }
    next += blocks.size();
    prev = blocks.back().hash;
    writer.store(std::move(blocks));
    return true;
  };

  // Each phase reads its next batch on a thread of its own while the current one is verified
  // and written, one read under way at a time. The batches are taken in order and judged as a
  // one-by-one pass would judge them, so what is stored and raised is the same; the reads are
  // not: when a batch ends the call or its phase, the read already started for the batch after
  // it is abandoned unused, and the call returns without waiting for it.
  std::optional<detail::BatchRead> ahead;
  const auto read_ahead = [&](detail::BatchFetch fetch) {
    ahead.emplace(signal, std::move(fetch));
  };
  // The read under way, once it is in; none when a store failed first, which ends the call.
  const auto fetched = [&]() -> std::optional<detail::FetchedBatch> {
    bool store_failed = false;
    signal->wait([&] {
      store_failed = writer.failed();
      return store_failed || ahead->ready();
    });
    if (store_failed) return std::nullopt;
    auto result = ahead->take();
    ahead.reset();
    return result;
  };

  // Chunk phase: whole chunks of 1000 while the copy stands at a chunk border.
  const auto chunk_due = [&](std::uint64_t from, std::uint64_t chunks) {
    return chunks < node.config.max_chunks_per_sync && from % 1000 == 0 &&
           register_height >= from + 999;
  };
  const auto read_chunk = [&](std::uint64_t from) {
    read_ahead(
        [client = node.register_client, ledger = std::string(ledger), from](std::stop_token stop) {
          return fetch_header_chunk(client, ledger, from / 1000, std::move(stop));
        });
  };
  std::uint64_t chunks = 0;
  if (chunk_due(next, chunks)) read_chunk(next);
  while (ahead) {
    auto rows = fetched();
    if (!rows) return true;
    if (!*rows || (*rows)->size() != 1000) break;
    if (chunk_due(next + 1000, ++chunks)) read_chunk(next + 1000);
    if (!take(std::move(**rows))) return true;
  }
  ahead.reset();

  // A batch that failed to store ends the call here rather than after the page reads.
  if (!writer.settle()) return true;

  // Page phase.
  const auto page_due = [&](std::uint64_t from, std::uint64_t pages) {
    return pages < node.config.max_pages_per_sync && from <= register_height;
  };
  const auto read_page = [&](std::uint64_t from) {
    read_ahead(
        [client = node.register_client, ledger = std::string(ledger), from](std::stop_token stop) {
          return fetch_register_blocks(client, ledger, from, 100, std::move(stop));
        });
  };
  std::uint64_t pages = 0;
  if (page_due(next, pages)) read_page(next);
  while (ahead) {
    auto page = fetched();
    if (!page) return true;
    if (!*page || (*page)->empty()) break;
    const std::uint64_t after = next + (*page)->size();
    if (page_due(after, ++pages)) read_page(after);
    if (!take(std::move(**page))) return true;
  }
  ahead.reset();
  if (!writer.settle()) return true;

  // Tally.
  std::uint64_t block_count = 0;
  std::uint64_t content_count = 0;
  {
    std::lock_guard lock(node.db_mutex);
    tip = read_tip(node, ledger);
    block_count = node.db.count_blocks(ledger).value_or(0);
    content_count = node.db.count_content_ok(ledger).value_or(0);
    if (tip) {
      const std::string from_key = fmt::format("content_from:{}", ledger);
      auto from = node.db.meta_get(from_key);
      const bool stored = from && from->has_value();
      if (!stored && tip->height >= register_height) {
        const std::uint64_t depth = node.config.content_depth;
        const std::uint64_t content_from = tip->height < depth ? 0 : tip->height - depth;
        (void)node.db.meta_set(from_key, std::to_string(content_from));
      }
    }
  }

  // Result.
  const bool caught_up = tip && tip->height >= register_height;

  // Ledger row.
  {
    std::unique_lock lock(node.status_mutex);
    if (auto* row = node.status.ledger_row(ledger)) {
      row->verified_tip = tip ? std::optional(tip->height) : std::nullopt;
      row->verified_hash = tip ? std::optional(tip->hash) : std::nullopt;
      row->blocks = block_count;
      row->content_checked = content_count;
    }
  }

  // Node state.
  {
    std::unique_lock lock(node.status_mutex);
    const bool all_caught_up = std::ranges::all_of(node.status.ledgers, [](const auto& row) {
      return row.register_tip && row.verified_tip && *row.verified_tip >= *row.register_tip;
    });
    if (node.status.state == kStateSyncing && all_caught_up) {
      node.status.state = kStateRunning;
    } else if (node.status.state == kStateRunning && !all_caught_up) {
      node.status.state = kStateSyncing;
    }
  }
  return caught_up;
}

}  // namespace orvanta
