// The fixture of every test of the real program: an in-process devnet, a throw-away data folder
// and an output folder of the test's own, and the environment that points the program at them.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app_harness.h"
#include "devnet/devnet.h"

namespace orvanta::app_test {

class ProgramTest : public ::testing::Test {
 protected:
  // `output` is the folder below the test output that holds a folder per test; `data_prefix`
  // begins the name of each test's data folder.
  ProgramTest(std::filesystem::path output, std::string data_prefix, devnet::Options options)
      : output_(std::move(output)), data_prefix_(std::move(data_prefix)), net_(options) {}

  void SetUp() override {
    namespace fs = std::filesystem;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    out_ = fs::path(ORVANTA_APP_TEST_OUTPUT) / output_ / info->name();
    fs::remove_all(out_);
    fs::create_directories(out_);
    std::random_device rd;
    data_ = fs::temp_directory_path() / (data_prefix_ + std::to_string(rd()));
    ASSERT_TRUE(net_.start());
    // Children inherit these: the program directly, or through WebKitWebDriver.
    ::setenv("ORVANTA_DATA", data_.c_str(), 1);
    ::setenv("ORVANTA_FILE_SECRETS", "1", 1);
    ::setenv("ORVANTA_API", net_.api_url().c_str(), 1);
    ::setenv("ORVANTA_REGISTER", net_.register_url().c_str(), 1);
    ::setenv("ORVANTA_CHUNKS", net_.headers_url().c_str(), 1);
    ::setenv("LANG", "C.UTF-8", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    // What an earlier test of this process may have set.
    for (const char* name : {"ORVANTA_TEST_AUTOMATION", "LANGUAGE", "LC_ALL", "LC_MESSAGES"}) {
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    net_.stop();
    std::filesystem::remove_all(data_);
  }

  std::unique_ptr<Child> start(std::vector<std::string> args, const std::string& log_name,
                               std::map<std::string, std::optional<std::string>> env = {}) {
    args.insert(args.begin(), ORVANTA_APP_BINARY);
    return std::make_unique<Child>(std::move(args), out_ / log_name, env);
  }

  std::filesystem::path out_;
  std::filesystem::path data_;

 private:
  std::filesystem::path output_;
  std::string data_prefix_;

 protected:
  devnet::Devnet net_;
};

}  // namespace orvanta::app_test
