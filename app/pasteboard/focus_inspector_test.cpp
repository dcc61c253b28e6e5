#include "app/pasteboard/focus_inspector.h"

#include <gtest/gtest.h>

namespace tivro::pasteboard::focus_inspector {
namespace {

TEST(IsAppBundleId, OnlyTheProgramsOwnIdCounts) {
  struct Case {
    const char* id;
    bool own;
  };
  for (auto c :
       {Case{"com.tivro.desktop", true}, Case{"  COM.Tivro.Desktop\n", true}, Case{"", false},
        Case{"   ", false}, Case{"com.example.tivro", false}, Case{"com.tivro.desktop.helper", false}}) {
    EXPECT_EQ(is_app_bundle_id(c.id), c.own) << '"' << c.id << '"';
  }
}

}  // namespace
}  // namespace tivro::pasteboard::focus_inspector
