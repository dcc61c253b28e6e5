#include "app/llm/output_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

namespace tivro::llm {
namespace {

TEST(ServerOutput, LevelsFollowTheWordsOfTheLine) {
  using spdlog::level::debug;
  using spdlog::level::info;
  using spdlog::level::warn;
  EXPECT_EQ(output_line_level(OutputStream::Stderr, "load FAILED here"), warn);
  EXPECT_EQ(output_line_level(OutputStream::Stderr, "an Error"), warn);
  EXPECT_EQ(output_line_level(OutputStream::Stderr, "slot 0 idle"), debug);
  EXPECT_EQ(output_line_level(OutputStream::Stdout, "using Metal backend"), info);
  EXPECT_EQ(output_line_level(OutputStream::Stdout, "offloaded n_gpu_layers = 99"), info);
  EXPECT_EQ(output_line_level(OutputStream::Stdout, "slot 1: processing task"), debug);
}

TEST(ServerOutput, LogsTheFirst200LinesSkipsInvalidUtf8AndDrainsTheRest) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::thread writer([fd = fds[1]] {
    std::string bad = "bad \xff byte\n";
    (void)!::write(fd, bad.data(), bad.size());
    for (int i = 0; i < 1000; ++i) {
      std::string line = "line " + std::to_string(i) + "\r\n";
      (void)!::write(fd, line.data(), line.size());
    }
    ::close(fd);
  });
  std::vector<std::string> records;
  read_server_output(fds[0], 4242, OutputStream::Stdout,
                     [&](spdlog::level::level_enum, const std::string& msg) { records.push_back(msg); });
  writer.join();  // the writer finished: every line was read although only 200 were logged
  ASSERT_EQ(records.size(), 200u);
  EXPECT_EQ(records.front(), "LLM[4242] line 0");
  EXPECT_EQ(records.back(), "LLM[4242] line 199");
}

}  // namespace
}  // namespace tivro::llm
