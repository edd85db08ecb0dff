// A synchronisation in a process of its own, for the crash-safety test, which kills it at random
// moments: syncs one ledger of the register at the given addresses into the given database until
// the copy has caught up, then exits 0.
//
//   engine_sync_child DB REGISTER_URL HEADERS_URL LEDGER
//
// Every row it inserts is made slow on purpose (a trigger of this connection alone), so that most
// of its time is spent inside batch transactions, where a kill matters most. It writes "ready" on
// standard output once it is about to start.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "orvanta/node_state.h"
#include "orvanta/sync.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: engine_sync_child DB REGISTER_URL HEADERS_URL LEDGER\n", stderr);
    return 2;
  }
  const std::filesystem::path db_path = argv[1];
  const std::string ledger = argv[4];
  orvanta::NodeConfig config{
      .register_url = argv[2], .headers_url = argv[3], .api_url = "http://127.0.0.1:9"};

  auto client = orvanta::http::HttpClient::create();
  auto db = orvanta::RegisterDb::open(db_path.string());
  if (!client || !db || !db->apply_schema()) {
    std::fputs("engine_sync_child: set-up failed\n", stderr);
    return 1;
  }
  // About 40 microseconds of work per inserted row.
  if (!db->execute("CREATE TEMP TRIGGER slow_insert AFTER INSERT ON main.blocks BEGIN "
                   "SELECT count(*) FROM (WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL "
                   "SELECT x + 1 FROM n LIMIT 100) SELECT x FROM n); END;")) {
    std::fputs("engine_sync_child: trigger refused\n", stderr);
    return 1;
  }
  orvanta::RegisterClient reg(config.register_url, config.headers_url, *client);
  orvanta::ApiClient api(config.api_url, *client);
  auto store =
      std::make_shared<orvanta::FileIdentityStore>(db_path.parent_path() / "identity.json");
  orvanta::NodeShared node(config, std::move(reg), std::move(api), store, std::move(*db));

  std::puts("ready");
  std::fflush(stdout);
  for (int call = 0; call < 1000; ++call) {
    if (orvanta::sync_ledger(node, ledger)) {
      const auto row = orvanta::status_snapshot(node).ledgers;
      for (const auto& r : row) {
        if (r.ledger == ledger && r.verified_tip && r.register_tip &&
            *r.verified_tip >= *r.register_tip) {
          return 0;
        }
      }
      return 3;  // ended on a failure or an alarm
    }
  }
  return 4;
}
