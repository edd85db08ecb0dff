/*
 * Plays scripted lives of a web process against WebProcessRestarts and checks the wait it gives
 * before each new load. A case is a list of ends and loads at times counted from one start, fed in
 * order to a fresh object; an end is compared with its wanted wait, a load is only reported. The
 * times are passed in as arguments, so hours go by without any sleeping.
 */
#include "web_process_restarts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvanta {
namespace {

using namespace std::chrono_literals;
using Clock = WebProcessRestarts::Clock;

// One event of a window's life: its web process ends (and the wait it gets), or the page loads.
struct Step {
  enum { kEnd, kLoad } what;
  std::chrono::milliseconds at;
  std::chrono::seconds wait{0};  // for an end: the wait wanted
};

Step end(std::chrono::milliseconds at, std::chrono::seconds wait) { return {Step::kEnd, at, wait}; }
Step load(std::chrono::milliseconds at) { return {Step::kLoad, at}; }

// A web process that ends 100 ms after each load, the page loaded again as soon as its wait is
// over: the waits are those of the list, then 60 s for good.
std::vector<Step> crashing_at_every_load(int ends) {
  constexpr std::chrono::seconds kWaits[] = {0s, 1s, 2s, 4s, 8s, 16s, 32s};
  std::vector<Step> steps;
  std::chrono::milliseconds now = 5s;
  // The first rounds run: end at 5 s with no wait, load at 5 s, end at 5.1 s with 1 s, load at 6.1
  // s, end at 6.2 s with 2 s. From the eighth end on the wait is 60 s.
  for (int i = 0; i < ends; ++i) {
    const std::chrono::seconds wait = i < std::ssize(kWaits) ? kWaits[i] : 60s;
    steps.push_back(end(now, wait));
    now += wait;
    steps.push_back(load(now));
    now += 100ms;
  }
  return steps;
}

// The calm minute is measured from the last load, not from the last end. A load at 11 s and an end
// at 71 s make a full minute and reset the wait to 0 s; a load at 61 s and an end at 120.999 s do
// not.
TEST(WebProcessRestarts, WaitBeforeEachLoad) {
  struct Case {
    std::string name;
    std::vector<Step> steps;
  } cases[] = {
      {"the first end loads at once", {end(0ms, 0s)}},
      {"the first end loads at once, whenever it comes", {end(3h, 0s)}},
      {"ends at every load: 0, 1, 2, 4 ... up to 60 s, and there it stays",
       {end(0ms, 0s), load(0ms), end(100ms, 1s), load(1100ms), end(1200ms, 2s), load(3200ms),
        end(3300ms, 4s), load(7300ms), end(7400ms, 8s), load(15400ms), end(15500ms, 16s),
        load(31500ms), end(31600ms, 32s), load(63600ms), end(63700ms, 60s), load(123700ms),
        end(123800ms, 60s), load(183800ms), end(183900ms, 60s)}},
      {"a process that lived a minute since its load starts the count again",
       {end(0ms, 0s), load(0ms), end(10s, 1s), load(11s), end(71s, 0s), load(71s), end(72s, 1s)}},
      {"just under a minute still counts as ending at its load",
       {end(0ms, 0s), load(0ms), end(59999ms, 1s), load(61s), end(120999ms, 2s)}},
      {"the long wait at the top does not look like a calm minute", crashing_at_every_load(12)},
      {"ends without a load between them go on counting",
       {end(0ms, 0s), end(5min, 1s), end(10min, 2s)}},
      {"a long run neither overflows nor passes 60 s", crashing_at_every_load(200)},
      {"a calm minute after a long run loads at once again",
       [] {
         auto steps = crashing_at_every_load(20);
         // The list closes with a load, so this is the moment the last process began to live.
         const auto last = steps.back().at;
         steps.push_back(end(last + 60s, 0s));
         steps.push_back(load(last + 60s));
         steps.push_back(end(last + 61s, 1s));
         return steps;
       }()},
  };
  const Clock::time_point start{};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WebProcessRestarts restarts;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      if (step.what == Step::kLoad) {
        restarts.loaded(start + step.at);
        continue;
      }
      EXPECT_EQ(restarts.wait_after_end(start + step.at), step.wait)
          << "end " << i << " at " << step.at.count() << " ms";
    }
  }
}

}  // namespace
}  // namespace orvanta
