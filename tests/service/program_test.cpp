// vidparse-service as a program: its command line, its first line, its log, its signals. The
// test build (made-up sites) runs everywhere; the real program too, where it is built.

#include <gtest/gtest.h>
#include <httplib.h>

#include "service/program.h"
#include "tests/service/child_service.h"
#include "tests/service/service_fixture.h"
#include "tests/support/network_faults.h"

namespace {

using testing_support::ChildService;

std::vector<std::string> programs() {
  // The test build always runs; the real program joins only when the build defines
  // REAL_SERVICE_PROGRAM, so each parameterised suite runs once or twice.
  std::vector<std::string> list = {TEST_SERVICE_PROGRAM};
#ifdef REAL_SERVICE_PROGRAM
  list.push_back(REAL_SERVICE_PROGRAM);
#endif
  return list;
}

class Program : public ::testing::TestWithParam<std::string> {};

// --help must exit 0 and name each option, and the CA variable, on standard output.
TEST_P(Program, HelpDescribesEveryOptionAndExitsZero) {
  ChildService child(GetParam(), {"--help"});
  EXPECT_EQ(child.wait_exit(), 0);
  for (const char* option : {"--listen", "--public-url", "--client-rate", "--client-connections", "--ca-file",
                             "--relay", "--quiet", "--help", "VIDPARSE_CA_FILE"}) {
    EXPECT_NE(child.output().find(option), std::string::npos) << option;
  }
}

// One rejected command line: a name for the test, the arguments, and text that standard error must
// contain.
struct BadLine {
  const char* name;
  std::vector<std::string> args;
  const char* says;
};

class ProgramBadOption : public ::testing::TestWithParam<std::tuple<std::string, BadLine>> {};

TEST_P(ProgramBadOption, ExitsWithUsageCodeAndSaysWhy) {
  const auto& [program, line] = GetParam();
  ChildService child(program, line.args);
  // A usage error must exit with kExitUsage, print nothing on standard output and explain itself
  // on standard error.
  EXPECT_EQ(child.wait_exit(), service::kExitUsage);
  EXPECT_EQ(child.output(), "");
  EXPECT_NE(child.error_output().find(line.says), std::string::npos) << child.error_output();
}

// Combine crosses every program with every bad line, so each line is tried against each build.
INSTANTIATE_TEST_SUITE_P(
    Lines, ProgramBadOption,
    ::testing::Combine(
        ::testing::ValuesIn(programs()),
        ::testing::Values(BadLine{"unknown", {"--port", "1"}, "unknown option \"--port\""},
                          BadLine{"listen_without_value", {"--listen"}, "--listen needs"},
                          BadLine{"listen_without_port", {"--listen", "127.0.0.1"}, "ADDR:PORT"},
                          BadLine{"port_out_of_range", {"--listen", "127.0.0.1:70000"}, "not a port"},
                          BadLine{"relay_maybe", {"--relay", "maybe"}, "on or off"},
                          BadLine{"public_url_with_path",
                                  {"--public-url", "https://v.example.org/app"},
                                  "--public-url \"https://v.example.org/app\""},
                          BadLine{"public_url_ftp", {"--public-url", "ftp://v.example.org"}, "--public-url"},
                          BadLine{"client_rate_negative", {"--client-rate", "-1"}, "--client-rate needs"},
                          BadLine{"no_connections", {"--client-connections", "0"}, "from 1"},
                          BadLine{"ca_missing", {"--ca-file", "/nonexistent/ca.pem"}, "CA file"})),
    [](const auto& info) {
      // The running index is appended because the same case name appears once per program, and
      // test names must differ.
      return std::string(std::get<1>(info.param).name) + "_" + std::to_string(info.index);
    });

TEST_P(Program, FirstLineNamesTheBoundPortAndTheServiceAnswersThere) {
  // With port 0 the system picks a free port, so the first output line is the only way to learn
  // it.
  ChildService child(GetParam(), {"--listen", "127.0.0.1:0"});
  const std::string line = child.first_line();
  ASSERT_EQ(line.rfind("listening on http://127.0.0.1:", 0), 0u) << line << child.error_output();
  const int port = std::stoi(line.substr(line.rfind(':') + 1));
  EXPECT_GT(port, 0);
  httplib::Client client("127.0.0.1", port);
  auto health = client.Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->body, "ok");
  // A link of no site the service knows: a clear refusal from the error table.
  auto api = client.Get("/api/v1/parse?url=https%3A%2F%2Fwww.youtube.com%2Fx");
  ASSERT_TRUE(api);
  EXPECT_EQ(api->status, 422);
  EXPECT_EQ(nlohmann::json::parse(api->body, nullptr, false)["code"], 422);
  // A clean stop must exit 0, and the log must hold a line with method, path and status for the
  // refused parse.
  EXPECT_EQ(child.terminate(), 0);
  EXPECT_NE(child.error_output().find("GET /api/v1/parse 422"), std::string::npos) << child.error_output();
}

// With --quiet, one answered request and one miss must leave standard error empty from start to
// stop.
TEST_P(Program, QuietLogsNothingPerRequest) {
  ChildService child(GetParam(), {"--listen", "127.0.0.1:0", "--quiet"});
  const std::string line = child.first_line();
  const int port = std::stoi(line.substr(line.rfind(':') + 1));
  httplib::Client client("127.0.0.1", port);
  ASSERT_TRUE(client.Get("/healthz"));
  ASSERT_TRUE(client.Get("/nothing"));
  EXPECT_EQ(child.terminate(), 0);
  EXPECT_EQ(child.error_output(), "");
}

// A key length and whether the service must start with a key of that length.
struct KeyCase {
  const char* name;
  std::size_t bytes;
  bool starts;
};

class ProgramKey : public ::testing::TestWithParam<std::tuple<std::string, KeyCase>> {};

// A shared key short enough to guess is refused before the service listens.
TEST_P(ProgramKey, AKeyShorterThan32BytesIsRefusedAtStart) {
  const auto& [program, key] = GetParam();
  // The key is that many 'k' bytes; an empty value is set, not removed, so it must count as a
  // zero-byte key.
  testing_support::ScopedEnv env("VIDPARSE_SERVICE_KEY", std::string(key.bytes, 'k'));
  ChildService child(program, {"--listen", "127.0.0.1:0"});
  // An accepted key must reach the listening line and stop cleanly on the signal.
  if (key.starts) {
    EXPECT_EQ(child.first_line().rfind("listening on http://127.0.0.1:", 0), 0u) << child.error_output();
    EXPECT_EQ(child.terminate(), 0);
    return;
  }
  // A refused key exits with kExitUsage before any listening line, naming the length it saw, e.g.
  // "VIDPARSE_SERVICE_KEY has 31 bytes; it needs at least 32".
  EXPECT_EQ(child.wait_exit(), service::kExitUsage);
  EXPECT_EQ(child.output(), "");
  EXPECT_NE(child.error_output().find("VIDPARSE_SERVICE_KEY has " + std::to_string(key.bytes) +
                                      " bytes; it needs at least 32"),
            std::string::npos)
      << child.error_output();
}

// Lengths around the limit: 0, 1 and 31 are refused; 32 and 64 start.
INSTANTIATE_TEST_SUITE_P(
    Keys, ProgramKey,
    ::testing::Combine(::testing::ValuesIn(programs()),
                       ::testing::Values(KeyCase{"empty", 0, false}, KeyCase{"one_byte", 1, false},
                                         KeyCase{"31_bytes", 31, false}, KeyCase{"32_bytes", 32, true},
                                         KeyCase{"64_bytes", 64, true})),
    [](const auto& info) {
      return std::string(std::get<1>(info.param).name) + "_" + std::to_string(info.index);
    });

TEST_P(Program, APortInUseIsAClearFailure) {
  // The occupant holds the port first, so the child's bind fails and must exit with
  // kExitCannotListen, naming the address.
  testing_support::LocalServer occupant;
  occupant.start();
  ChildService child(GetParam(), {"--listen", "127.0.0.1:" + std::to_string(occupant.port())});
  EXPECT_EQ(child.wait_exit(), service::kExitCannotListen);
  EXPECT_NE(child.error_output().find("cannot listen on 127.0.0.1:" + std::to_string(occupant.port())),
            std::string::npos)
      << child.error_output();
}

INSTANTIATE_TEST_SUITE_P(Builds, Program, ::testing::ValuesIn(programs()), [](const auto& info) {
  // Index 0 is always the test build, since programs() puts it first.
  return info.index == 0 ? std::string("test_build") : std::string("real_program");
});

// Options are parsed in process from the arguments, without a program name, with the environment's
// CA file passed as the second argument.
TEST(ProgramOptions, ReadsEveryOptionAndTheCaFileFromTheEnvironment) {
  const auto parsed =
      service::parse_options({"--listen", "0.0.0.0:0", "--relay", "off", "--quiet"}, "/etc/ca.pem");
  ASSERT_TRUE(std::holds_alternative<service::ProgramOptions>(parsed));
  const auto& options = std::get<service::ProgramOptions>(parsed);
  EXPECT_EQ(options.host, "0.0.0.0");
  EXPECT_EQ(options.port, 0);
  EXPECT_FALSE(options.relay);
  EXPECT_TRUE(options.quiet);
  EXPECT_EQ(options.ca_file, "/etc/ca.pem");
  // An explicit --ca-file wins over the environment's value, and "[::1]:8080" gives host "::1"
  // without brackets.
  const auto overridden =
      service::parse_options({"--ca-file", "mine.pem", "--listen", "[::1]:8080"}, "/etc/ca.pem");
  ASSERT_TRUE(std::holds_alternative<service::ProgramOptions>(overridden));
  EXPECT_EQ(std::get<service::ProgramOptions>(overridden).ca_file, "mine.pem");
  EXPECT_EQ(std::get<service::ProgramOptions>(overridden).host, "::1");
  const auto limits =
      service::parse_options({"--public-url", "https://v.example.org", "--public-url", "http://10.0.0.2:8080",
                              "--client-rate", "0", "--client-connections", "4"},
                             "");
  ASSERT_TRUE(std::holds_alternative<service::ProgramOptions>(limits));
  // --public-url may repeat, and the values keep their order.
  EXPECT_EQ(std::get<service::ProgramOptions>(limits).public_urls,
            (std::vector<std::string>{"https://v.example.org", "http://10.0.0.2:8080"}));
  EXPECT_EQ(std::get<service::ProgramOptions>(limits).client_rate, 0);
  EXPECT_EQ(std::get<service::ProgramOptions>(limits).client_connections, 4);
  const auto defaults = service::parse_options({}, "");
  EXPECT_EQ(std::get<service::ProgramOptions>(defaults).client_rate, 30);
  EXPECT_EQ(std::get<service::ProgramOptions>(defaults).client_connections, 32);
  EXPECT_EQ(std::get<service::ProgramOptions>(defaults).host, "127.0.0.1");
  EXPECT_EQ(std::get<service::ProgramOptions>(defaults).port, 8080);
  EXPECT_TRUE(std::get<service::ProgramOptions>(defaults).relay);
}

}  // namespace
