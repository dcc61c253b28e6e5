#include "app/utils/runtime_safety.h"

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"

namespace tivro::utils::runtime_safety {
namespace {

struct OddObject : platform::PlatformRaised {};  // thrown by the runtime, not its exception class

TEST(RuntimeTry, PlatformExceptionsBecomeOneFixedTextAndOneWarning) {
  testing::LogCapture logs;
  EXPECT_EQ(*runtime_try([] { return 5; }), 5);
  std::expected<int, std::string> inner_error = std::unexpected("no keyboard event");
  auto nested_value = runtime_try([&] { return inner_error; });
  ASSERT_TRUE(nested_value.has_value());
  EXPECT_EQ(nested_value->error(), "no keyboard event");
  EXPECT_TRUE(logs.of("tivro::utils::runtime_safety").empty());

  int posted = 0;
  auto a = runtime_try([&] {
    ++posted;  // work done before the exception stays done
    throw platform::PlatformException("NSInvalidArgumentException", "first reason");
  });
  auto b =
      runtime_try([]() -> bool { throw platform::PlatformException("NSRangeException", "other reason"); });
  auto c = runtime_try([] { throw OddObject{}; });
  EXPECT_EQ(posted, 1);
  EXPECT_EQ(a.error(), (RuntimeError{RuntimeErrorKind::PlatformRaised, kPlatformExceptionText}));
  EXPECT_EQ(b.error(), a.error());
  EXPECT_EQ(c.error(), a.error());
  auto warnings = logs.of("tivro::utils::runtime_safety");
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0], warnings[1]);
  EXPECT_EQ(warnings[0].rfind("warning|", 0), 0u);
}

TEST(RuntimeTry, NestedGuardsEachCatchTheirOwnAndProgrammingErrorsPassThrough) {
  auto outer = runtime_try([] {
    auto inner = runtime_try([] { throw platform::PlatformException("N", "R"); });
    return inner.has_value() ? std::string("inner ok") : inner.error().message + " / outer went on";
  });
  ASSERT_TRUE(outer.has_value());
  EXPECT_EQ(*outer, std::string(kPlatformExceptionText) + " / outer went on");
  EXPECT_THROW(static_cast<void>(runtime_try([] { throw std::logic_error("bug"); })), std::logic_error);
}

}  // namespace
}  // namespace tivro::utils::runtime_safety
