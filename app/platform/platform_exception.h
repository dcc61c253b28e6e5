#pragma once
// What the platform's object runtime raises. On the real desktop such an exception would end the
// process if it reached the program's own code; the simulated platform raises these when a test
// scripts a failing platform call. Only utils::runtime_safety::runtime_try turns them into values.

#include <string>

namespace tivro::platform {

// Anything the object runtime can throw, its standard exception class or any other object.
struct PlatformRaised {
  virtual ~PlatformRaised() = default;
};

// The runtime's standard exception: a name and a reason.
struct PlatformException : PlatformRaised {
  PlatformException(std::string n, std::string r) : name(std::move(n)), reason(std::move(r)) {}
  std::string name;
  std::string reason;
};

}  // namespace tivro::platform
