// A control channel for end-to-end tests, compiled only into test builds: a unix socket (path in
// AMBRISA_TEST_CONTROL) answering one JSON request per line with window state or the result of a
// script. Tests read state through it; user actions go through real input instead.
#pragma once

#include <memory>

namespace amb {

class GtkShell;

class TestControl {
 public:
  virtual ~TestControl() = default;
  // nullptr in release builds or when the variable is not set.
  static std::unique_ptr<TestControl> start_if_requested(GtkShell& shell);
};

}  // namespace amb
